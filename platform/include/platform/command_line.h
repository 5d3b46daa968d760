// Windows command lines as argument vectors.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Splits a command line as Windows does for a program's arguments: blanks separate words,
// double quotes group, 2n backslashes before a quote give n and open or close the group, 2n+1
// give n and a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace platform
