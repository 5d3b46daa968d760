// Download, upload, export and import of the phone book (see flash/phone_book_transfer.h).
#include "flash/phone_book_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "flash/fpex_package.h"
#include "exact_io.h"
#include "platform/last_error.h"
#include "platform/root.h"
#include "platform/writer_temp.h"
#include "win/base.h"

namespace flash {
namespace {

// Reads a whole regular file of at most `limit` bytes; false when it cannot or is longer.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::vector<BYTE>* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<unsigned long long>(st.st_size) <= limit;
  if (ok) {
    bytes->assign(static_cast<std::size_t>(st.st_size), 0);
    ok = ReadExact(fd, bytes->data(), bytes->size());
  }
  ::close(fd);
  return ok;
}

DownloadResult Download(const FlashEngineCalls& engine, const CharacterTable& table,
                        PhoneBook& book, const std::string* file) {
  DownloadResult result;
  std::vector<BYTE> package;
  if (file != nullptr) {
    // Checked before anything is cleared: a refused file leaves the entries as they were.
    if (!ReadSmallFile(platform::HostPath(*file), kPhoneBookPackageSize + 1, &package) ||
        !CheckPhoneBookPackage(package.data(), package.size())) {
      result.message = kTextDownloadFailed;
      return result;
    }
  }
  book.Clear();

  FlashRamInfo info;
  if (!ReadFlashInformation(engine, &info) || info.Flags != kFaxFlashFlags) return result;
  result.fax = true;
  result.writeSize = info.Area2Size;

  if (file != nullptr) {
    result.reading = book.LoadImage(package.data() + kFpexHeaderSize, kPhoneBookImageSize,
                                    ImageForm::File, table);
  } else {
    const DWORD area = info.Area1Size;
    if (area > kMaxFlashArea || engine.ReadFlashRAMData == nullptr) return result;
    // Never smaller than the image: a short area leaves zeros, and only what was read is parsed.
    const std::size_t capacity = std::max<std::size_t>(area, kPhoneBookImageSize);
    std::unique_ptr<BYTE[]> image(new (std::nothrow) BYTE[capacity]());
    if (!image) return result;
    if (engine.ReadFlashRAMData(image.get(), area, kPhoneBookArea) != TRUE) return result;
    result.reading = book.LoadImage(image.get(), area, ImageForm::Device, table);
    if (!result.reading.complete) result.message = kTextDownloadFailed;
  }
  result.uploadAllowed = result.reading.oneTouch && result.reading.complete;
  return result;
}

// Writes all of `bytes` to a writer's temporary beside `path` (a host path) and renames it over
// `path` once flushed (platform/writer_temp.h); what killed writers of the file left goes
// first. False with the thread's last error the first failing step's reason (a full disk, a
// file-size limit), `path` then as it was.
bool ReplaceFile(const std::string& path, const BYTE* bytes, std::size_t length) {
  platform::RemoveDeadWriterTempsOf(path);
  platform::WriterTemp temp;
  if (!temp.Create(path)) {
    SetLastError(platform::WriteErrorFromErrno(errno, path));
    return false;
  }
  errno = 0;
  if (!WriteExact(temp.Descriptor(), bytes, length) || !temp.Replace(path) || !temp.Close()) {
    SetLastError(platform::WriteErrorFromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace

DownloadResult DownloadPhoneBook(const FlashEngineCalls& engine, const CharacterTable& table,
                                 PhoneBook& book, const std::string* file) {
  try {
    return Download(engine, table, book, file);
  } catch (const std::exception&) {
    DownloadResult failed;
    failed.message = kTextDownloadFailed;
    return failed;
  }
}

int UploadPhoneBook(const FlashEngineCalls& engine, const CharacterTable& table, PhoneBook& book,
                    DWORD writeSize, const UploadHooks& hooks) {
  try {
    const std::vector<BYTE> image = book.MakeImage(ImageForm::Device, table);
    DWORD size = 0;
    const std::unique_ptr<BYTE, void (*)(BYTE*)> package(
        BuildFpexPackage(kLoadAddressSection, kPhoneBookAddress, kPhoneBookPayload, image.data(),
                         kPhoneBookImageSize, &size),
        FreeFpexPackage);
    return UploadFlashPackage(engine, package.get(), size, writeSize, hooks);
  } catch (const std::exception&) {
    return kTextUploadFailed;
  }
}

std::string EpfFileName(const std::string& chosen) {
  static constexpr std::string_view kExtension = ".epf";
  if (chosen.size() >= kExtension.size() &&
      chosen.compare(chosen.size() - kExtension.size(), kExtension.size(), kExtension) == 0) {
    return chosen;
  }
  return chosen + std::string(kExtension);
}

int ExportPhoneBook(const std::string& path, const CharacterTable& table, PhoneBook& book) {
  try {
    const std::vector<BYTE> image = book.MakeImage(ImageForm::File, table);
    DWORD size = 0;
    BYTE* package = BuildFpexPackage(kLoadAddressSection, kPhoneBookAddress, kPhoneBookPayload,
                                     image.data(), kPhoneBookImageSize, &size);
    if (package == nullptr) return kTextUploadFailed;
    const bool ok = ReplaceFile(platform::HostPath(path), package, size);
    FreeFpexPackage(package);
    return ok ? 0 : kTextUploadFailed;
  } catch (const std::exception&) {
    return kTextUploadFailed;
  }
}

}  // namespace flash
