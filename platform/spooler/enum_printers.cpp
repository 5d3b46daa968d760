// Listing printers: the local printers at level 2 (each as GetPrinterW answers it) or
// level 5, and the default printer kept in the spooler's store.
//   spool/default   the default printer's name, UTF-16
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/printer_info.h"

namespace {

// A stored default name is at most 1024 bytes, or 512 UTF-16 units; SetDefaultPrinterW refuses
// longer names, so StoredDefault can always load what it stored.
constexpr size_t kMaxName = 1024;
constexpr DWORD kNotSelectedMs = 15000, kRetryMs = 45000;

std::string DefaultFile() {
  return platform::RootPath("spool/default");
}

// Answers empty when the file is missing, empty, over kMaxName or of odd length (not whole UTF-16
// units), or when the named printer's folder is gone.
std::u16string StoredDefault() {
  std::vector<BYTE> bytes;
  if (!platform::spooler_detail::LoadFile(DefaultFile(), &bytes, kMaxName) || bytes.empty() ||
      bytes.size() % 2 != 0)
    return {};
  // Raw bytes become code units in host order, e.g. 6 bytes give 3 units.
  std::u16string name(bytes.size() / 2, u'\0');
  std::memcpy(name.data(), bytes.data(), bytes.size());
  // A printer removed since is no default.
  return platform::spooler_detail::PrinterFolder(name).empty() ? std::u16string() : name;
}

// One printer's level-2 block as GetPrinterW answers it (pointers into the block).
bool ReadInfo2(const std::u16string& name, std::vector<BYTE>* block) {
  // A copy, because OpenPrinterW takes a non-const LPWSTR.
  std::u16string printerName = name;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(printerName.data(), &printer, &defaults)) return false;
  DWORD needed = 0;
  // The first call only sizes: needed receives the block's length, and the second call fills it; a
  // block shorter than the header is treated as failure before it is read.
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  block->assign(needed, 0);
  const bool ok =
      needed >= sizeof(PRINTER_INFO_2W) && GetPrinterW(printer, 2, block->data(), needed, &needed);
  ClosePrinter(printer);
  return ok;
}

// Lays out the records first and each record's data after them, pointer-aligned.
class Layout {
 public:
  // recordSize_ is the size of one level-2 or level-5 record, and EnumPrintersW uses one level per
  // call.
  explicit Layout(size_t recordSize) : recordSize_(recordSize) {}
  // Taken by move: the block's pointers point into its own buffer.
  void AddLevel2(std::vector<BYTE>&& block) { blocks_.push_back(std::move(block)); }
  void AddLevel5(const std::u16string& name, const std::u16string& port, DWORD attributes) {
    fives_.push_back({name, port, attributes});
  }
  size_t count() const { return blocks_.size() + fives_.size(); }
  // Must match Write byte for byte: the records, then each level-2 tail aligned to 8, then level-5
  // names and ports with their terminators. E.g. one level-5 printer "P1" on port "LPT1:" needs
  // the record plus (2 + 5 + 2) * 2 = 18 bytes.
  size_t Size() const {
    size_t size = recordSize_ * count();
    for (const auto& b : blocks_) size = Align(size) + b.size() - sizeof(PRINTER_INFO_2W);
    for (const auto& f : fives_) size += (f.name.size() + f.port.size() + 2) * 2;
    return size;
  }
  // out must hold Size() bytes.
  void Write(BYTE* out) const {
    size_t at = recordSize_ * count();
    size_t record = 0;
    for (const auto& b : blocks_) {
      at = Align(at);
      PRINTER_INFO_2W info;
      std::memcpy(&info, b.data(), sizeof info);
      const size_t tail = b.size() - sizeof info;
      std::memcpy(out + at, b.data() + sizeof info, tail);
      // Each pointer into the source block moves with its data.
      const BYTE* base = b.data() + sizeof info;
      // Rebases a pointer from the source tail to the same offset in out; a pointer that lay 10
      // bytes into the tail ends up at out + at + 10.
      auto move = [&](auto*& p) {
        if (!p) return;
        const BYTE* q = reinterpret_cast<const BYTE*>(p);
        p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(out + at + (q - base));
      };
      move(info.pPrinterName);
      move(info.pPortName);
      move(info.pDriverName);
      move(info.pDevMode);
      info.Attributes |= PRINTER_ATTRIBUTE_LOCAL;
      std::memcpy(out + record * recordSize_, &info, sizeof info);
      ++record;
      // The next block's tail starts at the next multiple of 8.
      at += tail;
    }
    for (const auto& f : fives_) {
      PRINTER_INFO_5W info{};
      info.pPrinterName = reinterpret_cast<LPWSTR>(out + at);
      at = Text(out, at, f.name);
      info.pPortName = reinterpret_cast<LPWSTR>(out + at);
      at = Text(out, at, f.port);
      info.Attributes = f.attributes;
      info.DeviceNotSelectedTimeout = kNotSelectedMs;
      info.TransmissionRetryTimeout = kRetryMs;
      std::memcpy(out + record * recordSize_, &info, sizeof info);
      ++record;
    }
  }

 private:
  struct Five {
    std::u16string name, port;
    DWORD attributes;
  };
  // Rounds up to a multiple of 8: 13 gives 16, 16 stays 16.
  static size_t Align(size_t n) { return (n + 7) & ~size_t{7}; }
  // Writes the text and a zero terminator and answers the offset past them: "P1" at 40 answers 46.
  static size_t Text(BYTE* out, size_t at, const std::u16string& text) {
    std::memcpy(out + at, text.data(), text.size() * 2);
    std::memset(out + at + text.size() * 2, 0, 2);
    return at + (text.size() + 1) * 2;
  }
  size_t recordSize_;
  std::vector<std::vector<BYTE>> blocks_;
  std::vector<Five> fives_;
};

}  // namespace

// A non-empty name with PRINTER_ENUM_LOCAL, or flags with neither DEFAULT nor LOCAL, list no
// printers and answer TRUE with zero counts.
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE block, DWORD size, LPDWORD needed,
                   LPDWORD returned) {
  if (!needed || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *needed = 0;
  *returned = 0;
  if (level != 2 && level != 5) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::vector<std::u16string> names;
  // Read once, both for PRINTER_ENUM_DEFAULT and to mark the default among the listed printers.
  const std::u16string chosen = StoredDefault();
  if (flags & PRINTER_ENUM_DEFAULT) {
    if (!chosen.empty()) names.push_back(chosen);
  } else if ((flags & PRINTER_ENUM_LOCAL) && (!name || !*name)) {
    names = platform::spooler_detail::InstalledPrinters();
  }
  Layout layout(level == 2 ? sizeof(PRINTER_INFO_2W) : sizeof(PRINTER_INFO_5W));
  for (const std::u16string& printer : names) {
    // Compared by store folder rather than by name, so two names that lead to one folder count as
    // the same printer.
    const bool isDefault = platform::spooler_detail::PrinterFolder(printer) ==
                           platform::spooler_detail::PrinterFolder(chosen);
    const DWORD attributes = PRINTER_ATTRIBUTE_LOCAL | (isDefault ? PRINTER_ATTRIBUTE_DEFAULT : 0);
    if (level == 5) {
      layout.AddLevel5(printer, platform::GetPrinterPort(printer), attributes);
      continue;
    }
    std::vector<BYTE> info;
    // A printer that cannot be opened or read is left out of the list.
    if (ReadInfo2(printer, &info)) {
      // The computed attributes replace those GetPrinterW gave.
      PRINTER_INFO_2W head;
      std::memcpy(&head, info.data(), sizeof head);
      head.Attributes = attributes;
      std::memcpy(info.data(), &head, sizeof head);
      layout.AddLevel2(std::move(info));
    }
  }
  // needed is set even when the call fails, so the caller can retry with that size; nothing listed
  // answers TRUE even with a null block.
  const size_t total = layout.Size();
  *needed = static_cast<DWORD>(total);
  if (total > 0 && (!block || size < total)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (total > 0) layout.Write(block);
  *returned = static_cast<DWORD>(layout.count());
  return TRUE;
}

BOOL SetDefaultPrinterW(LPCWSTR printer) {
  // A null name is treated as empty.
  const std::u16string name = printer ? printer : u"";
  // The byte length matches StoredDefault's load limit: 512 units (1024 bytes) pass, 513 are
  // refused.
  if (name.empty() || name.size() * 2 > kMaxName ||
      platform::spooler_detail::PrinterFolder(name).empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  // No terminator is stored; StoredDefault takes the length from the file's size.
  if (!platform::spooler_detail::StoreFile(DefaultFile(), name.data(), name.size() * 2)) {
    // StoreFile has set the reason (a full disk, a file-size limit).
    return FALSE;
  }
  return TRUE;
}
