#include "ansi_text.h"

#include "win/base.h"

namespace mervo {

QString FromAnsi(const std::string& text) {
  if (text.empty()) return {};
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

}  // namespace mervo
