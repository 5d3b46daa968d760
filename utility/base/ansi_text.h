// Texts of the program ini are in the ANSI code page; the forms show and edit Unicode.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace mervo {

QString FromAnsi(const std::string& text);
std::string ToAnsi(const QString& text);
// The text as the ini keeps it, only when it reads back as the very same text: nullopt when a
// character has no form in the ANSI code page or the text holds a line break (an ini value is
// one line).
std::optional<std::string> KeptText(const QString& text);
// A name as a message shows it: line breaks as visible marks.
std::string ShownName(const QString& text);

}  // namespace mervo
