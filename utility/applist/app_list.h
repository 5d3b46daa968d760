// The application list: the scan-to targets kept in the program ini, and the operations that
// build, grow, shrink and rebuild it. Plain functions over the ini's path (a host path, or a
// Windows one under the root); the forms call them and keep their own mirrors in step.
//
// Layout: [ApInfo] ApNumber, DefaultNumber; one section per entry named by its number
// (FName "<caption>|<n>", DName, Name, Path, Office, Format, ApName); a target section named by
// DName (FilePath, File Format, File, ImageType, Resolution, ScanSize, Brightness, Contrast,
// Single); [BtnNo] "1".."7" = entry last chosen; [Scrv] Find; [Fax]; [copy] and nine
// "copy<layout><style>" sections; [Name] UserName.
//
// Every operation that writes more than one key reads and writes its own copy of the file under
// the ini's writers' lock and renames the copy over at the end (platform/profile.h): a reader
// sees the old list or the new one, and operations of several processes follow one another
// whole, none losing another's change. Values are kept in the ANSI code page, as every value
// of the file (the forms refuse a name that has no form there).
//
// Every operation that changes the list is whole or refused: true when the ini holds the
// change (or needed none); false, with the ini byte for byte as it was and the last error
// saying why, when the disk is full (ERROR_DISK_FULL), a file-size limit is reached
// (ERROR_FILE_TOO_LARGE) or another write fails, when another process holds the ini's lock
// past its time limit (ERROR_TIMEOUT), or when another process changed the list under the
// caller (kListChanged).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/base.h"

namespace mervo {

// The last error of a change refused because the list is no longer as the caller showed it:
// the row holds another entry, or the list filled up meanwhile.
inline constexpr DWORD kListChanged = ERROR_NOT_FOUND;

// At most 16 entries: the editor adds while fewer than 15, the document application may make
// one more.
inline constexpr int kMaxAppEntries = 16;
inline constexpr int kMaxAddedAppEntries = 15;

// The document application's registration and program file.
inline constexpr const char* kDocumentAppKey = "Software\\Kestrane\\Scrivane";
inline constexpr const char* kDocumentAppCaption = "Scrivane";

struct AppEntry {
  std::string caption;  // FName before the bar (the whole FName when it holds none)
  std::string dName;
  std::string name;
  std::string path;
  int office = -1;
  int format = -1;
  std::string apName;
};

// A target section's settings.
struct TargetSettings {
  std::string filePath;
  int fileFormat = 0;
  int file = 0;
  int imageType = 0;
  int resolution = 2;
  int scanSize = 0;
  int brightness = 0;
  int contrast = 0;
  int single = 0;
};

// What the defaults take from the shell: the texts kScanToFile (entry 0's Name) and
// kApplicationTitle (the product name) in the ANSI code page, and whether the system is of the NT
// family.
struct AppListSetup {
  std::string toFileName;
  std::string productName;
  bool ntFamily = true;
};

// The caption of an FName: the text before the first bar, or the whole text.
std::string CaptionOf(const std::string& fname);
// ApNumber, clamped to 0..16; 3 when missing.
int ReadApNumber(const std::string& ini);
// DefaultNumber, clamped to 0..ApNumber; 3 when missing.
int ReadDefaultNumber(const std::string& ini);
AppEntry ReadAppEntry(const std::string& ini, int n);
// The target section `dName` with the readers' defaults (ImageType 2 for "Acrobat").
TargetSettings ReadTargetSettings(const std::string& ini, const std::string& dName);

// Writes the default list and settings (the file is not cleared first).
bool BuildDefaultAppList(const std::string& ini, const AppListSetup& setup);
// A fresh file with the defaults and [Name] UserName, renamed over the old one.
bool RebuildAppList(const std::string& ini, const AppListSetup& setup, const std::string& userName);
// Inserts the document application as entry 3 when it is registered (Find 0), else Find 1;
// nothing when Find is 0 already.
bool RegisterDocumentApp(const std::string& ini);
// The start-up's fresh list for another user: RebuildAppList when UserName is not `userName`,
// decided under the lock (a list of this user's is left as it is).
bool RebuildOtherUsersAppList(const std::string& ini, const AppListSetup& setup,
                              const std::string& userName);

// An LCD name the list cannot take as its target section: one holding "|" (the entry's list
// text would lose its picture number), one of the nine copy sections (copy10 .. copy42, whose
// scan keys it would share) or an entry's section number 0 to 15 (moved and removed whole
// when entries are deleted). Compared case-insensitively, as section names are.
bool IsReservedLcdName(const std::string& caption);

// Writes entry `n` (its section rewritten whole) and its target section; with `caption`, only
// while entry n's caption is still that one (kListChanged otherwise: another process deleted
// or moved entries since the form showed it).
bool WriteAppEntry(const std::string& ini, int n, const AppEntry& entry,
                   const TargetSettings& target,
                   const std::optional<std::string>& caption = std::nullopt);
// Appends an entry; its number, or -1 when refused (kListChanged: the list already holds 15
// entries).
int AddAppEntry(const std::string& ini, const AppEntry& entry, const TargetSettings& target);
// Whether the editor may delete row `row`: a user entry (from DefaultNumber on, never 0 to 2).
bool CanDeleteAppEntry(const std::string& ini, int row);
// Deletes entry `i` (3 <= i < ApNumber); later entries move down with all their keys, the
// section left beyond the list is removed and BtnNo "4".."6" follow. False when refused:
// kListChanged when entry i may not be deleted, or with `caption` when entry i's caption is no
// longer that one (another process changed the list since the row was shown).
bool DeleteAppEntry(const std::string& ini, int i,
                    const std::optional<std::string>& caption = std::nullopt);
// The rebuild: fresh defaults (and the document application), with the saved settings of
// entries 0 and 1 by position and of the others by program file, the user's entries whose
// program still exists appended, and Fax, copy, BtnNo and UserName carried over.
bool UpdateAppList(const std::string& ini, const AppListSetup& setup, const std::string& userName);

}  // namespace mervo
