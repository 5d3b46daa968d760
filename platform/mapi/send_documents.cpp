// MAPISendDocuments over the shell's launcher and xdg-email.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/root.h"
#include "platform/shell.h"
#include "win/mapi.h"

// A non-empty list needs a delimiter, and only its first character splits the names. Every name is
// checked before anything starts, so one missing file or folder refuses the whole call. The result
// is success only when xdg-email started and exited with status 0.
ULONG MAPISendDocuments(ULONG_PTR uiParam, LPSTR delimiter, LPSTR filePaths, LPSTR fileNames,
                        ULONG reserved) {
  (void)uiParam;
  (void)fileNames;
  (void)reserved;
  std::vector<std::string> argv = {"xdg-email"};
  const std::string list = filePaths ? filePaths : "";
  if (!list.empty()) {
    if (!delimiter || !*delimiter) return MAPI_E_FAILURE;
    const char separator = delimiter[0];
    std::size_t pos = 0;
    // Going to size() itself reads the name after the last separator: "a;b;" gives "a", "b" and an
    // empty name, which is skipped, and pos then passes the end.
    while (pos <= list.size()) {
      std::size_t end = list.find(separator, pos);
      if (end == std::string::npos) end = list.size();
      const std::string name = list.substr(pos, end - pos);
      pos = end + 1;
      if (name.empty()) continue;
      std::string path = platform::HostPathA(name);
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return MAPI_E_ATTACHMENT_NOT_FOUND;
      // A relative name never reads as an option of xdg-email.
      if (path[0] != '/') path = "./" + path;
      argv.push_back("--attach");
      argv.push_back(path);
    }
  }
  platform::shell::LaunchResult r = platform::shell::Launch(argv, std::string(), true);
  return r.started && r.exitStatus == 0 ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}
