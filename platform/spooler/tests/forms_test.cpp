/*
 * Tests the spooler's form calls on one printer installed in a fresh root. It covers enumerating
 * the built-in forms, adding, changing and deleting a user form, and a table of refused calls with
 * the last error each one sets. The fixture opens MFP Printer through a lower-case spelling of its
 * name. Enum runs the size-then-fill exchange along with its edge checks, At copies one
 * FORM_INFO_1W out of a byte block, and MarkedForm builds a printer form whose imageable area
 * carries a value the test can recognise later.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/root.h"
#include "win/base.h"
#include "win/spooler.h"
#include "testsupport/fresh_root.h"

namespace {

class SpoolerForms : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewRoot("spooler");
    ASSERT_FALSE(root_.empty());
    ASSERT_TRUE(platform::InstallPrinter(u"MFP Printer"));
    std::u16string name = u"mfp printer";  // names match case-insensitively
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
  }
  void TearDown() override {
    if (printer_) {
      EXPECT_TRUE(ClosePrinter(printer_));
    }
    std::filesystem::remove_all(root_);
  }

  std::vector<BYTE> Enum(DWORD* count) {
    // returned starts at 7 so the check below proves a failed size query resets it to 0.
    DWORD needed = 0, returned = 7;
    SetLastError(0);
    EXPECT_FALSE(EnumFormsW(printer_, 1, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(returned, 0u);
    std::vector<BYTE> buf(needed);
    // One byte short still fails and asks for the same size.
    DWORD again = 0;
    EXPECT_FALSE(EnumFormsW(printer_, 1, buf.data(), needed - 1, &again, &returned));
    EXPECT_EQ(again, needed);
    EXPECT_TRUE(EnumFormsW(printer_, 1, buf.data(), needed, &again, count));
    return buf;
  }

  static FORM_INFO_1W At(const std::vector<BYTE>& buf, DWORD i) {
    FORM_INFO_1W f;
    // The record is copied out of the byte block, but its pName still points into buf, so buf must
    // outlive the returned value.
    std::memcpy(&f, buf.data() + i * sizeof f, sizeof f);
    return f;
  }

  static FORM_INFO_1W MarkedForm(char16_t* name, LONG paperId) {
    FORM_INFO_1W f{};
    f.Flags = FORM_PRINTER;
    f.pName = name;
    f.Size = SIZEL{100000, 150000};
    // The left edge 3 and the top edge paperId are read back later to recognise this form once it
    // is stored.
    f.ImageableArea = RECTL{3, paperId, 100000, 150000};
    return f;
  }

  std::string root_;
  HANDLE printer_ = nullptr;
};

TEST_F(SpoolerForms, EnumeratesBuiltinFormsWithNamesAfterTheArray) {
  DWORD count = 0;
  std::vector<BYTE> buf = Enum(&count);
  // At least 43 built-in forms; the test relies only on the two entries it checks and on the
  // position of each.
  ASSERT_GE(count, 43u);
  const BYTE* namesStart = buf.data() + count * sizeof(FORM_INFO_1W);
  // Sizes are in thousandths of a millimetre: Letter's 215900 by 279400 is 215.9 by 279.4 mm, and
  // A4 is the ninth entry, at index 8.
  FORM_INFO_1W letter = At(buf, 0), a4 = At(buf, 8);
  EXPECT_EQ(std::u16string(letter.pName), u"Letter");
  EXPECT_EQ(letter.Size.cx, 215900);
  EXPECT_EQ(letter.Size.cy, 279400);
  EXPECT_EQ(letter.Flags, FORM_BUILTIN);
  EXPECT_EQ(std::u16string(a4.pName), u"A4");
  EXPECT_EQ(a4.Size.cx, 210000);
  EXPECT_EQ(a4.Size.cy, 297000);
  EXPECT_EQ(a4.ImageableArea.right, 210000);
  // Each name must lie after the record array and inside the buffer, so the caller can free the
  // records and texts as one block.
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* p = reinterpret_cast<const BYTE*>(At(buf, i).pName);
    EXPECT_GE(p, namesStart);
    EXPECT_LT(p, buf.data() + buf.size());
  }
}

TEST_F(SpoolerForms, AddedFormsPersistAndCanBeChangedAndDeleted) {
  DWORD before = 0;
  Enum(&before);
  std::u16string name = u"Driver Card";
  FORM_INFO_1W form = MarkedForm(name.data(), 300);
  ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&form)));
  SetLastError(0);
  // Adding the same name a second time is refused with ERROR_FILE_EXISTS.
  EXPECT_FALSE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&form)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

  // A new handle (another process's view) sees the stored form at the end.
  HANDLE other = nullptr;
  ASSERT_TRUE(OpenPrinterW(nullptr, &other, nullptr));
  DWORD needed = 0, count = 0;
  // Only the size is wanted from this first call, so its result is not checked.
  EnumFormsW(other, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(EnumFormsW(other, 1, buf.data(), needed, &needed, &count));
  // The new form is appended after all existing ones, which makes it the last record.
  ASSERT_EQ(count, before + 1);
  FORM_INFO_1W last = At(buf, count - 1);
  EXPECT_EQ(std::u16string(last.pName), u"Driver Card");
  EXPECT_EQ(last.ImageableArea.left, 3);
  EXPECT_EQ(last.ImageableArea.top, 300);
  EXPECT_EQ(last.Flags, FORM_PRINTER);
  EXPECT_TRUE(ClosePrinter(other));

  form.Size.cx = 120000;
  // SetFormW replaces the stored form by name; only the width changes, and GetFormW reads it back
  // through the first handle.
  ASSERT_TRUE(SetFormW(printer_, name.data(), 1, reinterpret_cast<LPBYTE>(&form)));
  std::vector<BYTE> one(256);
  // 256 bytes hold one record and this short name with room to spare.
  ASSERT_TRUE(
      GetFormW(printer_, name.data(), 1, one.data(), static_cast<DWORD>(one.size()), &needed));
  EXPECT_EQ(At(one, 0).Size.cx, 120000);

  ASSERT_TRUE(DeleteFormW(printer_, name.data()));
  SetLastError(0);
  // Once deleted, the form is gone: a second delete reports ERROR_INVALID_FORM_NAME.
  EXPECT_FALSE(DeleteFormW(printer_, name.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_NAME));
  Enum(&count);
  EXPECT_EQ(count, before);
}

TEST_F(SpoolerForms, RefusesBadCalls) {
  std::u16string a4 = u"A4", empty, missing = u"No Such Printer";
  FORM_INFO_1W form = MarkedForm(a4.data(), 9);
  // Built with an empty name; flat below keeps A4's name but has zero height.
  FORM_INFO_1W unnamed = MarkedForm(empty.data(), 1);
  FORM_INFO_1W flat = MarkedForm(a4.data(), 1);
  flat.Size.cy = 0;
  std::vector<BYTE> small(8);
  DWORD needed = 0, count = 0;
  HANDLE h = nullptr;
  auto bytes = [](FORM_INFO_1W& f) { return reinterpret_cast<LPBYTE>(&f); };
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  };
  // Each call must fail and leave exactly its listed last error; order matters only for needed,
  // which several cases share.
  const Case cases[] = {
      {"unknown printer", [&] { return OpenPrinterW(missing.data(), &h, nullptr); },
       ERROR_INVALID_PRINTER_NAME},
      {"built-in form added", [&] { return AddFormW(printer_, 1, bytes(form)); },
       ERROR_FILE_EXISTS},
      {"built-in form deleted", [&] { return DeleteFormW(printer_, a4.data()); },
       ERROR_ACCESS_DENIED},
      {"built-in form changed", [&] { return SetFormW(printer_, a4.data(), 1, bytes(form)); },
       ERROR_ACCESS_DENIED},
      {"empty name", [&] { return AddFormW(printer_, 1, bytes(unnamed)); },
       ERROR_INVALID_FORM_NAME},
      {"zero size", [&] { return AddFormW(printer_, 1, bytes(flat)); }, ERROR_INVALID_PARAMETER},
      {"level 2", [&] { return EnumFormsW(printer_, 2, nullptr, 0, &needed, &count); },
       ERROR_INVALID_LEVEL},
      {"short GetForm", [&] { return GetFormW(printer_, a4.data(), 1, small.data(), 8, &needed); },
       ERROR_INSUFFICIENT_BUFFER},
      {"stale handle",
       [&] { return EnumFormsW(reinterpret_cast<HANDLE>(0x7777), 1, nullptr, 0, &needed, &count); },
       ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // A4 plus its terminator is 3 UTF-16 units of 2 bytes each. The stale-handle case runs after
  // GetForm and shares needed, so it must leave that value alone.
  EXPECT_EQ(needed, sizeof(FORM_INFO_1W) + 3 * 2);  // the short GetForm asked for A4's size
  // A backslash in a printer name is refused when the printer is installed.
  EXPECT_FALSE(platform::InstallPrinter(u"bad\\name"));
}

}  // namespace
