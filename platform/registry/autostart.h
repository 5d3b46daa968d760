// Run-key values as XDG autostart entries (autostart.cpp).
#pragma once

#include <string>

namespace platform::registry_detail {

// Whether a key path (folded as the hive folds it, below its hive) is the Run key.
bool IsRunKey(const std::u16string& foldedPath);
// Writes the entry for a string Run value of the machine's (`machine`) or the user's hive:
// Exec is the command line's program and arguments, drive paths given as host paths, each
// quoted as desktop entries ask. A command line that names no program by path, or whose path
// leads out of the root, gets no entry, and the value's old entry goes. `foldedName` is the
// value's name folded as the hive folds it: it names the entry's file.
void WriteAutostart(bool machine, const std::u16string& valueName, const std::u16string& foldedName,
                    const std::u16string& commandLine);
// Deletes the entry of a Run value (deleted, or no longer a string).
void RemoveAutostart(bool machine, const std::u16string& foldedName);

}  // namespace platform::registry_detail
