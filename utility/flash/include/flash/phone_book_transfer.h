// Moving the phone book between the form's entries and the device or an .epf file.
//
// Download (device or file):
//   a file is read and checked whole (CheckPhoneBookPackage) before anything is cleared; a
//   refused file changes nothing and asks for message 61095;
//   the entries are cleared; the flash information must name a fax phone book (byte 1 0x1F),
//   its write size is kept for the upload (also for a file);
//   from the device, area 1 is read into a zeroed buffer of at least 32768 bytes and only the
//   bytes read are parsed; an area smaller than the phone book (0x4136 bytes) fills what it
//   holds but allows no upload and asks for message 61095;
//   Upload and Export may be enabled once the one-touch block was read from a whole image.
// Upload: the entries become an image, the image a package, the package goes through the flash
// upload (messages 61093 / 61094).
// Export: the package (texts, not device codes) goes to a temporary file beside the target,
// which is then renamed into place; a failure keeps the old file and asks for message 61094.
#pragma once

#include <string>

#include "flash/character_table.h"
#include "flash/flash_upload.h"
#include "flash/phone_book.h"

namespace flash {

struct DownloadResult {
  int message = 0;   // 0, or the text to show (kTextDownloadFailed)
  bool fax = false;  // the flash information named a fax phone book
  ImageReading reading;
  bool uploadAllowed = false;  // Upload and Export may be enabled
  DWORD writeSize = 0;         // the device's write size, kept for the upload
};

// From the device; `file` null. From an .epf file: `file` names it (a host or Windows path).
DownloadResult DownloadPhoneBook(const FlashEngineCalls& engine, const CharacterTable& table,
                                 PhoneBook& book, const std::string* file = nullptr);

// To the device with the kept write size; answers kTextUploadDone or kTextUploadFailed.
int UploadPhoneBook(const FlashEngineCalls& engine, const CharacterTable& table, PhoneBook& book,
                    DWORD writeSize, const UploadHooks& hooks = {});

// The export file's name for a chosen name: ".epf" appended unless it already ends so (the
// comparison is case-sensitive).
std::string EpfFileName(const std::string& chosen);
// Writes the export file at `path` (a host or Windows path), replacing a file there once the new
// one is whole and flushed; 0, or kTextUploadFailed with the file as it was and, where writing
// it failed, the thread's last error saying why (a full disk, a file-size limit).
int ExportPhoneBook(const std::string& path, const CharacterTable& table, PhoneBook& book);

}  // namespace flash
