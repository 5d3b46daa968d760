// The driver's own printer forms: marked by an imageable area whose left edge is 3 and
// whose top carries the driver's paper code.
#include <cstring>
#include <set>
#include <vector>

#include "ui/ui.h"
#include "win/base.h"
#include "win/spooler.h"

namespace {

// For example, a form whose imageable area starts at (3, 260) is read back as a driver form with
// paper code 260.
constexpr LONG kFormMark = 3;

// The printer's forms (level 1), or false with the enumeration's error.
bool EnumForms(HANDLE printer, std::vector<BYTE>* bytes, DWORD* count) {
  DWORD needed = 0;
  *count = 0;
  SetLastError(0);
  // If the sizing call itself succeeds, bytes stays empty and the reported count is returned as it
  // is.
  if (EnumFormsW(printer, 1, nullptr, 0, &needed, count)) return true;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  bytes->assign(needed, 0);
  // The count is checked against the bytes so FormAt never reads past the buffer. The name
  // pointers in the records point into bytes, so bytes must outlive any use of them.
  return EnumFormsW(printer, 1, bytes->data(), needed, &needed, count) &&
         static_cast<size_t>(*count) * sizeof(FORM_INFO_1W) <= bytes->size();
}

FORM_INFO_1W FormAt(const std::vector<BYTE>& bytes, DWORD i) {
  FORM_INFO_1W f;
  // Copying out avoids reading the struct in place from a byte vector that may not be aligned for
  // it.
  std::memcpy(&f, bytes.data() + i * sizeof(FORM_INFO_1W), sizeof f);
  return f;
}

FORM_INFO_1W MarkedForm(const UiFormEntry& entry, LPWSTR name, WORD code) {
  FORM_INFO_1W form{};
  form.Flags = FORM_USER;
  form.pName = name;
  form.Size = SIZEL{entry.width, entry.height};
  // The imageable area is used as a tag: left holds the mark, top holds the paper code, and right
  // and bottom repeat the form's size.
  form.ImageableArea = RECTL{kFormMark, code, entry.width, entry.height};
  return form;
}

}  // namespace

// With a null buffer nothing is written, but bytesOut and countOut still report the size and count
// needed, so a caller can size a buffer and call again.
BOOL UI_EnumUserForms(HANDLE printer, BYTE* buffer, DWORD size, DWORD* bytesOut, DWORD* countOut) {
  std::vector<BYTE> bytes;
  DWORD returned = 0;
  const BOOL ok = EnumForms(printer, &bytes, &returned);
  DWORD used = 0, count = 0;
  if (ok) {
    for (DWORD i = 0; i < returned; ++i) {
      FORM_INFO_1W f = FormAt(bytes, i);
      if (f.ImageableArea.left != kFormMark) continue;
      if (buffer) {
        // The loop stops once less than one whole entry fits. If entries were 40 bytes and size
        // were 100, two would be written, leaving 20 bytes unused.
        if (size - used <= sizeof(UiFormEntry) - 1) break;
        UiFormEntry entry{};
        // A longer name is cut at the entry's 31 units.
        size_t n = 0;
        while (f.pName && n < 31 && f.pName[n]) ++n;
        if (n) std::memcpy(entry.name, f.pName, n * sizeof(WCHAR));
        entry.width = f.Size.cx;
        entry.height = f.Size.cy;
        entry.paperCode = static_cast<WORD>(f.ImageableArea.top);
        std::memcpy(buffer + used, &entry, sizeof entry);
      }
      used += sizeof(UiFormEntry);
      ++count;
    }
  }
  if (bytesOut) *bytesOut = used;
  if (countOut) *countOut = count;
  // The result reflects only the enumeration. A full buffer still returns success, with just the
  // entries that fit.
  return ok;
}

BOOL UI_AddUserForm(HANDLE printer, UiFormEntry* entry, WORD* codeOut) {
  if (!entry) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> bytes;
  DWORD returned = 0;
  std::set<LONG> taken;
  // If enumeration fails, no code counts as taken and kFirstUserPaperCode is chosen.
  if (EnumForms(printer, &bytes, &returned))
    for (DWORD i = 0; i < returned; ++i) {
      FORM_INFO_1W f = FormAt(bytes, i);
      if (f.ImageableArea.left == kFormMark) taken.insert(f.ImageableArea.top);
    }
  // The lowest free code from kFirstUserPaperCode up is used. If that code and the next are taken,
  // the one after them is chosen.
  WORD code = kFirstUserPaperCode;
  while (taken.count(code)) ++code;
  if (codeOut) *codeOut = code;
  // The entry gets its new code before the form is added, so it carries that code even when
  // AddFormW fails.
  entry->paperCode = code;
  WCHAR name[32];
  DM_CopyWStr(name, entry->name, 32);
  FORM_INFO_1W form = MarkedForm(*entry, name, code);
  return AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&form));
}

BOOL UI_DeleteUserForm(HANDLE printer, LPWSTR name) {
  return DeleteFormW(printer, name);
}

BOOL UI_SetUserForm(HANDLE printer, const UiFormEntry* entry) {
  if (!entry) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WCHAR name[32];
  DM_CopyWStr(name, entry->name, 32);
  // The form is found by the entry's name and keeps it, so this changes the size and paper code of
  // an existing form, never its name.
  FORM_INFO_1W form = MarkedForm(*entry, name, entry->paperCode);
  return SetFormW(printer, name, 1, reinterpret_cast<LPBYTE>(&form));
}
