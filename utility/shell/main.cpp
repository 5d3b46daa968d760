// Mervo: the desktop utility's resident program.
#include "program_entry.h"

int main(int argc, char** argv) {
  return mervo::RunMervo(argc, argv);
}
