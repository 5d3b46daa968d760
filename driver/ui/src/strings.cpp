// The module's string table (the texts its pages and answers use).
#include <utility>

#include "platform/dialogs.h"
#include "ui/context.h"
#include "ui/ui.h"

namespace {

// Each pair is a string id and its UTF-16 text. The ids have gaps (2003, 2501 and others), so
// lookups go by key and not by index. The 2100–2103 media names are not listed in the order of the
// media codes the capability tests read back.
const std::pair<UINT, const char16_t*> kStrings[] = {
    {2000, u"Letter (215 x 279 mm)"},
    {2001, u"A4 (210 x 297 mm)"},
    {2002, u"Legal (215 x 355 mm)"},
    {2004, u"A5 (148 x 210 mm)"},
    {2005, u"B5 (182 x 257 mm)"},
    {2009, u"Executive (184 x 266 mm)"},
    {2011, u"Japanse PostCard (100 x 148 mm)"},
    {2013, u"Envelope Monarch (98 x 190 mm)"},
    {2014, u"Envelope DL (110 x 220 mm)"},
    {2015, u"Envelope C5 (162 x 229 mm)"},
    {2016, u"Envelope #10 (104 x 241 mm)"},
    {2100, u"普通纸"},
    {2101, u"厚纸"},
    {2102, u"透明胶片"},
    {2103, u"信封"},
    {2153, u"自动选择"},
    {2160, u"常规"},
    {2161, u"粗体"},
    {2162, u"斜体"},
    {2163, u"粗斜体"},
    {2170, u"单页"},
    {2171, u"2 合 1"},
    {2172, u"4 合 1"},
    {2173, u"9 合 1"},
    {2174, u"16 合 1"},
    {2180, u"无"},
    {2181, u"边框线"},
    {2182, u"虚线"},
    {2190, u"右,下"},
    {2191, u"下,右"},
    {2192, u"左,下"},
    {2193, u"下,左"},
    {2200, u"最亮"},
    {2201, u"亮"},
    {2202, u"中"},
    {2203, u"暗"},
    {2204, u"最暗"},
    {2210, u"左,上"},
    {2211, u"靠上置中"},
    {2212, u"右,上"},
    {2213, u"靠左置中"},
    {2214, u"置中"},
    {2215, u"靠右置中"},
    {2216, u"左,下"},
    {2217, u"靠下置中"},
    {2218, u"右,下"},
    {2220, u"预设"},
    {2222, u"符合列印区域"},
    {2223, u"并排填满版面"},
    {2230, u"置中"},
    {2231, u"并排填满版面"},
    {2500, u"(无)"},
    {2502, u"版本："},
    // The quality/paper conflict's warning (the texts are this module's own).
    {2600, u"1200 dpi 不支持此纸张，请更换纸张或品质。"},
    {2601, u"警告"},
    {2602, u"本驱动程序仅供 Kestrane 打印机使用。"},
};

// Module handle stored by UI_SetModuleInstance and returned by UI_ModuleInstance; it stays null
// until the setter runs.
HMODULE g_instance = nullptr;

}  // namespace

// Linear search over kStrings where the first matching key wins. An unknown id gives an empty
// string rather than null, so callers can use the result without a check.
const char16_t* UI_String(UINT id) {
  for (const auto& [key, text] : kStrings)
    if (key == id) return text;
  return u"";
}

HMODULE UI_ModuleInstance() {
  return g_instance;
}

void UI_SetModuleInstance(HMODULE instance) {
  g_instance = instance;
}

void UI_RegisterStrings(HMODULE instance) {
  // The element count comes from the array's own size, so adding a pair to kStrings needs no
  // change here.
  platform::user::RegisterStrings(instance, kStrings, sizeof kStrings / sizeof kStrings[0]);
}
