/*
 * Maps paths between their stored ANSI form and the text shown in forms, using the platform's
 * host-path and drive-path lookups.
 */
#include "shown_path.h"

#include "ansi_text.h"
#include "platform/root.h"

namespace mervo {

QString ShownPath(const std::string& stored) {
  // Only drive paths and absolute paths are looked up; a failed lookup falls back to the stored
  // text.
  if (!platform::IsDrivePath(stored) && (stored.empty() || stored[0] != '/'))
    return FromAnsi(stored);
  const std::string host = platform::HostPathA(stored);
  return host.empty() ? FromAnsi(stored) : QString::fromUtf8(host.c_str());
}

std::string StoredPath(const QString& shown) {
  const std::string drive = platform::WindowsPath(shown.toStdString());
  return ToAnsi(drive.empty() ? shown : QString::fromUtf8(drive.c_str()));
}

std::optional<std::string> KeptPath(const QString& shown) {
  const std::string drive = platform::WindowsPath(shown.toStdString());
  return KeptText(drive.empty() ? shown : QString::fromUtf8(drive.c_str()));
}

}  // namespace mervo
