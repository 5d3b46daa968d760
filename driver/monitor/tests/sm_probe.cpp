// Test helper standing in for the status monitor program: writes its arguments, one a line, to
// the file named as itself with ".args" added. The file appears complete or not at all (written
// beside it and renamed), so a test that sees it can read it at once.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string path = std::string(argv[0]) + ".args";
  const std::string part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "w");
  if (!f) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  if (std::fclose(f) != 0) return 3;
  return std::rename(part.c_str(), path.c_str()) == 0 ? 0 : 3;
}
