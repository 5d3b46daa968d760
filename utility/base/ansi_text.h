// Texts of the program ini are in the ANSI code page; the forms show and edit Unicode.
#pragma once

#include <QString>
#include <string>

namespace mervo {

QString FromAnsi(const std::string& text);
std::string ToAnsi(const QString& text);

}  // namespace mervo
