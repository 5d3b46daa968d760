// Test helper standing in for the status monitor program: writes its arguments, one a line, to
// the file named as itself with ".args" added.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string path = std::string(argv[0]) + ".args";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
