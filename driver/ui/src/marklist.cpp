// The watermark and overlay lists and the list file they are kept in.
#include "ui/marklist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "drvcommon/paths.h"
#include "platform/root.h"
#include "platform/utf8.h"
#include "ui/ui.h"
#include "win/base.h"
#include "win/profile.h"

// Slot 0 of each list is the "none" record. Items loaded from the list file fill the slots from 1
// without gaps.
WaterMarkBlock TextMarkList[kTextMarkSlots];
WaterMarkBlock OverlayList[kOverlaySlots];
// Set by Effects_LoadMarkList. The value stays 0 when no loaded item matches the working settings.
int SelectedTextMark = 0;
int SelectedOverlay = 0;

namespace {

constexpr UINT kNoneNameId = 2500;
// A value longer than this holds no acceptable item.
constexpr DWORD kValueUnits = 4096;
constexpr int kNameUnits = 128;
constexpr int kTextUnits = 260;
constexpr int kFaceUnits = 32;

// Set only when the text list loads. The overlay list's slot 0 copies whatever this holds at that
// moment, which is empty if no text list was loaded first.
std::u16string g_noneName;

struct Field {
  const WCHAR* begin;
  size_t length;
};

// The fields after the first '|' (anything before it is ignored), split at each
// further '|'; false when there is no '|'.
bool SplitFields(const WCHAR* value, std::vector<Field>* fields) {
  // Example: "x|0|Hi|40|Arial|72|0" gives the six fields 0, Hi, 40, Arial, 72 and 0. An empty
  // field between two bars is kept with length 0.
  const WCHAR* p = value;
  while (*p && *p != u'|') ++p;
  if (!*p) return false;
  ++p;
  for (;;) {
    const WCHAR* start = p;
    while (*p && *p != u'|') ++p;
    fields->push_back({start, static_cast<size_t>(p - start)});
    if (!*p) return true;
    ++p;
  }
}

// A decimal number as the list file holds it: leading blanks and a sign, digits up to
// the first other character, none giving 0; kept as a 16-bit value.
WORD Number(const Field& f) {
  size_t i = 0;
  while (i < f.length && (f.begin[i] == u' ' || f.begin[i] == u'\t')) ++i;
  bool negative = false;
  if (i < f.length && (f.begin[i] == u'+' || f.begin[i] == u'-')) negative = f.begin[i++] == u'-';
  unsigned value = 0;
  for (; i < f.length && f.begin[i] >= u'0' && f.begin[i] <= u'9'; ++i)
    value = value * 10 + static_cast<unsigned>(f.begin[i] - u'0');
  // A negative number wraps, so "-1" becomes 65535 and then fails the range checks in the parsers.
  if (negative) value = 0u - value;
  return static_cast<WORD>(value);
}

// Copies a field into a record's text of `units`, cut at the field.
void CopyField(WCHAR* dst, const Field& f, int units) {
  // At most units-1 units are copied and the rest are zeroed, so the record's text always ends in
  // a zero.
  size_t n = std::min(f.length, static_cast<size_t>(units - 1));
  std::memcpy(dst, f.begin, n * sizeof(WCHAR));
  for (size_t i = n; i < static_cast<size_t>(units); ++i) dst[i] = 0;
}

// The overlay's picture must be a regular file that opens for reading; a FIFO or a
// device is never opened for waiting.
bool PictureReadable(const Field& path) {
  std::string host =
      platform::HostPath(platform::Utf8(std::u16string_view(path.begin, path.length)));
  // A path that yields no host path is refused.
  if (host.empty()) return false;
  // O_NONBLOCK keeps the open from waiting on a FIFO. The type is then checked on the opened
  // descriptor, so the file tested is the one that was opened.
  int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

std::u16string Decimal(unsigned value) {
  std::u16string digits;
  // The do-while loop makes 0 give "0" rather than an empty string.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value);
  return digits;
}

std::u16string Text(const WCHAR* s, size_t units) {
  size_t n = 0;
  while (n < units && s[n]) ++n;
  return std::u16string(s, n);
}

WaterMarkBlock* ListOf(int kind, int* slots) {
  *slots = kind == MARK_KIND_TEXT ? kTextMarkSlots : kOverlaySlots;
  return kind == MARK_KIND_TEXT ? TextMarkList : OverlayList;
}

bool SameTextMark(const WaterMarkBlock& a, const WaterMarkBlock& b) {
  // Texts are compared up to their first zero within each field's size. Kind and InUse are not
  // compared.
  return Text(a.Name, kNameUnits) == Text(b.Name, kNameUnits) &&
         Text(a.Text, kTextUnits) == Text(b.Text, kTextUnits) &&
         Text(a.FaceName, kFaceUnits) == Text(b.FaceName, kFaceUnits) && a.Style == b.Style &&
         a.Size == b.Size && a.Angle == b.Angle && a.Density == b.Density &&
         a.Position == b.Position;
}

}  // namespace

void Effects_InitMarkRecord(WaterMarkBlock* record, int kind, WORD inUse, int noneName) {
  if (!record) return;
  std::memset(record, 0, sizeof *record);
  record->InUse = inUse;
  if (noneName) DM_CopyWStr(record->Name, g_noneName.c_str(), kNameUnits);
  DM_CopyWStr(record->FaceName, u"Arial", kFaceUnits);
  if (kind == MARK_KIND_TEXT) {
    record->Density = 20;
    record->Size = 72;
    record->Angle = 45;
  } else {
    record->Density = 2;
  }
}

bool Effects_ParseTextItem(const WCHAR* value, WaterMarkBlock* slot) {
  std::vector<Field> f;
  // Six to eight fields are accepted. When the last two are absent, the slot keeps its own angle
  // and position.
  if (!value || !SplitFields(value, &f) || f.size() < 6 || f.size() > 8) return false;
  if (Number(f[0]) != 0) return false;
  // Density is rounded down to a multiple of 20: "45" becomes 40, while "10" becomes 0 and is then
  // refused.
  WORD density = static_cast<WORD>(Number(f[2]) / 20 * 20);
  WORD size = Number(f[4]), style = Number(f[5]);
  if (density < 20 || density > 100 || size < 1 || size > 288 || style > 3) return false;
  WORD angle = slot->Angle, position = slot->Position;
  if (f.size() > 6 && (angle = Number(f[6])) > 360) return false;
  if (f.size() > 7 && (position = Number(f[7])) > 1) return false;
  // The slot is written only after every check passes, so a refused value leaves it unchanged.
  slot->Kind = 0;
  CopyField(slot->Text, f[1], kTextUnits);
  slot->Density = density;
  CopyField(slot->FaceName, f[3], kFaceUnits);
  slot->Size = size;
  slot->Style = style;
  slot->Angle = angle;
  slot->Position = position;
  return true;
}

bool Effects_ParseOverlayItem(const WCHAR* value, WaterMarkBlock* slot) {
  std::vector<Field> f;
  if (!value || !SplitFields(value, &f) || f.size() < 6 || f.size() > 8) return false;
  // A path longer than the record holds would name another file once cut: dropped.
  if (f[1].length == 0 || f[1].length >= kTextUnits) return false;
  WORD level = Number(f[2]), mode = Number(f[4]), position = Number(f[5]);
  // The first and fourth fields are not read. The fourth is the empty field that
  // Effects_FormatOverlayItem writes.
  if (level > 4 || mode > 2 || position > 8) return false;
  // The file check comes last because it is the only test that touches the disk.
  if (!PictureReadable(f[1])) return false;
  CopyField(slot->Text, f[1], kTextUnits);
  // Overlays reuse the record's fields: level goes in Density, mode in Size and position in Style.
  slot->Density = level;
  slot->Size = mode;
  slot->Style = position;
  return true;
}

std::u16string Effects_FormatTextItem(const WaterMarkBlock& s) {
  // The leading bar lets SplitFields read this back, since it drops whatever comes before the
  // first bar. The eight fields appear in the order the parsers expect.
  return u"|" + Decimal(s.Kind) + u"|" + Text(s.Text, kTextUnits) + u"|" + Decimal(s.Density) +
         u"|" + Text(s.FaceName, kFaceUnits) + u"|" + Decimal(s.Size) + u"|" + Decimal(s.Style) +
         u"|" + Decimal(s.Angle) + u"|" + Decimal(s.Position);
}

std::u16string Effects_FormatOverlayItem(const WaterMarkBlock& s) {
  return u"|" + Decimal(s.Kind) + u"|" + Text(s.Text, kTextUnits) + u"|" + Decimal(s.Density) +
         u"||" + Decimal(s.Size) + u"|" + Decimal(s.Style) + u"|" + Decimal(s.Angle) + u"|" +
         Decimal(s.Position);
}

std::u16string Effects_ListFilePath() {
  WCHAR dir[MAX_PATH + 1] = {};
  if (!kzGetDirectory(dir, MAX_PATH, KZ_DIR_SYSTEM)) return {};
  // An empty result, returned when the directory lookup fails, makes the loader and the writer do
  // nothing.
  return Text(dir, MAX_PATH) + u"wm_rq.ini";
}

void Effects_LoadMarkList(const PrinterDevMode* working, int kind) {
  int slots = 0;
  WaterMarkBlock* list = ListOf(kind, &slots);
  int& selected = kind == MARK_KIND_TEXT ? SelectedTextMark : SelectedOverlay;
  // Selection and slots are reset first, so an early return leaves only slot 0 in use and
  // selected.
  selected = 0;
  if (kind == MARK_KIND_TEXT) g_noneName = UI_String(kNoneNameId);
  Effects_InitMarkRecord(&list[0], kind, 1, 1);
  for (int i = 1; i < slots; ++i) Effects_InitMarkRecord(&list[i], kind, 0, 0);

  const std::u16string file = Effects_ListFilePath();
  if (file.empty()) return;
  const bool text = kind == MARK_KIND_TEXT;
  const char16_t* listSection = text ? u"Watermarks" : u"OverlayFiles";
  // NumberOfItems counts the none entry too, so items 1 to NumberOfItems-1 are read, capped by the
  // list's size.
  UINT items = GetPrivateProfileIntW(listSection, u"NumberOfItems", 0, file.c_str());
  const int count = static_cast<int>(std::min<UINT>(items, static_cast<UINT>(slots)));
  std::vector<WCHAR> value(kValueUnits);
  int next = 1;
  // Example: with NumberOfItems 4, Item1 to Item3 are read. If Item2 is refused, Item3 lands in
  // slot 2 and next ends at 3.
  for (int n = 1; n < count && next < slots; ++n) {
    const std::u16string section = (text ? u"Item" : u"OverlayItem") + Decimal(n);
    WaterMarkBlock& slot = list[next];
    Effects_InitMarkRecord(&slot, kind, 0, 0);
    // An item without a name is skipped. next does not advance, so the same slot is reused for the
    // following item.
    if (GetPrivateProfileStringW(section.c_str(), u"Name", u"", slot.Name, kNameUnits,
                                 file.c_str()) == 0)
      continue;
    DWORD got = GetPrivateProfileStringW(section.c_str(), text ? u"Watermark" : u"FullPathName",
                                         u"", value.data(), kValueUnits, file.c_str());
    // A value that fills the whole buffer is treated as cut off and refused.
    bool accepted = got > 0 && got < kValueUnits - 1 &&
                    (text ? Effects_ParseTextItem(value.data(), &slot)
                          : Effects_ParseOverlayItem(value.data(), &slot));
    if (!accepted) {
      Effects_InitMarkRecord(&slot, kind, 0, 0);
      continue;
    }
    slot.InUse = 1;
    ++next;
  }

  if (!working) return;
  for (int i = 1; i < next; ++i) {
    // Text marks match on every field that SameTextMark compares, overlays only on the picture
    // path. The first match wins.
    if (text && working->priv.WaterMark.Name[0] && SameTextMark(list[i], working->priv.WaterMark)) {
      selected = i;
      break;
    }
    if (!text && working->priv.BG.name[0] &&
        Text(list[i].Text, kTextUnits) == Text(working->priv.BG.name, 260)) {
      selected = i;
      break;
    }
  }
}

void Effects_WriteMarkList(int kind, const std::vector<int>& slotsInListOrder) {
  const std::u16string file = Effects_ListFilePath();
  if (file.empty()) return;
  int slots = 0;
  WaterMarkBlock* list = ListOf(kind, &slots);
  const bool text = kind == MARK_KIND_TEXT;
  unsigned k = 0;
  for (int slot : slotsInListOrder) {
    // Slot 0 and any out-of-range slot are skipped, so the none record is never written and
    // sections are numbered from 1 without gaps.
    if (slot < 1 || slot >= slots) continue;
    ++k;
    const std::u16string section = (text ? u"Item" : u"OverlayItem") + Decimal(k);
    WritePrivateProfileStringW(section.c_str(), u"Name", Text(list[slot].Name, kNameUnits).c_str(),
                               file.c_str());
    const std::u16string value =
        text ? Effects_FormatTextItem(list[slot]) : Effects_FormatOverlayItem(list[slot]);
    WritePrivateProfileStringW(section.c_str(), text ? u"Watermark" : u"FullPathName",
                               value.c_str(), file.c_str());
  }
  // One is added for the none entry, matching how loading reads the count. Sections beyond the new
  // count are left in the file but are never read.
  WritePrivateProfileStringW(text ? u"Watermarks" : u"OverlayFiles", u"NumberOfItems",
                             Decimal(k + 1).c_str(), file.c_str());
}
