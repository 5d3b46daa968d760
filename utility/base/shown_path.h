// Paths as a person sees them in the forms, and back as the program ini keeps them.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace mervo {

// A stored path (ANSI; a drive path, or a host path an older version stored) as a person
// sees it: the host path it stands for. Other text is shown as it is.
QString ShownPath(const std::string& stored);
// What a person picked or typed, as the ini keeps it: the drive path that names that host
// path (platform/root.h); text that is no host path, or one no drive path names, as it is.
std::string StoredPath(const QString& shown);
// StoredPath of a folder or program a person picks, only when the stored text leads back to
// that very path (KeptText, ansi_text.h); nullopt when the ini cannot keep it, which the pick
// refuses.
std::optional<std::string> KeptPath(const QString& shown);

}  // namespace mervo
