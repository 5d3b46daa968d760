/*
 * Tests the registry calls against hive files kept under the fixture's root folder, one file per
 * root key, from HivePath. The tests cover opening and creating keys, reading and writing values,
 * case-insensitive names, ANSI and wide conversion, access rights, and a read-only machine hive.
 * They also cover sharing a hive between processes, size limits, recovery of damaged hives, depth
 * limits and file ownership checks. Run values are mirrored as XDG autostart entries. Each test
 * works only through the public calls and then checks the files they leave behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/alarm.h"
#include "testsupport/fresh_root.h"
#include "testsupport/run_program.h"
#include "testsupport/skipped_part.h"
#include "testsupport/size_limit.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/registry.h"

namespace {

// Key path used by most tests; it has three parts, so creating it also makes its two parents.
const char kTwain[] = "Software\\Pellomar\\TWAIN";

// Fixture with small helpers. Create and GetSz report failure without aborting, so one test can
// check many cases in sequence.
class RegistryTest : public FreshRoot {
 protected:
  // The read-only switch for the machine hive is reset here, so a test that fails while it is set
  // does not leave it set for the tests that follow.
  void TearDown() override {
    platform::SetMachineHiveReadOnly(false);
    FreshRoot::TearDown();
  }

  // Uses EXPECT rather than ASSERT, so a failure is recorded and nullptr comes back. Callers that
  // go on to use the key should check it.
  HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS)
        << path;
    return k;
  }
  // The length passed includes the terminating NUL. For example, "c:\temp\" is sent as 9 bytes.
  static LONG SetSz(HKEY k, const char* name, const char* text) {
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1));
  }
  // On failure this returns the error code in angle brackets, for example "<2>" for
  // ERROR_FILE_NOT_FOUND. Tests can therefore compare success and failure as plain strings. The
  // buffer is zeroed, so a value stored without a terminator still reads as a C string.
  static std::string GetSz(HKEY k, const char* name) {
    char buf[512] = {};
    DWORD size = sizeof buf;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (rc != ERROR_SUCCESS) return "<" + std::to_string(rc) + ">";
    return buf;
  }
  // A hive named "HKLM" maps to root_/registry/HKLM.reg, the file the tests inspect directly.
  std::string HivePath(const char* hive) const { return root_ + "/registry/" + hive + ".reg"; }
};

TEST_F(RegistryTest, KeysOpenCreateAndClose) {
  // The handle is preset to a non-null value, so the next check proves that a failed open writes
  // nullptr.
  HKEY k = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTwain, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);

  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTwain, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetSz(k, "DLLPATH", "c:\\windows\\twain_32\\marlo.dll"), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // Closing the same handle twice must fail: a closed handle stays invalid.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);

  // Paths compare without case; the parents exist; a trailing backslash is fine.
  for (const char* path : {"software\\pellomar\\twain", "SOFTWARE\\PELLOMAR\\TWAIN\\", "Software",
                           "Software\\Pellomar"}) {
    HKEY o = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &o), ERROR_SUCCESS) << path;
    RegCloseKey(o);
  }
  // The wide call uses a different case than the one used at creation, so it must report an
  // existing key rather than create a second one.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\pellomar\\twain", 0, nullptr, 0,
                            KEY_READ, nullptr, &k, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(GetSz(k, "dllpath"), "c:\\windows\\twain_32\\marlo.dll");

  // A sub-key relative to an open key, and the key itself through an empty path.
  HKEY sub = Create(k, "Sub");
  HKEY self = nullptr;
  // An empty path opens the same key again. This is a separate handle that needs its own close.
  ASSERT_EQ(RegOpenKeyExA(k, "", 0, KEY_READ, &self), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(self, "DLLPATH"), "c:\\windows\\twain_32\\marlo.dll");
  HKEY viaFull = nullptr;
  // The sub-key made through the relative handle is reachable by its full path, in another case.
  EXPECT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN\\SUB", 0, KEY_READ, &viaFull),
      ERROR_SUCCESS);
  for (HKEY h : {k, sub, self, viaFull}) EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);

  // The hives are separate.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kTwain, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

// Each bad case is tried with both open and create, and each must fail with the same code.
TEST_F(RegistryTest, BadHandlesAndPaths) {
  // The handle is closed right away, so stale holds a handle that was valid and no longer is.
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Kestrane\\Scrivane");
  HKEY stale = k;
  RegCloseKey(k);
  // Among these cases, HKEY_CLASSES_ROOT is refused as a handle. A path with a leading backslash,
  // or with an empty part between two backslashes, is a bad path name. A single part of 256
  // characters is an invalid parameter.
  struct Case {
    HKEY key;
    std::string path;
    LONG rc;
  } cases[] = {
      {stale, "x", ERROR_INVALID_HANDLE},
      {nullptr, "x", ERROR_INVALID_HANDLE},
      {HKEY_CLASSES_ROOT, "x", ERROR_INVALID_HANDLE},
      {HKEY_CURRENT_USER, "\\Software", ERROR_BAD_PATHNAME},
      {HKEY_CURRENT_USER, "Software\\\\Kestrane", ERROR_BAD_PATHNAME},
      {HKEY_CURRENT_USER, "Software\\" + std::string(256, 'k'), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Preset to a non-null value, so the check after the failed open proves the output was
    // cleared.
    HKEY out = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(c.key, c.path.c_str(), 0, KEY_READ, &out), c.rc) << c.path;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(RegCreateKeyExA(c.key, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                              nullptr),
              c.rc)
        << c.path;
  }
  // Null output pointers are refused up front, before any key is created or opened.
  EXPECT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, "ok", 0, nullptr, 0, KEY_READ, nullptr, nullptr, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(stale, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetSz(stale, "x", "y"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteValueA(stale, "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined: a no-op
}

// Checks the size rules of the query call for every value type in both ANSI and wide form. A null
// buffer reports the size only. A buffer one byte short gets ERROR_MORE_DATA together with the
// needed size and the type. An exact buffer gets the bytes with nothing written past them.
TEST_F(RegistryTest, QuerySizeProtocol) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, kTwain);
  const DWORD dword = 0x12345678;
  const BYTE binary[] = {0, 1, 2, 0xff, 0};
  ASSERT_EQ(SetSz(k, "SAVEPATH", "c:\\temp\\"), ERROR_SUCCESS);
  // The length of 4 includes the NUL after "%X%", so the stored size matches the expected ANSI
  // bytes.
  ASSERT_EQ(RegSetValueExA(k, "DSLOC", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%X%"), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "DEBUGLEVEL", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "Blob", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
  // A zero-length value with a null data pointer is accepted, unlike the case later where a null
  // pointer comes with a nonzero length.
  ASSERT_EQ(RegSetValueExA(k, "Nothing", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

  struct Case {
    const char* name;
    bool wide;
    DWORD type;
    std::string bytes;  // what a big enough buffer receives
  } cases[] = {
      {"SAVEPATH", false, REG_SZ, std::string("c:\\temp\\\0", 9)},
      {"SAVEPATH", true, REG_SZ, std::string("c\0:\0\\\0t\0e\0m\0p\0\\\0\0\0", 18)},
      {"DSLOC", false, REG_EXPAND_SZ, std::string("%X%\0", 4)},
      {"DSLOC", true, REG_EXPAND_SZ, std::string("%\0X\0%\0\0\0", 8)},
      {"DEBUGLEVEL", false, REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {"DEBUGLEVEL", true, REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {"Blob", false, REG_BINARY, std::string(reinterpret_cast<const char*>(binary), 5)},
      {"Nothing", true, REG_BINARY, std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.wide ? " W" : " A"));
    // Names here are plain ASCII, so widening each char is enough to build the UTF-16 name.
    std::u16string wname(c.name, c.name + std::strlen(c.name));
    auto query = [&](DWORD* type, BYTE* data, DWORD* size) {
      return c.wide ? RegQueryValueExW(k, wname.c_str(), nullptr, type, data, size)
                    : RegQueryValueExA(k, c.name, nullptr, type, data, size);
    };
    const DWORD need = static_cast<DWORD>(c.bytes.size());
    DWORD type = 0, size = 0;
    EXPECT_EQ(query(&type, nullptr, &size), ERROR_SUCCESS);  // size only
    EXPECT_EQ(size, need);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(query(nullptr, nullptr, nullptr), ERROR_SUCCESS);  // existence only

    // Eight extra bytes filled with 0xcc act as a sentinel, so any write past the data length is
    // caught below.
    std::vector<BYTE> buf(need + 8, 0xcc);
    // Skipped for the empty "Nothing" value, where need is 0 and a buffer one byte short cannot
    // exist.
    if (need > 0) {
      size = need - 1;
      type = 0;
      EXPECT_EQ(query(&type, buf.data(), &size), ERROR_MORE_DATA);
      EXPECT_EQ(size, need);
      EXPECT_EQ(type, c.type);
    }
    size = need;
    EXPECT_EQ(query(&type, buf.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, need);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + need), c.bytes);
    EXPECT_EQ(buf[need], 0xcc);  // nothing written past the data
  }
  DWORD size = 16;
  BYTE buf[16];
  // A missing name fails even when a buffer is supplied.
  EXPECT_EQ(RegQueryValueExA(k, "Missing", nullptr, nullptr, buf, &size), ERROR_FILE_NOT_FOUND);
  DWORD reserved = 0;
  // A non-null reserved pointer and a data buffer without a size pointer are both refused.
  EXPECT_EQ(RegQueryValueExA(k, "SAVEPATH", &reserved, nullptr, buf, &size),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(k, "SAVEPATH", nullptr, nullptr, buf, nullptr),
            ERROR_INVALID_PARAMETER);
  // A null data pointer with a nonzero length is refused, not treated as zero bytes.
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  RegCloseKey(k);
}

TEST_F(RegistryTest, AnsiCallsConvertThroughTheCodePage) {
  // The expected bytes below assume code page 1252. Under any other ANSI code page the test stops
  // here.
  ASSERT_EQ(GetACP(), 1252u);
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\RQ7XXX");
  // "Café €" stored wide reads back in code page 1252 (é = E9, € = 80).
  const char16_t wide[] = u"Caf\u00e9 \u20ac";
  ASSERT_EQ(RegSetValueExW(k, u"Program Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide),
                           sizeof wide),
            ERROR_SUCCESS);
  // The wide value is 7 UTF-16 units (14 bytes). In code page 1252 it becomes 6 single bytes plus
  // a NUL, so the ANSI size is 7.
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExA(k, "Program Path", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 7u);
  char narrow[16] = {};
  size = sizeof narrow;
  // Read with the name in lower case, which also checks that names compare without case across the
  // ANSI and wide calls.
  ASSERT_EQ(
      RegQueryValueExA(k, "program path", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(std::string(narrow, size), std::string("Caf\xe9 \x80\0", 7));

  // And the other way: an ANSI name and string read wide.
  ASSERT_EQ(SetSz(k, "ICC Profile\xe9", "\xe9t\xe9"), ERROR_SUCCESS);
  char16_t back[8] = {};
  size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(k, u"ICC PROFILE\u00c9", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(back), &size),
            ERROR_SUCCESS);
  // Three characters plus the terminator is 4 UTF-16 units, or 8 bytes.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::u16string(back), u"\u00e9t\u00e9");
  RegCloseKey(k);
}

TEST_F(RegistryTest, ValueNamesDefaultValueAndDelete) {
  HKEY app = Create(HKEY_LOCAL_MACHINE,
                    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\mspaint.exe");
  // The key's default value: a null and an empty name are the same.
  EXPECT_EQ(GetSz(app, nullptr), "<2>");
  ASSERT_EQ(SetSz(app, nullptr, "c:\\windows\\mspaint.exe"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(app, ""), "c:\\windows\\mspaint.exe");
  ASSERT_EQ(SetSz(app, "", "c:\\other.exe"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(app, nullptr), "c:\\other.exe");

  // Setting a name in another case replaces the value.
  ASSERT_EQ(SetSz(app, "Path", "one"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(app, "PATH", "two"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(app, "path"), "two");
  // Writing the same name with another type replaces both the type and the data, as the DWORD read
  // below shows.
  DWORD d = 7;
  ASSERT_EQ(RegSetValueExA(app, "path", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4),
            ERROR_SUCCESS);
  DWORD type = 0, got = 0, size = 4;
  ASSERT_EQ(RegQueryValueExA(app, "Path", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, 7u);

  EXPECT_EQ(RegDeleteValueA(app, "PATH"), ERROR_SUCCESS);
  // The second delete finds nothing, so deleting is not idempotent in its return code.
  EXPECT_EQ(RegDeleteValueA(app, "PATH"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetSz(app, "Path"), "<2>");
  // A null name deletes the default value, just as a null name reads it.
  EXPECT_EQ(RegDeleteValueW(app, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(app, ""), "<2>");

  // A string stored without its terminator gets one when the buffer has room.
  ASSERT_EQ(RegSetValueExA(app, "bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3),
            ERROR_SUCCESS);
  // Filled with 'x', so the NUL that STREQ relies on must come from the query and not from the
  // buffer.
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(app, "bare", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_SUCCESS);
  // The reported size stays at the 3 stored bytes, even though a terminator is written after them.
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(buf, "abc");
  RegCloseKey(app);
}

// Rights are checked per handle. A KEY_READ handle cannot write or delete, and a KEY_SET_VALUE
// handle can write but cannot query. A change made through one handle is visible through the other
// at once.
TEST_F(RegistryTest, HandleAccessIsChecked) {
  HKEY setup = Create(HKEY_CURRENT_USER, "Software\\Kestrane\\Scrivane");
  ASSERT_EQ(SetSz(setup, "Folder", "c:\\docs"), ERROR_SUCCESS);
  RegCloseKey(setup);

  HKEY reader = nullptr, writer = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestrane\\Scrivane", 0, KEY_READ, &reader),
            ERROR_SUCCESS);
  EXPECT_EQ(GetSz(reader, "Folder"), "c:\\docs");
  EXPECT_EQ(SetSz(reader, "Folder", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(reader, "Folder"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestrane\\Scrivane", 0, KEY_SET_VALUE, &writer),
      ERROR_SUCCESS);
  EXPECT_EQ(SetSz(writer, "Folder", "c:\\new"), ERROR_SUCCESS);
  // "<5>" is ERROR_ACCESS_DENIED, because the handle was opened without the query right.
  EXPECT_EQ(GetSz(writer, "Folder"), "<5>");  // no query right
  EXPECT_EQ(GetSz(reader, "Folder"), "c:\\new");
  RegCloseKey(reader);
  RegCloseKey(writer);
}

// With the machine hive read-only, any request for write rights is refused at open time. A read
// handle still cannot set values, and the user's hive is unaffected. Clearing the switch restores
// writing.
TEST_F(RegistryTest, ReadOnlyMachineHive) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, kTwain);
  ASSERT_EQ(SetSz(k, "DLLPATH", "c:\\marlo.dll"), ERROR_SUCCESS);
  RegCloseKey(k);
  // Set only after the value exists, because writes to the machine hive are refused from here on.
  platform::SetMachineHiveReadOnly(true);

  struct Case {
    const char* what;
    REGSAM access;
    bool create;
    const char* path;
    LONG rc;
  } cases[] = {
      {"open for reading", KEY_READ, false, kTwain, ERROR_SUCCESS},
      {"open for writing", KEY_WRITE, false, kTwain, ERROR_ACCESS_DENIED},
      {"open for everything", KEY_ALL_ACCESS, false, kTwain, ERROR_ACCESS_DENIED},
      {"open to set values", KEY_QUERY_VALUE | KEY_SET_VALUE, false, kTwain, ERROR_ACCESS_DENIED},
      {"create existing for reading", KEY_READ, true, kTwain, ERROR_SUCCESS},
      {"create existing for writing", KEY_ALL_ACCESS, true, kTwain, ERROR_ACCESS_DENIED},
      {"create new for reading", KEY_READ, true, "Software\\RQ7XXX", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    HKEY out = nullptr;
    LONG rc = c.create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, c.path, 0, nullptr, 0, c.access,
                                         nullptr, &out, nullptr)
                       : RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.path, 0, c.access, &out);
    EXPECT_EQ(rc, c.rc) << c.what;
    if (rc == ERROR_SUCCESS) {
      EXPECT_EQ(GetSz(out, "DLLPATH"), "c:\\marlo.dll") << c.what;
      EXPECT_EQ(SetSz(out, "TESTNTFS", "OK"), ERROR_ACCESS_DENIED) << c.what;
      RegCloseKey(out);
    }
  }
  // The predefined machine handle itself is refused for writes as well.
  EXPECT_EQ(SetSz(HKEY_LOCAL_MACHINE, "x", "y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "x"), ERROR_ACCESS_DENIED);
  // Confirms the refused create above left no key behind.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\RQ7XXX", 0, KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);

  // The user's hive stays writable.
  HKEY user = Create(HKEY_CURRENT_USER, kTwain);
  EXPECT_EQ(SetSz(user, "TESTNTFS", "OK"), ERROR_SUCCESS);
  RegCloseKey(user);

  platform::SetMachineHiveReadOnly(false);
  k = Create(HKEY_LOCAL_MACHINE, kTwain);
  EXPECT_EQ(SetSz(k, "TESTNTFS", "OK"), ERROR_SUCCESS);
  RegCloseKey(k);
}

// A hive file is made owner-only (0600) inside an owner-only folder (0700), and only when
// something is written to it. Writes from several processes to one hive are merged, not lost.
TEST_F(RegistryTest, FilesArePrivateAndSharedBetweenProcesses) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, kTwain);
  ASSERT_EQ(SetSz(k, "DLLPATH", "c:\\first.dll"), ERROR_SUCCESS);
  struct stat st {};
  // The value set just above is what creates the HKLM file.
  ASSERT_EQ(stat(HivePath("HKLM").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((root_ + "/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(stat(HivePath("HKCU").c_str(), &st), 0);  // nothing written there

  // Two processes add values to the same key at once while this one watches:
  // every change of both survives, and this process sees them without reopening.
  constexpr int kEach = 40;
  std::vector<pid_t> kids;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    // In the child, each failing step exits with its own code (1 for open, 2 for a value, 3 for
    // DLLPATH). A nonzero status then tells which step failed. _exit skips the test framework's
    // exit handling inside the forked copy.
    if (pid == 0) {
      HKEY c = nullptr;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTwain, 0, KEY_ALL_ACCESS, &c) != ERROR_SUCCESS)
        _exit(1);
      for (int i = 0; i < kEach; ++i) {
        std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
        DWORD v = static_cast<DWORD>(i);
        if (RegSetValueExA(c, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) !=
            ERROR_SUCCESS)
          _exit(2);
      }
      // Only the first child changes DLLPATH. The parent still holds the handle it opened before
      // forking and must see the new text through it.
      if (p == 0 && SetSz(c, "DLLPATH", "c:\\second.dll") != ERROR_SUCCESS) _exit(3);
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(GetSz(k, "DLLPATH"), "c:\\second.dll");
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kEach; ++i) {
      // Read with a lower-case "p", so the check also covers case-insensitive lookup of names
      // written by another process.
      std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      DWORD v = 0xffff, size = 4;
      ASSERT_EQ(
          RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
          ERROR_SUCCESS)
          << name;
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  }
  RegCloseKey(k);

  // A fresh root is a fresh registry.
  platform::SetRoot(scratch_ + "/other");
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTwain, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

// A hive that would grow past a file-size limit is refused with its reason (223, as every
// writer says it), the hive as it was, and no temporary is left beside it. Run in a child whose
// limit does not reach the test's other files.
TEST_F(RegistryTest, AWritePastAFileSizeLimitSaysWhy) {
  HKEY k = Create(HKEY_CURRENT_USER, kTwain);
  ASSERT_EQ(SetSz(k, "DLLPATH", "c:\\first.dll"), ERROR_SUCCESS);
  RegCloseKey(k);
  const auto before = std::filesystem::file_size(HivePath("HKCU"));
  const int answer = RunUnderFileSizeLimit(rlim_t(before + 100), [] {
    HKEY c = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kTwain, 0, KEY_ALL_ACCESS, &c) != ERROR_SUCCESS)
      return 251;
    const std::string big(4000, 'x');
    const LONG rc = SetSz(c, "Big", big.c_str());
    return rc == ERROR_FILE_TOO_LARGE ? 0 : rc == ERROR_WRITE_FAULT ? 252 : 253;
  });
  EXPECT_EQ(answer, 0);  // 252: a write fault in place of the size limit
  // The refused write must leave the hive at exactly its earlier size.
  EXPECT_EQ(std::filesystem::file_size(HivePath("HKCU")), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_ + "/registry"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the hive and its lock file may remain; any leftover temporary file would appear in this
  // sorted list.
  EXPECT_EQ(names, (std::vector<std::string>{"HKCU.lock", "HKCU.reg"}));
}

// Each damaged hive must open, keep its readable values and accept a new write. The damaged text
// must be kept as HKLM.reg.corrupt.N, with N counting up from 1. A file that cannot be read at all
// must be left untouched.
TEST_F(RegistryTest, DamagedHiveKeepsWhatReadsAndEveryDamagedCopy) {
  std::filesystem::create_directories(root_ + "/registry");
  auto put = [&](const std::string& text) {
    std::ofstream f(HivePath("HKLM"), std::ios::binary | std::ios::trunc);
    f << text;
  };
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // "one" = REG_SZ "1", "two" = "2"; each damaged file breaks one line between them.
  const std::string damaged[] = {
      "MFP-REGISTRY 1\r\nK =Software\r\nV =one 1 310000\r\nV =bad 1 3\r\nV =two 1 320000",
      std::string("MFP-REGISTRY 1\nK =Software\nV =one 1 310000\nV =n\0l 1 00\nV =two 1 320000\n",
                  71),
      "MFP-REGISTRY 1\nK =Software\nV =one 1 310000\nV =ONE 1 330000\nV =two 1 320000\n",
  };
  int copies = 0;
  for (const std::string& text : damaged) {
    SCOPED_TRACE(copies);
    put(text);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(k, "one"), "1");
    EXPECT_EQ(GetSz(k, "two"), "2");
    EXPECT_EQ(SetSz(k, "new", "fresh"), ERROR_SUCCESS);
    RegCloseKey(k);
    ++copies;
    // Every damaged file is kept, numbered; the hive holds all that was readable.
    EXPECT_EQ(slurp(HivePath("HKLM") + ".corrupt." + std::to_string(copies)), text);
    std::string now = slurp(HivePath("HKLM"));
    EXPECT_NE(now.find("V =one 1 310000\n"), std::string::npos) << now;
    EXPECT_NE(now.find("V =two 1 320000\n"), std::string::npos) << now;
    EXPECT_NE(now.find("V =new "), std::string::npos) << now;
  }
  // Three damaged files make three copies; a fourth would mean a copy was made when none was
  // needed.
  EXPECT_FALSE(std::filesystem::exists(HivePath("HKLM") + ".corrupt.4"));

  // A file that cannot be read at all (over the size limit, a FIFO) is never written over.
  put("MFP-REGISTRY 1\nK =Software\nV =x 3 " + std::string(65u << 20, 'A') + "\n");
  HKEY k = nullptr;
  // The unreadable hive counts as empty for reading, but creating a key in it is refused with
  // ERROR_REGISTRY_CORRUPT so it is never overwritten.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_GT(std::filesystem::file_size(HivePath("HKLM")), 65u << 20);
  std::filesystem::remove(HivePath("HKLM"));
  // A FIFO in place of the hive; opening it for reading could block until a writer appears.
  ASSERT_EQ(::mkfifo(HivePath("HKLM").c_str(), 0600), 0);
  // Arms a 20-second alarm so that a blocked open ends the test program instead of hanging it.
  // CancelAlarm below disarms it once both calls return.
  AlarmAfter(20, "a hive file that is a FIFO");  // a reader stuck in open ends the test program
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr),
            ERROR_REGISTRY_CORRUPT);
  CancelAlarm();
}

// A key path of `depth` parts, each `part`.
std::string DeepPath(const std::string& part, std::size_t depth) {
  std::string path = part;
  for (std::size_t i = 1; i < depth; ++i) (path += '\\') += part;
  return path;
}

// The registry stops keys at 512 levels. A hive line 16,384 levels deep (32 KB) is refused, and
// the hive costs the process that reads it about what its lines cost, a key at the limit with
// the longest path too (kept whole for each of its 512 parents, it would cost over 30 MB): the hive
// is read in a child, which reports its peak resident size before and after, and the time on
// the platform clock.
TEST_F(RegistryTest, KeysDeeperThanTheLimitAreRefusedCheaply) {
  std::filesystem::create_directories(root_ + "/registry");
  // 16384 one-letter parts plus 16383 backslashes make 32767 characters. Likewise, 512 parts of 63
  // characters plus 511 backslashes make 32256 + 511 = 32767.
  const std::string hostile = DeepPath("a", 16384);
  const std::string atLimit = DeepPath(std::string(63, 'b'), 512);
  ASSERT_EQ(atLimit.size(), 32767u);
  ASSERT_EQ(hostile.size(), 32767u);
  {
    std::ofstream f(HivePath("HKCU"), std::ios::binary | std::ios::trunc);
    // Besides the two long keys, the last key is built one level past the limit, 513 levels deep.
    f << "MFP-REGISTRY 1\nK =Software\nV =kept 1 6B0000\n"
      << "K =" << hostile << "\nV =x 1 6100\n"
      << "K =" << atLimit << "\nV =y 1 6200\n"
      << "K =" << DeepPath("c", 513) << "\nV =z 1 6300\n";
  }
  // Copied raw through the pipe from the forked child. Parent and child run the same binary, so
  // the layout matches.
  struct Measured {
    long peakBeforeKb, peakAfterKb;
    std::uint64_t ms;
    LONG opened;
  } measured{};
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child measures its peak resident size before and after the first open, which reads the
  // hive. The parent's earlier memory use therefore does not enter the figure. getrusage reports
  // ru_maxrss in kilobytes on Linux.
  if (child == 0) {
    Measured m{};
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    m.peakBeforeKb = usage.ru_maxrss;
    const std::uint64_t start = platform::NowMs();
    HKEY k = nullptr;
    m.opened = RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k);
    m.ms = platform::NowMs() - start;
    ::getrusage(RUSAGE_SELF, &usage);
    m.peakAfterKb = usage.ru_maxrss;
    ::_exit(::write(pipeEnds[1], &m, sizeof m) == sizeof m ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  // A single read of the whole struct. A short read, for example when the child died before
  // writing, leaves reported false.
  const bool reported = ::read(pipeEnds[0], &measured, sizeof measured) == sizeof measured;
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(reported);
  EXPECT_EQ(measured.opened, ERROR_SUCCESS);
  const long grownKb = measured.peakAfterKb - measured.peakBeforeKb;
  std::printf("reading the hive: %" PRIu64 " ms on the platform clock, peak RSS +%ld KB\n",
              measured.ms, grownKb);
  RecordProperty("read_ms", std::to_string(measured.ms));
  RecordProperty("peak_rss_growth_kb", std::to_string(grownKb));
  // Only growth in peak size is checked. The time is recorded as a test property but has no bound.
  EXPECT_LT(grownKb, 8 * 1024) << "a 66 KB hive should cost a few MB at most";

  // What the hive holds: the sound lines, the key at the limit; nothing of the deeper ones.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k), ERROR_SUCCESS);
  // GetSz returns the text of the value, so the sound line before the deep ones must still be
  // read.
  EXPECT_EQ(GetSz(k, "kept"), "k");
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, atLimit.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, "y"), "b");
  RegCloseKey(k);
  // Neither the 16384-level key nor the 513-level one leaves any trace, not even its first part as
  // a parent key.
  for (const char* deeper : {"a", "c"}) {
    k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, deeper, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND)
        << deeper;
  }

  // Nor is a key made deeper than the limit, whether named whole or under an open key.
  k = nullptr;
  // 513 levels named whole, and 512 levels plus one more under an open key, are both refused the
  // same way.
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, DeepPath("d", 513).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
  HKEY limit = Create(HKEY_CURRENT_USER, DeepPath("d", 512).c_str());
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(RegCreateKeyExA(limit, "e", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetSz(limit, "v", "at the limit"), ERROR_SUCCESS);
  RegCloseKey(limit);
  // Only the 512-level key was created explicitly, yet its top part "d" opens as a parent.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "d", 0, KEY_READ, &k), ERROR_SUCCESS)
      << "a parent exists through its child";
  RegCloseKey(k);
}

// A hive that another user owns, or that others can write through its mode, its group or its
// folder, is refused for reading and for writing. The reason is printed to stderr after the path.
// When ownership and mode are restored, the hive reads as before.
TEST_F(RegistryTest, HiveAnotherUserOwnsOrCanWriteIsRefused) {
  // The machine hive's DLLPATH names the library the utility loads.
  HKEY k = Create(HKEY_LOCAL_MACHINE, kTwain);
  ASSERT_EQ(SetSz(k, "DLLPATH", "c:\\marlo.dll"), ERROR_SUCCESS);
  RegCloseKey(k);
  const std::string hive = HivePath("HKLM");
  const std::string folder = root_ + "/registry";
  // Writes the hive afresh, as whoever controls the folder could.
  auto rewrite = [&] {
    std::ifstream in(hive, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(::unlink(hive.c_str()), 0);
    std::ofstream(hive, std::ios::binary) << text << "\n";
    ASSERT_EQ(::chmod(hive.c_str(), 0600), 0);
  };
  struct Case {
    const char* what;
    bool inFolder;  // the folder changes (and the hive is written anew), not the hive
    mode_t mode;
    uid_t owner;  // 0: this user
    gid_t group;  // 0: the user's own group
    const char* why;
  };
  // (A group that holds the user alone is the user's own: platform/base's tests try that rule.)
  const Case cases[] = {
      {"hive writable by all", false, 0666, 0, 0, "can be written by other users"},
      {"hive writable by a group with others in it", false, 0620, 0, 65534,
       "can be written by its group, which is not this user's own private group"},
      {"another user's hive", false, 0600, 65534, 65534, "belongs to another user"},
      {"hive in a folder all can write", true, 0777, 0, 0, "can be written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A nonzero owner or group means giving the file away, which chown allows only with root
    // rights, so those cases are skipped otherwise.
    if ((c.owner != 0 || c.group != 0) && geteuid() != 0) {
      SkipPart(c.what, "needs root to give a file away");
      continue;
    }
    const std::string& changed = c.inFolder ? folder : hive;
    ASSERT_EQ(::chmod(changed.c_str(), c.mode), 0);
    if (c.owner != 0 || c.group != 0) {
      // Owner 0 in a case stands for this user, so only the group changes and the file keeps its
      // owner.
      ASSERT_EQ(::chown(changed.c_str(), c.owner != 0 ? c.owner : geteuid(), c.group), 0);
    }
    if (c.inFolder) rewrite();
    testing::internal::CaptureStderr();
    k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTwain, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    const std::string told = testing::internal::GetCapturedStderr();
    // The message must name the changed path followed by the reason text of the case.
    EXPECT_NE(told.find(changed + " " + c.why), std::string::npos) << told;

    // This user's own again: read as before.
    ASSERT_EQ(::chown(changed.c_str(), geteuid(), getegid()), 0);
    ASSERT_EQ(::chmod(changed.c_str(), c.inFolder ? 0700 : 0600), 0);
    if (c.inFolder) rewrite();
    k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTwain, 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(k, "DLLPATH"), "c:\\marlo.dll");
    RegCloseKey(k);
  }
}

}  // namespace

namespace {

// A Run value is an XDG autostart entry in the user's config folder (here under the test's
// own root), written with the value and deleted with it.
TEST_F(RegistryTest, RunValuesAreAutostartEntries) {
  const std::string config = scratch_ + "/config";
  // Points the autostart folder into the test's scratch area so no real user config is touched.
  // The variable is cleared at the end.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The command mixes a quoted program path with a space and '$', an unquoted argument with '%',
  // and a quoted argument with escaped quotes.
  const char command[] =
      "\"C:\\Windows\\System32\\RQ 77$x.exe\" c:\\temp\\a%b.ini \"say \\\"hi\\\"\"";
  ASSERT_EQ(RegSetValueExA(key, "RQ7700", 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                           sizeof command),
            ERROR_SUCCESS);
  const std::string entry = config + "/autostart/mfp-HKLM-RQ7700.desktop";
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Each argument quoted, '$', '"', '`' and '\' escaped inside the quotes, '%' doubled, then
  // backslashes escaped again for the string value.
  const std::string program = platform::HostPath("C:\\Windows\\System32") + "/RQ 77\\\\$x.exe";
  const std::string ini = platform::HostPath("c:\\temp") + "/a%%b.ini";
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=RQ7700\n"), std::string::npos)
      << text;
  // The ini argument is unquoted in the command but quoted in Exec. The say "hi" argument has each
  // '"' escaped to \", then that backslash escaped again to \\".
  EXPECT_NE(text.find("\nExec=\"" + program + "\" \"" + ini + "\" \"say \\\\\"hi\\\\\"\"\n"),
            std::string::npos)
      << text;
  struct stat st {};
  ASSERT_EQ(::stat((config + "/autostart").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A value of another key is no entry; deleting the Run value deletes the entry.
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &other, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(other, "Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                           sizeof command),
            ERROR_SUCCESS);
  // A Run-like value under some other key creates no autostart entry.
  EXPECT_FALSE(std::filesystem::exists(config + "/autostart/Other.desktop"));
  EXPECT_EQ(RegDeleteValueA(key, "RQ7700"), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(entry));
  RegCloseKey(other);
  RegCloseKey(key);
  unsetenv("XDG_CONFIG_HOME");
}

// An entry follows its Run value through every change: rewritten with it, removed when the
// value stops naming a program (a bare command, a path out of the root, another type) and when
// it is deleted. The machine's and the user's values of one name, and names that differ only
// in case or in characters a file name cannot hold, are kept apart. After each step the
// folder holds exactly the entries expected, each starting the program expected and accepted by
// desktop-file-validate.
TEST_F(RegistryTest, AutostartEntriesFollowTheirRunValues) {
  const std::string config = scratch_ + "/config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  HKEY machine = Create(HKEY_LOCAL_MACHINE, run);
  HKEY user = Create(HKEY_CURRENT_USER, run);
  ASSERT_TRUE(machine && user);
  const std::string system32 = platform::HostPath("C:\\Windows\\System32");
  const std::string prog = platform::HostPath("C:\\Prog");
  // C:\\Out is a link out of the root: no program is started from there.
  const std::filesystem::path drive = std::filesystem::path(prog).parent_path();
  std::filesystem::create_directories(drive);
  std::filesystem::create_directory_symlink("/usr/bin", drive / "Out");
  enum Op { kSz, kExpandSz, kDword, kDelete };
  struct Entry {
    std::string file, program;
  };
  const struct Step {
    const char* what;
    bool machine;
    Op op;
    const char* name;
    const char* data;
    // Listed in file order, matching the sort below; the file stems use the upper-cased value
    // name.
    std::vector<Entry> entries;  // the whole folder afterwards
  } steps[] = {
      {"machine value",
       true,
       kSz,
       "RQ7700",
       "C:\\Windows\\System32\\RQ77MxSM.exe",
       {{"mfp-HKLM-RQ7700", system32 + "/RQ77MxSM.exe"}}},
      {"user value of the same name",
       false,
       kSz,
       "RQ7700",
       "C:\\Prog\\mine.exe /min",
       {{"mfp-HKCU-RQ7700", prog + "/mine.exe"}, {"mfp-HKLM-RQ7700", system32 + "/RQ77MxSM.exe"}}},
      {"rewritten in another case",
       true,
       kExpandSz,
       "rq7700",
       "\"C:\\Prog\\new one.exe\"",
       {{"mfp-HKCU-RQ7700", prog + "/mine.exe"}, {"mfp-HKLM-RQ7700", prog + "/new one.exe"}}},
      {"a bare command",
       true,
       kSz,
       "RQ7700",
       "notepad.exe c:\\a.txt",
       {{"mfp-HKCU-RQ7700", prog + "/mine.exe"}}},
      {"a path again",
       true,
       kSz,
       "RQ7700",
       "C:\\Prog\\back.exe",
       {{"mfp-HKCU-RQ7700", prog + "/mine.exe"}, {"mfp-HKLM-RQ7700", prog + "/back.exe"}}},
      {"a DWORD", true, kDword, "RQ7700", nullptr, {{"mfp-HKCU-RQ7700", prog + "/mine.exe"}}},
      {"a path again",
       true,
       kSz,
       "RQ7700",
       "C:\\Prog\\back.exe",
       {{"mfp-HKCU-RQ7700", prog + "/mine.exe"}, {"mfp-HKLM-RQ7700", prog + "/back.exe"}}},
      {"a path out of the root",
       true,
       kSz,
       "RQ7700",
       "C:\\Out\\sh",
       {{"mfp-HKCU-RQ7700", prog + "/mine.exe"}}},
      {"names a file cannot hold",
       false,
       kSz,
       "a/b\\c d",
       "C:\\Prog\\slash.exe",
       {{"mfp-HKCU-A%002FB%005CC%0020D", prog + "/slash.exe"},
        {"mfp-HKCU-RQ7700", prog + "/mine.exe"}}},
      {"and one they would collide with",
       false,
       kSz,
       "abc_d",
       "C:\\Prog\\plain.exe",
       {{"mfp-HKCU-A%002FB%005CC%0020D", prog + "/slash.exe"},
        {"mfp-HKCU-ABC_D", prog + "/plain.exe"},
        {"mfp-HKCU-RQ7700", prog + "/mine.exe"}}},
      {"the user's value deleted",
       false,
       kDelete,
       "RQ7700",
       nullptr,
       {{"mfp-HKCU-A%002FB%005CC%0020D", prog + "/slash.exe"},
        {"mfp-HKCU-ABC_D", prog + "/plain.exe"}}},
      {"a DWORD in place of a deleted entry",
       false,
       kDword,
       "Rq7700",
       nullptr,
       {{"mfp-HKCU-A%002FB%005CC%0020D", prog + "/slash.exe"},
        {"mfp-HKCU-ABC_D", prog + "/plain.exe"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    HKEY key = step.machine ? machine : user;
    LONG rc;
    if (step.op == kDelete) {
      rc = RegDeleteValueA(key, step.name);
    } else if (step.op == kDword) {
      const DWORD one = 1;
      rc = RegSetValueExA(key, step.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                          sizeof one);
    } else {
      rc = RegSetValueExA(key, step.name, 0, step.op == kSz ? REG_SZ : REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(step.data),
                          static_cast<DWORD>(std::strlen(step.data) + 1));
    }
    ASSERT_EQ(rc, ERROR_SUCCESS);
    std::vector<Entry> found;
    for (const auto& file : std::filesystem::directory_iterator(config + "/autostart")) {
      std::ifstream in(file.path());
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      const std::size_t exec = text.find("\nExec=\"");
      // exec + 7 skips the 7 characters of "\nExec=\"". end is the closing quote of the first
      // argument. If either is missing, the whole text is recorded, so the comparison fails
      // visibly.
      const std::size_t end = exec == std::string::npos ? exec : text.find('"', exec + 7);
      found.push_back({file.path().stem().string(),
                       end == std::string::npos ? text : text.substr(exec + 7, end - exec - 7)});
      const ProgramRun validate = RunProgram({"desktop-file-validate", file.path().string()});
      EXPECT_EQ(validate.status, 0) << validate.out << validate.err << text;
      EXPECT_EQ(validate.out + validate.err, "") << text;
    }
    std::sort(found.begin(), found.end(),
              [](const Entry& a, const Entry& b) { return a.file < b.file; });
    ASSERT_EQ(found.size(), step.entries.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].file, step.entries[i].file);
      EXPECT_EQ(found[i].program, step.entries[i].program);
    }
  }
  // Names too long for a file name still get an entry each, and lose it with the value.
  const std::string longNames[] = {std::string(300, 'x') + "1", std::string(300, 'x') + "2"};
  auto longEntries = [&] {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(config + "/autostart"))
      if (file.path().filename().string().rfind("mfp-HKCU-XXX", 0) == 0)
        names.push_back(file.path().filename().string());
    return names;
  };
  for (const std::string& name : longNames)
    ASSERT_EQ(SetSz(user, name.c_str(), "C:\\Prog\\long.exe"), ERROR_SUCCESS);
  const std::vector<std::string> made = longEntries();
  ASSERT_EQ(made.size(), 2u);
  for (const std::string& file : made) EXPECT_LE(file.size(), 255u);
  // Deleting one long name removes only its own entry, which shows the two shortened file names
  // stay told apart.
  ASSERT_EQ(RegDeleteValueA(user, longNames[0].c_str()), ERROR_SUCCESS);
  EXPECT_EQ(longEntries().size(), 1u);
  ASSERT_EQ(RegDeleteValueA(user, longNames[1].c_str()), ERROR_SUCCESS);
  EXPECT_TRUE(longEntries().empty());

  RegCloseKey(machine);
  RegCloseKey(user);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
