// The user's documents folder, the one shell folder the suite asks for.
#include <cstring>
#include <string>

#include "platform/root.h"
#include "win/base.h"
#include "win/shellapi.h"

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int csidl, BOOL create) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  path[0] = '\0';
  // Only CSIDL_PERSONAL is answered; any other value fails here with path already emptied, so a
  // caller never reads stale text.
  if (csidl != CSIDL_PERSONAL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char user[UNLEN + 1] = {};
  DWORD size = sizeof user;
  if (!GetUserNameA(user, &size) || user[0] == '\0') return FALSE;
  // For user "ann" this gives "C:\Users\ann\Documents", 22 characters, well under MAX_PATH.
  const std::string folder = std::string("C:\\Users\\") + user + "\\Documents";
  if (folder.size() >= MAX_PATH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Each level is made in turn, parents first; a level that already exists is not treated as a
  // failure, since no result is checked.
  if (create) {
    CreateDirectoryA("C:\\Users", nullptr);
    CreateDirectoryA((std::string("C:\\Users\\") + user).c_str(), nullptr);
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  return TRUE;
}
