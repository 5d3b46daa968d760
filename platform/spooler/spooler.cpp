// The print spooler's in-process model: installed printers and the forms database.
// Its store lives under the root:
//   spool/printers/<name as UTF-16 hex>/   one folder per installed printer
//   spool/forms                             the forms added by drivers and users
// The built-in forms are part of the code and cannot be changed or deleted.
#include "win/spooler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/kobject.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/base.h"

namespace {

// flags holds either FORM_USER or FORM_PRINTER for user forms, and FORM_BUILTIN for forms built
// from the table.
struct Form {
  DWORD flags = FORM_USER;
  std::u16string name;
  LONG cx = 0, cy = 0;
  RECTL area{};
};

// cx and cy are in thousandths of a millimetre, as FORM_INFO_1W expects. For example, Letter's
// 215900 is 215.9 mm.
struct BuiltinForm {
  const char* name;
  LONG cx, cy;
};

// The forms every system knows, in the order of their paper ids (1, 2, ...).
constexpr BuiltinForm kBuiltinForms[] = {
    {"Letter", 215900, 279400},
    {"Letter Small", 215900, 279400},
    {"Tabloid", 279400, 431800},
    {"Ledger", 431800, 279400},
    {"Legal", 215900, 355600},
    {"Statement", 139700, 215900},
    {"Executive", 184150, 266700},
    {"A3", 297000, 420000},
    {"A4", 210000, 297000},
    {"A4 Small", 210000, 297000},
    {"A5", 148000, 210000},
    {"B4 (JIS)", 257000, 364000},
    {"B5 (JIS)", 182000, 257000},
    {"Folio", 215900, 330200},
    {"Quarto", 215000, 275000},
    {"10x14", 254000, 355600},
    {"11x17", 279400, 431800},
    {"Note", 215900, 279400},
    {"Envelope #9", 98425, 225425},
    {"Envelope #10", 104775, 241300},
    {"Envelope #11", 114300, 263525},
    {"Envelope #12", 120650, 279400},
    {"Envelope #14", 127000, 292100},
    {"C size sheet", 431800, 558800},
    {"D size sheet", 558800, 863600},
    {"E size sheet", 863600, 1117600},
    {"Envelope DL", 110000, 220000},
    {"Envelope C5", 162000, 229000},
    {"Envelope C3", 324000, 458000},
    {"Envelope C4", 229000, 324000},
    {"Envelope C6", 114000, 162000},
    {"Envelope C65", 114000, 229000},
    {"Envelope B4", 250000, 353000},
    {"Envelope B5", 176000, 250000},
    {"Envelope B6", 176000, 125000},
    {"Envelope", 110000, 230000},
    {"Envelope Monarch", 98425, 190500},
    {"6 3/4 Envelope", 92075, 165100},
    {"US Std Fanfold", 377825, 279400},
    {"German Std Fanfold", 215900, 304800},
    {"German Legal Fanfold", 215900, 330200},
    {"B4 (ISO)", 250000, 353000},
    {"Japanese Postcard", 100000, 148000},
};

// Longest form name in UTF-16 units. At four hex digits per unit, a stored name takes at most 1020
// characters, which fits LoadUserForms' 1099-character field.
constexpr size_t kMaxFormName = 255;
constexpr size_t kMaxPrinterName = 220;

// Serialises access to the store within this process. The form writers also take StoreLock for
// other processes. InstalledPrinters and PrinterFolder take this lock themselves, so a caller must
// not already hold it.
std::mutex g_lock;

class PrinterHandle : public platform::KernelObject {
 public:
  PrinterHandle(std::u16string name, DWORD access) : name_(std::move(name)), access_(access) {}
  const std::u16string& name() const { return name_; }
  DWORD access() const { return access_; }

 private:
  // access_ is the access asked for at open and is fixed for the handle's life.
  std::u16string name_;  // empty for the local server
  DWORD access_;
};

// Each byte becomes one UTF-16 unit, which is only right for the ASCII names in kBuiltinForms.
std::u16string Widen(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

char16_t Fold(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Case-insensitive for ASCII letters only. Names of different length never match.
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Each UTF-16 unit becomes four lowercase hex digits. For example, "A1" becomes "00410031", which
// keeps folder names free of '/' and other special characters.
std::string ToHex(const std::u16string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char16_t c : s)
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(c >> shift) & 15]);
  return out;
}

// Accepts only lowercase digits in groups of four. Empty input, uppercase digits and odd lengths
// fail, so "." and ".." never decode as printers.
bool FromHex(const std::string& hex, std::u16string* out) {
  if (hex.empty() || hex.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 4) {
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = hex[i + k];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out->push_back(static_cast<char16_t>(v));
  }
  return true;
}

// Stops after limit+1 units, so an over-long text returns limit+1 and can be told apart from one
// of exactly `limit`. `s` must not be null.
size_t BoundedLength(LPCWSTR s, size_t limit) {
  size_t n = 0;
  while (n <= limit && s[n]) ++n;
  return n;
}

std::string SpoolDir() {
  return platform::RootPath("spool");
}
std::string PrintersDir() {
  return platform::RootPath("spool/printers");
}
std::string FormsFile() {
  return platform::RootPath("spool/forms");
}

// Makes the folder and those above it; answers the errno of the last folder that could not be
// made (0 when each is there).
int MakeDirs(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  int failed = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    // An existing folder counts as made. Each call overwrites `failed`, so the answer reflects the
    // last mkdir tried.
    failed = mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
  }
  return failed;
}

// One form per line: flags, size, imageable area and hex name. Lines that do not parse or decode,
// or whose name is too long, are skipped. A missing file gives no forms.
std::vector<Form> LoadUserForms() {
  std::vector<Form> forms;
  FILE* f = platform::OpenRegularStream(FormsFile(), "r");
  if (!f) return forms;
  char line[2048];
  while (std::fgets(line, sizeof line, f)) {
    unsigned flags;
    long cx, cy, l, t, r, b;
    char hex[1100];
    if (std::sscanf(line, "%u %ld %ld %ld %ld %ld %ld %1099s", &flags, &cx, &cy, &l, &t, &r, &b,
                    hex) != 8)
      continue;
    Form form;
    if (!FromHex(hex, &form.name) || form.name.size() > kMaxFormName) continue;
    // Only the FORM_PRINTER bit is kept, so a stored line can never claim FORM_BUILTIN.
    form.flags = flags & FORM_PRINTER;
    form.cx = static_cast<LONG>(cx);
    form.cy = static_cast<LONG>(cy);
    form.area = RECTL{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(r),
                      static_cast<LONG>(b)};
    forms.push_back(std::move(form));
  }
  std::fclose(f);
  return forms;
}

// Rewrites the whole file from `forms`. Any error in making the folder surfaces through StoreFile.
bool SaveUserForms(const std::vector<Form>& forms) {
  if (FormsFile().empty()) return false;
  MakeDirs(SpoolDir());
  std::string text;
  // 1200 bytes holds seven numbers plus the longest hex name of 1020 characters.
  char line[1200];
  for (const Form& form : forms) {
    std::snprintf(line, sizeof line, "%u %ld %ld %ld %ld %ld %ld %s\n",
                  static_cast<unsigned>(form.flags), static_cast<long>(form.cx),
                  static_cast<long>(form.cy), static_cast<long>(form.area.left),
                  static_cast<long>(form.area.top), static_cast<long>(form.area.right),
                  static_cast<long>(form.area.bottom), ToHex(form.name).c_str());
    text += line;
  }
  return platform::spooler_detail::StoreFile(FormsFile(), text.data(), text.size());
}

// Built-in forms come first, in table order, followed by user forms in file order. The file is
// read on every call.
std::vector<Form> AllForms() {
  std::vector<Form> forms;
  for (const BuiltinForm& b : kBuiltinForms) {
    Form form;
    form.flags = FORM_BUILTIN;
    form.name = Widen(b.name);
    form.cx = b.cx;
    form.cy = b.cy;
    form.area = RECTL{0, 0, b.cx, b.cy};
    forms.push_back(std::move(form));
  }
  for (Form& f : LoadUserForms()) forms.push_back(std::move(f));
  return forms;
}

bool IsBuiltin(const std::u16string& name) {
  for (const BuiltinForm& b : kBuiltinForms)
    if (SameName(Widen(b.name), name)) return true;
  return false;
}

// Finds the installed printer's folder name (case-insensitive match).
bool FindPrinter(const std::u16string& name, std::string* folder) {
  DIR* dir = opendir(PrintersDir().c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    std::u16string decoded;
    if (FromHex(e->d_name, &decoded) && SameName(decoded, name)) {
      if (folder) *folder = e->d_name;
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool CheckHandle(HANDLE printer) {
  // A handle to any other kind of object also fails here.
  if (!platform::LookupHandleAs<PrinterHandle>(printer)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

// The fixed record plus the name and its terminator. For example, "A4" adds 6 bytes.
size_t RecordSize(const Form& form) {
  return sizeof(FORM_INFO_1W) + (form.name.size() + 1) * 2;
}

// Writes `forms` as FORM_INFO_1W records with the names after the array.
void WriteForms(const std::vector<const Form*>& forms, LPBYTE buffer) {
  // All records come first and all names follow them. Each pName points into the same buffer, so
  // the caller must size it from RecordSize.
  BYTE* names = buffer + forms.size() * sizeof(FORM_INFO_1W);
  for (size_t i = 0; i < forms.size(); ++i) {
    const Form& f = *forms[i];
    FORM_INFO_1W info{};
    info.Flags = f.flags;
    info.pName = reinterpret_cast<LPWSTR>(names);
    info.Size = SIZEL{f.cx, f.cy};
    info.ImageableArea = f.area;
    std::memcpy(names, f.name.c_str(), (f.name.size() + 1) * 2);
    names += (f.name.size() + 1) * 2;
    std::memcpy(buffer + i * sizeof(FORM_INFO_1W), &info, sizeof info);
  }
}

// Copies the caller's FORM_INFO_1W. It rejects a null name, a non-positive size, or a form that
// claims to be built-in. The imageable area is taken as given.
bool ReadFormArgument(DWORD level, LPBYTE data, Form* out) {
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return false;
  }
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FORM_INFO_1W info;
  std::memcpy(&info, data, sizeof info);
  if (!info.pName || info.Size.cx <= 0 || info.Size.cy <= 0 || (info.Flags & FORM_BUILTIN)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  size_t len = BoundedLength(info.pName, kMaxFormName);
  // BoundedLength returns 256 for a longer name, so this test catches it.
  if (len == 0 || len > kMaxFormName) {
    SetLastError(ERROR_INVALID_FORM_NAME);
    return false;
  }
  out->flags = info.Flags & FORM_PRINTER;
  out->name.assign(info.pName, len);
  out->cx = info.Size.cx;
  out->cy = info.Size.cy;
  out->area = info.ImageableArea;
  return true;
}

// Rejects names that are empty, longer than 220 units, or contain a backslash, comma or zero.
bool ValidName(const std::u16string& name) {
  if (name.empty() || name.size() > kMaxPrinterName) return false;
  for (char16_t c : name)
    if (c == u'\\' || c == u',' || c == 0) return false;
  return true;
}

// Applies `change` to the user's form `formName` (its index in the list) and stores the list
// again; the built-in forms are no one's to change.
template <class Change>
BOOL ChangeUserForm(LPWSTR formName, Change change) {
  if (!formName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A name longer than 255 units keeps 256 of them and therefore matches no form, which ends in
  // ERROR_INVALID_FORM_NAME.
  std::u16string name(formName, BoundedLength(formName, kMaxFormName));
  if (IsBuiltin(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Read, change and write back as one step for every process under the root.
  platform::spooler_detail::StoreLock store;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!store.held()) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  std::vector<Form> user = LoadUserForms();
  for (size_t i = 0; i < user.size(); ++i) {
    if (!SameName(user[i].name, name)) continue;
    // `change` may erase user[i]. The loop returns right after, so the index is not used again.
    change(user, i);
    if (!SaveUserForms(user)) return FALSE;  // its reason is set
    return TRUE;
  }
  SetLastError(ERROR_INVALID_FORM_NAME);
  return FALSE;
}

}  // namespace

BOOL OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  std::u16string name;
  if (printerName) {
    size_t len = BoundedLength(printerName, kMaxPrinterName);
    if (len > kMaxPrinterName) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
    name.assign(printerName, len);
  }
  // A null or empty name opens the local server without looking anything up.
  if (!name.empty()) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!FindPrinter(name, nullptr)) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
  }
  // A missing `defaults`, or a DesiredAccess of 0, gives PRINTER_ACCESS_USE.
  const DWORD access =
      defaults && defaults->DesiredAccess ? defaults->DesiredAccess : PRINTER_ACCESS_USE;
  *printer = platform::NewHandle(std::make_shared<PrinterHandle>(name, access));
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  if (!CheckHandle(printer)) return FALSE;
  // This runs while the handle is still open, before CloseHandle releases it.
  platform::spooler_detail::DropHandleJob(printer);
  return CloseHandle(printer);
}

BOOL EnumFormsW(HANDLE printer, DWORD level, LPBYTE forms, DWORD size, LPDWORD needed,
                LPDWORD returned) {
  if (!CheckHandle(printer)) return FALSE;
  // A wrong level, or a missing `needed` or `returned`, fails before any form is read.
  if (!platform::spooler_detail::EnumLevelOne(level, needed, returned)) return FALSE;
  std::vector<Form> all;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The forms are copied under the lock. The records are built outside it.
    all = AllForms();
  }
  // The pointers refer into `all`, which is not resized after this point.
  std::vector<const Form*> list;
  size_t total = 0;
  for (const Form& f : all) {
    list.push_back(&f);
    total += RecordSize(f);
  }
  *needed = static_cast<DWORD>(total);
  *returned = 0;
  if (!forms || size < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  WriteForms(list, forms);
  *returned = static_cast<DWORD>(list.size());
  return TRUE;
}

BOOL GetFormW(HANDLE printer, LPWSTR formName, DWORD level, LPBYTE form, DWORD size,
              LPDWORD needed) {
  if (!CheckHandle(printer)) return FALSE;
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Unlike EnumFormsW, a null `needed` is refused here rather than written through.
  if (!formName || !needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name(formName, BoundedLength(formName, kMaxFormName));
  std::vector<Form> all;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    all = AllForms();
  }
  for (const Form& f : all) {
    if (!SameName(f.name, name)) continue;
    *needed = static_cast<DWORD>(RecordSize(f));
    if (!form || size < *needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    WriteForms({&f}, form);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_FORM_NAME);
  return FALSE;
}

BOOL AddFormW(HANDLE printer, DWORD level, LPBYTE form) {
  if (!CheckHandle(printer)) return FALSE;
  // The argument is checked before either lock is taken.
  Form added;
  if (!ReadFormArgument(level, form, &added)) return FALSE;
  // Read, change and write back as one step for every process under the root.
  platform::spooler_detail::StoreLock store;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!store.held()) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  std::vector<Form> user = LoadUserForms();
  // A name already used by a built-in or user form is refused, whatever its case.
  bool exists = IsBuiltin(added.name);
  for (const Form& f : user) exists = exists || SameName(f.name, added.name);
  if (exists) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  // New forms go at the end, after all existing user forms.
  user.push_back(added);
  if (!SaveUserForms(user)) return FALSE;  // its reason is set
  return TRUE;
}

BOOL SetFormW(HANDLE printer, LPWSTR formName, DWORD level, LPBYTE form) {
  if (!CheckHandle(printer)) return FALSE;
  Form changed;
  if (!ReadFormArgument(level, form, &changed)) return FALSE;
  // The stored name is kept. The name inside `form` is checked but not used.
  return ChangeUserForm(formName, [&](std::vector<Form>& user, size_t i) {
    Form& f = user[i];
    f.flags = changed.flags;
    f.cx = changed.cx;
    f.cy = changed.cy;
    f.area = changed.area;
  });
}

BOOL DeleteFormW(HANDLE printer, LPWSTR formName) {
  if (!CheckHandle(printer)) return FALSE;
  return ChangeUserForm(formName, [](std::vector<Form>& user, size_t i) {
    // Erasing keeps the remaining forms in order.
    user.erase(user.begin() + static_cast<std::ptrdiff_t>(i));
  });
}

namespace platform::spooler_detail {

// Gives the empty name for a local server handle.
bool HandlePrinterName(HANDLE printer, std::u16string* name) {
  auto object = platform::LookupHandleAs<PrinterHandle>(printer);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  *name = object->name();
  return true;
}

bool EnumLevelOne(DWORD level, LPDWORD needed, LPDWORD returned) {
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return false;
  }
  if (!needed || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

bool HandleAccess(HANDLE printer, DWORD* access) {
  auto object = platform::LookupHandleAs<PrinterHandle>(printer);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  *access = object->access();
  return true;
}

// Folder names sort by their hex, which orders printers by UTF-16 unit value. For example, "B"
// (0042) comes before "a" (0061). Entries that do not decode, such as "." and "..", are skipped.
std::vector<std::u16string> InstalledPrinters() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<std::u16string> names;
  DIR* dir = opendir(PrintersDir().c_str());
  if (!dir) return names;
  std::vector<std::string> folders;
  while (dirent* e = readdir(dir)) folders.push_back(e->d_name);
  closedir(dir);
  std::sort(folders.begin(), folders.end());
  for (const std::string& folder : folders) {
    std::u16string decoded;
    if (FromHex(folder, &decoded) && !decoded.empty()) names.push_back(decoded);
  }
  return names;
}

std::string SpoolFolder() {
  return SpoolDir();
}

std::string PrinterFolder(const std::u16string& name) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::string folder;
  // An empty name, or one matching no installed printer, gives an empty path.
  if (name.empty() || !FindPrinter(name, &folder)) return {};
  return platform::RootPath("spool/printers/" + folder);
}

}  // namespace platform::spooler_detail

namespace platform {

bool InstallPrinter(const std::u16string& name) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  // A printer already installed under any case counts as success and keeps its first folder.
  if (FindPrinter(name, nullptr)) return true;
  std::string dir = platform::RootPath("spool/printers/" + ToHex(name));
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const int failed = MakeDirs(dir);
  struct stat st;
  // Success is judged by whether the folder exists, so a folder made by another process still
  // counts.
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  SetLastError(failed ? platform::ErrorFromErrno(failed) : ERROR_PATH_NOT_FOUND);
  return false;
}

bool RemovePrinter(const std::u16string& name) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::string folder;
  // An unknown name returns false without setting an error.
  if (!FindPrinter(name, &folder)) return false;
  // The folder holds the printer's port and data too.
  std::error_code error;
  const std::string dir = platform::RootPath("spool/printers/" + folder);
  if (dir.empty()) return false;
  // This also deletes the printer's settings record, driver names and status files kept by
  // GetPrinterW and SetPrinterW. An entry in the denied list is left in place.
  std::filesystem::remove_all(dir, error);
  return !error;
}

}  // namespace platform
