// Mervo: the desktop utility's resident program.
#include "platform/imaging.h"
#include "program_entry.h"

int main(int argc, char** argv) {
  platform::imaging::UseGdiPrinter();  // copies print their page bitmaps on the printer
  return mervo::RunMervo(argc, argv);
}
