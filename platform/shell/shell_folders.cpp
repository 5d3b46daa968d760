// The shell folders the suite asks for: the user's documents and pictures folders.
#include <cstring>
#include <string>

#include "platform/root.h"
#include "win/base.h"
#include "win/shellapi.h"

namespace {

// The folder's Windows path ("C:\Users\<user>\<name>"), made (0700, as every folder
// CreateDirectoryA makes) with `create`; empty with the last error set when unknown.
std::string Folder(int csidl, BOOL create, bool picturesKnown) {
  const char* name = csidl == CSIDL_PERSONAL                      ? "Documents"
                     : csidl == CSIDL_MYPICTURES && picturesKnown ? "Pictures"
                                                                  : nullptr;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  char user[UNLEN + 1] = {};
  DWORD size = sizeof user;
  if (!GetUserNameA(user, &size) || user[0] == '\0') return {};
  const std::string home = std::string("C:\\Users\\") + user;
  const std::string folder = home + "\\" + name;
  if (folder.size() >= MAX_PATH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  if (create) {
    CreateDirectoryA("C:\\Users", nullptr);
    CreateDirectoryA(home.c_str(), nullptr);
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  return folder;
}

}  // namespace

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int csidl, BOOL create) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  path[0] = '\0';
  const std::string folder = Folder(csidl, create, false);
  if (folder.empty()) return FALSE;
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  return TRUE;
}

BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int csidl, BOOL create) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  path[0] = 0;
  const std::string folder = Folder(csidl, create, true);
  if (folder.empty()) return FALSE;
  // MAX_PATH characters with the zero, as the caller's buffer holds.
  if (MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, path, MAX_PATH) == 0) {
    path[0] = 0;
    return FALSE;
  }
  return TRUE;
}
