/*
 * Converts text between the system ANSI code page and Qt's Unicode strings. Each conversion calls
 * the Win32 routine twice: first with no buffer to learn the length, then to fill a buffer of
 * exactly that size. KeptText turns down any text holding a line break, and otherwise hands the
 * UTF-8 form to platform::AnsiFromUtf8. ShownName marks line breaks visibly for messages.
 */
#include "ansi_text.h"

#include "platform/utf8.h"
#include "win/base.h"

namespace mervo {

QString FromAnsi(const std::string& text) {
  if (text.empty()) return {};
  // This first call only measures: with a null output it returns the number of UTF-16 units
  // needed.
  const int n =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                      reinterpret_cast<LPWSTR>(wide.data()), n);
  return QString::fromStdU16String(wide);
}

std::string ToAnsi(const QString& text) {
  const std::u16string wide = text.toStdU16String();
  if (wide.empty()) return {};
  const auto* source = reinterpret_cast<LPCWSTR>(wide.data());
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, source, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, source, size, out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::string> KeptText(const QString& text) {
  if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) return std::nullopt;
  return platform::AnsiFromUtf8(text.toStdString());
}

std::string ShownName(const QString& text) {
  QString shown = text;
  // Each LF and each CR gets its own visible mark, so the name shows on one line.
  shown.replace(QLatin1Char('\n'), QChar(0x2424)).replace(QLatin1Char('\r'), QChar(0x240D));
  return shown.toStdString();
}

}  // namespace mervo
