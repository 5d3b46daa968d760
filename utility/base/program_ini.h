// The program ini: Mervo.INI in MFP_ROOT/mervo (folder 0700, file 0600), the user's own.
#pragma once

#include <string>

namespace mervo {

std::string ProgramIniPath();
// A text (whole, however long) and a number of the program ini, `fallback` when the key is
// missing.
std::string ProgramIniString(const std::string& section, const char* key,
                             const std::string& fallback);
int ProgramIniInt(const std::string& section, const char* key, int fallback);

}  // namespace mervo
