// UTF-8 text from UTF-16, for host file names and other text the system keeps in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The same bytes WideCharToMultiByte(CP_UTF8) writes (and the W file calls use for host
// paths): a surrogate without its partner becomes U+FFFD.
std::string Utf8(std::u16string_view text);

// UTF-8 text from text in the ANSI code page (the names the A-calls take).
std::string Utf8FromAnsi(std::string_view text);

// Text in the ANSI code page from UTF-8 text, only when it reads back as the same text: nullopt
// when a character has no form in that code page (no '?' stand-in, no look-alike) or the
// UTF-8 is not valid.
std::optional<std::string> AnsiFromUtf8(std::string_view text);

}  // namespace platform
