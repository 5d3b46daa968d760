// The watermark request file the status monitor reads to draw a text watermark.
#include <cmath>
#include <string>

#include "drvcommon/debug.h"
#include "render/watermark.h"
#include "win/base.h"
#include "win/profile.h"

namespace {

// A wide text in the ANSI code page, at most 254 bytes; empty when it does not fit.
std::string Ansi(const WCHAR* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n]) ++n;
  char out[255] = {};
  const int got = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, static_cast<int>(n), out,
                                      sizeof out - 1, nullptr, nullptr);
  return got > 0 ? std::string(out, static_cast<size_t>(got)) : std::string();
}

}  // namespace

bool WriteWaterMarkIni(LPCSTR requestPath, LPCSTR bmpPath, const WaterMarkBlock& mark,
                       LONG pageWidth, LONG pageHeight, LONG factor, LONG density, LONG maxDensity,
                       float scale, const BYTE* matrix, LONG matrixWidth, LONG matrixHeight) {
  if (!requestPath || !bmpPath || !matrix || matrixWidth <= 0 || matrixHeight <= 0) return false;
  const std::string text = Ansi(mark.Text, sizeof mark.Text / sizeof mark.Text[0]);
  const std::string face = Ansi(mark.FaceName, sizeof mark.FaceName / sizeof mark.FaceName[0]);
  if (face.find('|') != std::string::npos) {
    Dbg_Printf(1, "WriteWaterMarkIni:: the face name holds a separator");
    return false;
  }
  // The image scale in percent, rounded (a truncated 1.0999 would read as 109).
  const long percent = std::lround(static_cast<double>(scale) * 100.0);
  std::string param = "||";
  auto item = [&param](const std::string& value) {
    param.append(value);
    param.push_back('|');
  };
  item(std::to_string(mark.Density));
  item(face);
  for (long v : {long{mark.Size}, long{mark.Style}, long{mark.Angle}, long{pageWidth},
                 long{pageHeight}, long{factor}, long{density}, long{maxDensity}, long{matrixWidth},
                 long{matrixHeight}, percent, long{mark.Position}})
    item(std::to_string(v));
  param.append(bmpPath);
  // The reader takes at most 259 characters: a longer list would lose part of the path.
  if (param.size() > 259) {
    Dbg_Printf(1, "WriteWaterMarkIni:: the parameter list is too long (%u)",
               static_cast<unsigned>(param.size()));
    return false;
  }
  if (!WritePrivateProfileStringA("Watermarks", "Text", text.c_str(), requestPath) ||
      !WritePrivateProfileStringA("Watermarks", "Param", param.c_str(), requestPath))
    return false;
  for (LONG j = 0; j < matrixHeight; ++j) {
    std::string row;
    for (LONG i = 0; i < matrixWidth; ++i) {
      row.push_back('|');
      row.append(std::to_string(matrix[static_cast<size_t>(j) * matrixWidth + i]));
    }
    std::string key = "Table";
    key.append(std::to_string(j));
    if (!WritePrivateProfileStringA("Watermarks", key.c_str(), row.c_str(), requestPath))
      return false;
  }
  return true;
}
