/*
 * Maps Windows module calls onto dlopen. A name becomes a .so file: an absolute name is converted
 * to a host path, and a relative one is looked up only under the module folder. That folder is set
 * by SetModuleSearchDir or defaults to the program's own folder, with case matched through
 * MatchCase. Load counts per dlopen handle let an exported DllMain hear process attach on the
 * first load and process detach before the last FreeLibrary. GetModuleFileName reports a module's
 * host path, or for null the name set by SetProcessImageName or the program path, with Windows'
 * short-buffer behaviour.
 */
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"
#include "platform/root.h"
#include "platform/system.h"
#include "win/base.h"

namespace {

struct SearchDir {
  std::mutex mutex;
  std::string dir;  // empty: beside the program
};

SearchDir& Search() {
  static SearchDir* s = new SearchDir();
  return *s;
}

struct ImageName {
  std::mutex mutex;
  std::string path;  // a Windows path; empty: the program's own path
};

ImageName& Image() {
  static ImageName* s = new ImageName();
  return *s;
}

std::string ProgramPath() {
  char buffer[4096];
  // readlink does not terminate the text, so n is used as the length. Failure gives an empty
  // string.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string ModuleDir() {
  {
    SearchDir& s = Search();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A set search folder wins over the program's own folder.
    if (!s.dir.empty()) return s.dir;
  }
  std::string exe = ProgramPath();
  std::size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host path a module name stands for, or empty. Only absolute paths reach
// dlopen, so the system's library search never decides what is loaded.
std::string Resolve(std::string name) {
  // "Foo.DLL" becomes "Foo.so".
  if (EndsWithNoCase(name, ".dll")) name.replace(name.size() - 4, 4, ".so");
  // A leading '/' or '\\', or a drive letter such as "C:", counts as absolute. name[0] is read
  // here, so callers must not pass an empty name.
  bool absolute = name[0] == '/' || (name.size() >= 2 && name[1] == ':') || name[0] == '\\';
  if (absolute) {
    std::string path = platform::HostPath(name);
    // Only an existing regular file is returned.
    return IsFile(path) ? path : std::string();
  }
  std::string dir = ModuleDir();
  if (dir.empty()) return std::string();
  // Folders of a relative name stay below the module folder.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // Both kinds of slash separate parts. Empty and "." parts are skipped, and any ".." refuses the
  // name.
  while (pos <= name.size()) {
    std::size_t next = name.find_first_of("\\/", pos);
    if (next == std::string::npos) next = name.size();
    std::string part = name.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::string();
    parts.push_back(part);
  }
  if (parts.empty()) return std::string();
  std::string base = parts.back();
  if (!EndsWithNoCase(base, ".so")) base += ".so";
  // "sub\\Foo.dll" gives the parts sub and Foo.so. The "lib" form, sub/libFoo.so, is tried before
  // sub/Foo.so.
  for (const std::string& file : {"lib" + base, base}) {
    parts.back() = file;
    std::string candidate = platform::detail::MatchCase(dir, parts);
    if (IsFile(candidate)) return candidate;
  }
  return std::string();
}

// How many times each module is loaded: a module's exported DllMain hears the first load
// (process attach) and the last free (process detach).
struct Loaded {
  std::mutex mutex;
  std::map<void*, int> counts;
};

Loaded& LoadCounts() {
  static Loaded* s = new Loaded();
  return *s;
}

constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;

void CallDllMain(void* handle, DWORD reason) {
  typedef BOOL (*DllMainFunction)(HINSTANCE, DWORD, LPVOID);
  // DllMain is optional. It gets the handle as its instance and a null reserved argument, and its
  // result is ignored.
  if (void* entry = ::dlsym(handle, "DllMain"))
    reinterpret_cast<DllMainFunction>(entry)(static_cast<HINSTANCE>(handle), reason, nullptr);
}

HMODULE Load(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = Resolve(name);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps this
  // module's symbols out of other modules' lookups.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  bool first;
  {
    std::lock_guard<std::mutex> lock(LoadCounts().mutex);
    // dlopen returns the same handle for a module that is already loaded, so counting per handle
    // finds the first load.
    first = LoadCounts().counts[handle]++ == 0;
  }
  // DllMain runs outside the lock, so it may load or free modules itself.
  if (first) CallDllMain(handle, kProcessAttach);
  return static_cast<HMODULE>(handle);
}

// Host path of a loaded module (null: the program).
bool ModulePath(HMODULE module, std::string& path) {
  if (!module) {
    {
      ImageName& image = Image();
      std::lock_guard<std::mutex> lock(image.mutex);
      path = image.path;
    }
    if (path.empty()) path = ProgramPath();
    return !path.empty();
  }
  struct link_map* map = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
  // An empty l_name belongs to the main program, whose path comes from /proc instead.
  path = map->l_name && *map->l_name ? map->l_name : ProgramPath();
  return !path.empty();
}

// Windows' answer on a short buffer: cut, terminated, the size, and
// ERROR_INSUFFICIENT_BUFFER.
template <class Char>
DWORD CopyModulePath(const std::basic_string<Char>& value, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // If the text fits, the copy is terminated and the length without the terminator is returned:
  // "abc" with size 4 gives 3.
  if (value.size() < size) {
    std::memcpy(buffer, value.data(), value.size() * sizeof(Char));
    buffer[value.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value.size());
  }
  // If it does not fit, the text is cut and terminated: "abc" with size 3 gives "ab", returns 3
  // and sets ERROR_INSUFFICIENT_BUFFER.
  std::memcpy(buffer, value.data(), (size - 1) * sizeof(Char));
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace

namespace platform {
void SetModuleSearchDir(const std::string& hostDir) {
  SearchDir& s = Search();
  std::lock_guard<std::mutex> lock(s.mutex);
  // An empty folder brings back the default. Trailing slashes are trimmed, but "/" is kept.
  s.dir = hostDir;
  while (s.dir.size() > 1 && s.dir.back() == '/') s.dir.pop_back();
}
}  // namespace platform

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(fileName);
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(platform::detail::Narrow(fileName));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // Ordinals (values below 0x10000) are not exported by our modules.
  if (!module || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(module, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  bool last = false;
  if (module) {
    std::lock_guard<std::mutex> lock(LoadCounts().mutex);
    auto it = LoadCounts().counts.find(module);
    // Handles that were not counted, or that are still loaded elsewhere, skip DllMain.
    if (it != LoadCounts().counts.end() && --it->second == 0) {
      LoadCounts().counts.erase(it);
      last = true;
    }
  }
  // Process detach runs before dlclose, while the module's code is still mapped.
  if (last) CallDllMain(module, kProcessDetach);
  if (!module || ::dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path;
  if (!ModulePath(module, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyModulePath(path, fileName, size);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string path;
  if (!ModulePath(module, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // The path is widened first, so size counts wide characters.
  return CopyModulePath(platform::detail::Widen(path), fileName, size);
}

namespace platform {

void SetProcessImageName(const std::string& windowsPath) {
  ImageName& image = Image();
  std::lock_guard<std::mutex> lock(image.mutex);
  image.path = windowsPath;
}

}  // namespace platform
