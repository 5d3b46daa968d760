// Run-key values as XDG autostart entries (autostart.cpp).
#pragma once

#include <string>

namespace platform::registry_detail {

// Whether a key path (folded as the hive folds it, below its hive) is the Run key.
bool IsRunKey(const std::u16string& foldedPath);
// Writes the entry for a Run value: Exec is the command line's program and arguments, drive
// paths given as host paths, each quoted as desktop entries ask. A command
// line that names no program by path, or whose path leads out of the root, gets no entry.
void WriteAutostart(const std::u16string& valueName, const std::u16string& commandLine);
// Deletes the entry of a Run value.
void RemoveAutostart(const std::u16string& valueName);

}  // namespace platform::registry_detail
