// The watermark request: Text, Param and the matrix rows, each any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "statusmon/text_bmp.h"

namespace {

std::vector<std::string> g_rows;

std::string Row(const char* key, void*) {
  const size_t j = std::strtoul(key + 5, nullptr, 10);
  return j < g_rows.size() ? g_rows[j] : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Fields separated by newlines: Text, Param, Table0, Table1, ...
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      fields.emplace_back();
    else
      fields.back().push_back(char(data[i]));
  }
  while (fields.size() < 2) fields.emplace_back();
  g_rows.assign(fields.begin() + 2, fields.end());
  sm::TextRequest r;
  if (sm::ParseTextRequest(fields[0], fields[1], Row, nullptr, &r)) {
    // What the reader accepts is within the ranges the maker relies on.
    if (r.matrixWidth != r.matrixHeight || r.matrixWidth < 16 || r.matrixWidth > 32 ||
        r.matrix.size() != size_t(r.matrixWidth) * size_t(r.matrixHeight) || r.width < 1 ||
        r.width > 19200 || r.height < 1 || r.height > 19200 || r.bmpPath.empty())
      std::abort();
  }
  return 0;
}
