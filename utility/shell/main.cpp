// Mervo: the desktop utility's resident program.
#include "platform/imaging.h"
#include "platform/system.h"
#include "program_entry.h"

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  platform::imaging::UseGdiPrinter();   // copies print their page bitmaps on the printer
  return mervo::RunMervo(argc, argv);
}
