#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "fenced_bytes.h"
#include "ui_fixture.h"
#include "ui/sheets.h"

namespace {

class Convert : public UiPrinter {
 protected:
  // A record of this family with recognisable settings.
  PrinterDevMode Sample() {
    PrinterDevMode r;
    SetDefaultDevMode(&r, name_.data(), 1);
    r.dm.dmOrientation = DMORIENT_LANDSCAPE;
    r.dm.dmCopies = 3;
    r.dm.dmCollate = DMCOLLATE_TRUE;
    r.priv.NUp = 2;
    r.priv.Border = 1;
    r.priv.Copies = 3;
    r.priv.Collate = 1;
    r.priv.Orientation = DMORIENT_LANDSCAPE;
    DM_CopyWStr(r.priv.WaterMark.Name, u"Draft", 128);
    return r;
  }
  // The job check of a job carrying the record, as the spooler asks it.
  BOOL CheckJob(DEVMODEW* record) {
    DEVQUERYPRINT_INFO info{};
    info.cbSize = sizeof info;
    info.hPrinter = printer_;
    info.pDevMode = record;
    return DevQueryPrintEx(&info);
  }
};

TEST_F(Convert, ModesAndOfferedSizes) {
  PrinterDevMode in = Sample();
  struct Case {
    DWORD mode;
    LONG offered;
    bool nullOutput;
    BOOL answer;
    LONG sizeAfter;
    DWORD error;  // for a failure: the last error, 0 when it is left as it was
  } cases[] = {
      {CDM_DRIVER_DEFAULT, 1921, false, FALSE, 1922, ERROR_INSUFFICIENT_BUFFER},
      {CDM_DRIVER_DEFAULT, 1922, true, FALSE, 1922, ERROR_INSUFFICIENT_BUFFER},
      {CDM_DRIVER_DEFAULT, 1922, false, TRUE, 1922, 0},
      {CDM_CONVERT351, 219, false, FALSE, 220, ERROR_INSUFFICIENT_BUFFER},
      {CDM_CONVERT351, 4000, true, FALSE, 220, ERROR_INSUFFICIENT_BUFFER},
      {CDM_CONVERT351, 220, false, TRUE, 220, 0},
      {CDM_CONVERT, 1921, false, FALSE, 1921, ERROR_INVALID_PARAMETER},  // 87, not 122
      {CDM_CONVERT, 1922, true, FALSE, 1922, ERROR_INVALID_PARAMETER},
      {CDM_CONVERT, 1922, false, TRUE, 1922, 0},
      {CDM_CONVERT, 5000, false, TRUE, 1922, 0},
      {3, 1922, false, FALSE, 1922, 0},
      {8, 1922, false, FALSE, 1922, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " size " << c.offered);
    std::vector<BYTE> out(5000, 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
    // The output announces the current layout.
    dm->dmSize = 220;
    dm->dmDriverExtra = kPrivateDevModeSize;
    dm->dmSpecVersion = 0x401;
    LONG size = c.offered;
    SetLastError(4242);
    EXPECT_EQ(DrvConvertDevMode(name_.data(), &in.dm, c.nullOutput ? nullptr : dm, &size, c.mode),
              c.answer);
    EXPECT_EQ(size, c.sizeAfter);
    if (!c.answer) {
      EXPECT_EQ(GetLastError(), c.error ? c.error : 4242u);
    }
  }
  LONG size = 0;
  SetLastError(0);
  EXPECT_FALSE(DrvConvertDevMode(name_.data(), &in.dm, &in.dm, nullptr, CDM_CONVERT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  (void)size;
}

TEST_F(Convert, DriverDefaultsAreNamedAfterThePrintersDriver) {
  PrinterDevMode out{};
  LONG size = 1922;
  ASSERT_TRUE(DrvConvertDevMode(name_.data(), nullptr, &out.dm, &size, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(std::u16string(out.dm.dmDeviceName), u"Laser 390");
  EXPECT_EQ(out.dm.dmSize, 220);
  EXPECT_EQ(out.dm.dmDriverExtra, 1702);
  // A printer that does not open gives FALSE without an error code.
  WCHAR missing[] = u"Nobody";
  SetLastError(4242);
  EXPECT_FALSE(DrvConvertDevMode(missing, nullptr, &out.dm, &size, CDM_DRIVER_DEFAULT));
}

TEST_F(Convert, ThreeFiftyOneLayout) {
  PrinterDevMode in = Sample();
  std::vector<BYTE> out(300, 0xAA);
  LONG size = 220;
  ASSERT_TRUE(DrvConvertDevMode(name_.data(), &in.dm, reinterpret_cast<DEVMODEW*>(out.data()),
                                &size, CDM_CONVERT351));
  auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
  EXPECT_EQ(dm->dmSize, 188);
  EXPECT_EQ(dm->dmDriverExtra, 32);
  EXPECT_EQ(dm->dmSpecVersion, 0x320);
  EXPECT_EQ(dm->dmDriverVersion, 0x350);
  EXPECT_EQ(dm->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(dm->dmCopies, 3);
  EXPECT_EQ(std::memcmp(out.data() + 188, &in.priv, 32), 0);
  for (size_t i = 220; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << i;
}

TEST_F(Convert, ConvertFailsBeforeReadingAShortOutput) {
  PrinterDevMode in = Sample();
  // Fewer than 72 bytes: the output's header is not read at all (the sanitizer build
  // catches a read of the 16-byte block).
  auto small = std::make_unique<BYTE[]>(16);
  for (LONG offered : {0L, 16L, 71L}) {
    LONG size = offered;
    SetLastError(0);
    EXPECT_FALSE(DrvConvertDevMode(name_.data(), &in.dm, reinterpret_cast<DEVMODEW*>(small.get()),
                                   &size, CDM_CONVERT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(Convert, OutputInTheCallersLayout) {
  PrinterDevMode working = Sample();
  struct Layout {
    WORD size, extra, version;
  } layouts[] = {{188, 32, 0x320}, {220, 1432, 0x401}, {220, 1702, 0x401}, {212, 1702, 0x400}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(testing::Message() << l.size << "/" << l.extra);
    std::vector<BYTE> callerIn(l.size + l.extra, 0);
    auto* in = reinterpret_cast<DEVMODEW*>(callerIn.data());
    in->dmSize = l.size;
    in->dmDriverExtra = l.extra;
    in->dmSpecVersion = l.version;
    const size_t room = l.size + l.extra;
    std::vector<BYTE> out(room + 64, 0xAA);
    ASSERT_TRUE(ConvertDevmodeOut(&working, in, reinterpret_cast<DEVMODEW*>(out.data()),
                                  static_cast<DWORD>(room)));
    auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
    EXPECT_EQ(dm->dmSize, l.size);
    EXPECT_EQ(dm->dmDriverExtra, l.extra);
    EXPECT_EQ(dm->dmSpecVersion, l.version);
    EXPECT_EQ(dm->dmCopies, 3);
    EXPECT_EQ(dm->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(std::memcmp(out.data() + l.size, &working.priv, l.extra), 0);
    for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << i;
  }
}

TEST_F(Convert, OutputNeverPastTheCallersRoom) {
  PrinterDevMode working = Sample();
  // No caller input: the whole record, and only where 1922 bytes fit.
  std::vector<BYTE> out(1922 + 16, 0xAA);
  EXPECT_FALSE(ConvertDevmodeOut(&working, nullptr, reinterpret_cast<DEVMODEW*>(out.data()), 1921));
  EXPECT_EQ(out[0], 0xAA);
  ASSERT_TRUE(ConvertDevmodeOut(&working, nullptr, reinterpret_cast<DEVMODEW*>(out.data()), 1922));
  EXPECT_EQ(std::memcmp(out.data(), &working, 1922), 0);
  EXPECT_EQ(out[1922], 0xAA);

  // A copy request through the document header writes at most its cbOut.
  std::vector<BYTE> shortOut(220 + 32 + 16, 0xAA);
  std::vector<BYTE> callerIn(220 + 1702, 0);
  auto* in = reinterpret_cast<DEVMODEW*>(callerIn.data());
  in->dmSize = 220;
  in->dmDriverExtra = 1702;
  in->dmSpecVersion = 0x401;
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof header;
  header.hPrinter = printer_;
  header.pszPrinterName = name_.data();
  header.pdmIn = in;
  header.pdmOut = reinterpret_cast<DEVMODEW*>(shortOut.data());
  header.cbOut = 220 + 32;
  header.fMode = DM_COPY;
  EXPECT_EQ(DrvDocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&header)), 1);
  EXPECT_EQ(header.cbOut, 1922u);
  for (size_t i = 252; i < shortOut.size(); ++i) ASSERT_EQ(shortOut[i], 0xAA) << i;
  EXPECT_EQ(reinterpret_cast<DEVMODEW*>(shortOut.data())->dmSize, 220);
}

TEST_F(Convert, CopyRequestsMergeThePrintersStoredRecord) {
  // The printer's stored record: landscape, 3 copies.
  PrinterDevMode stored = Sample();
  PRINTER_INFO_2W p2{};
  p2.pDevMode = &stored.dm;
  ASSERT_TRUE(SetPrinterW(printer_, 2, reinterpret_cast<LPBYTE>(&p2), 0));

  PrinterDevMode out{};
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), &out.dm, nullptr, 0), 1922);
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), nullptr, nullptr, DM_COPY),
            1922);
  EXPECT_EQ(out.dm.dmSize, 0);  // mode 0 writes nothing
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), &out.dm, nullptr, DM_COPY),
            IDOK);
  EXPECT_EQ(out.dm.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(out.dm.dmCopies, 3);
  EXPECT_EQ(out.priv.NUp, 2);

  // The caller's input wins over the stored record.
  PrinterDevMode caller = Sample();
  caller.dm.dmCopies = 5;
  caller.priv.Copies = 5;
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), &out.dm, &caller.dm, DM_UPDATE),
            IDOK);
  EXPECT_EQ(out.dm.dmCopies, 5);

  // Size request without output.
  DOCUMENTPROPERTYHEADER header{};
  header.hPrinter = printer_;
  header.fMode = DM_COPY;
  EXPECT_EQ(DrvDocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&header)), 1922);
  EXPECT_EQ(header.cbOut, 1922u);
  EXPECT_EQ(DrvDocumentPropertySheets(nullptr, 0), -1);
}

TEST_F(Convert, SheetsWithoutTheSheetModule) {
  PrinterDevMode out{};
  EXPECT_EQ(
      DrvDocumentProperties(nullptr, printer_, name_.data(), &out.dm, nullptr, DM_COPY | DM_PROMPT),
      -1);
  EXPECT_EQ(DrvAdvancedDocumentProperties(nullptr, printer_, name_.data(), &out.dm, nullptr), 0);
  EXPECT_EQ(DrvAdvancedDocumentProperties(nullptr, printer_, name_.data(), nullptr, nullptr), 1922);
  EXPECT_EQ(out.dm.dmSize, 0);
  EXPECT_FALSE(PrinterProperties(nullptr, printer_));
  // The permission value stays in the printer's data.
  DWORD type = 0, value = 0, needed = 0;
  WCHAR key[] = u"Permission";
  ASSERT_EQ(GetPrinterDataW(printer_, key, &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(DrvDevicePropertySheets(nullptr, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(Convert, JobChecksNeverRefuse) {
  PrinterDevMode in = Sample();
  DEVQUERYPRINT_INFO info{};
  info.pDevMode = &in.dm;
  EXPECT_TRUE(DevQueryPrintEx(&info));
  in.dm.dmSize = 3;  // a header longer than the record it describes
  EXPECT_TRUE(DevQueryPrintEx(&info));
  EXPECT_TRUE(DevQueryPrintEx(nullptr));
}

// Records of another layout: a public part of another size (read by its own dmSpecVersion),
// another driver's private part, or a private part larger than ours. Their public fields and
// the private mirrors merge; a private part that is not ours is skipped; no byte past the
// public part and as much of the private part as ours holds is read (each record ends where
// an unreadable page begins).
TEST_F(Convert, RecordsOfAnotherLayoutMerge) {
  const PrinterDevMode good = Sample();
  struct Case {
    const char* name;
    WORD size, extra;   // as the header says
    std::size_t bytes;  // as there are
    bool ours;          // the private part is this module's, signed "PRIV"
  } cases[] = {
      {"public part of 100 bytes", 100, 0, 100, false},
      {"public part of 156 bytes", 156, 0, 156, false},
      {"public part of 156 bytes, then our private part", 156, 1702, 156 + 1702, true},
      {"another driver's private part of 2000 bytes", 220, 2000, 220 + 2000, false},
      {"private part of 0xFFFF bytes, ours as far as it goes", 220, 0xFFFF, 220 + 1702, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> bytes(c.bytes, 0xEE);  // a foreign private part: no mirror in range
    PrinterDevMode header = good;
    header.dm.dmSize = c.size;
    header.dm.dmDriverExtra = c.extra;
    std::memcpy(bytes.data(), &header, c.size);
    if (c.ours) std::memcpy(bytes.data() + c.size, &good.priv, sizeof good.priv);
    FencedBytes record(c.bytes);
    record.Fill(bytes.data(), c.bytes);
    DEVMODEW* dm = record.As<DEVMODEW>();

    PrinterDevMode out{};
    ASSERT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), &out.dm, dm, DM_COPY), IDOK);
    EXPECT_EQ(out.dm.dmCopies, 3);
    EXPECT_EQ(out.dm.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(out.dm.dmSize, 220);
    EXPECT_EQ(out.dm.dmDriverExtra, 1702);
    EXPECT_EQ(out.priv.NUp, c.ours ? 2 : 1) << "only our own private part is taken";
    EXPECT_EQ(out.priv.Copies, c.ours ? 3 : 1);

    const DWORD fields = DrvDeviceCapabilities(printer_, name_.data(), DC_FIELDS, nullptr, dm);
    ASSERT_NE(fields, static_cast<DWORD>(GDI_ERROR));
    EXPECT_EQ(fields & (DM_COPIES | DM_ORIENTATION), DM_COPIES | DM_ORIENTATION);
    EXPECT_EQ(DrvDeviceCapabilities(printer_, name_.data(), DC_SIZE, nullptr, dm), 220u);
    EXPECT_TRUE(CheckJob(dm));

    // Converted into a record of ours.
    PrinterDevMode converted = good;
    converted.dm.dmCopies = 1;
    converted.dm.dmOrientation = DMORIENT_PORTRAIT;
    LONG size = sizeof converted;
    ASSERT_TRUE(DrvConvertDevMode(name_.data(), dm, &converted.dm, &size, CDM_CONVERT));
    EXPECT_EQ(size, 1922);
    EXPECT_EQ(converted.dm.dmCopies, 3);
    EXPECT_EQ(converted.dm.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(converted.dm.dmSize, 220);

    // And ours converted into it: the caller offers what its header says.
    if (c.bytes == std::size_t{c.size} + c.extra) {
      PrinterDevMode from = good;
      from.dm.dmCopies = 4;
      size = static_cast<LONG>(c.bytes);
      ASSERT_TRUE(DrvConvertDevMode(name_.data(), &from.dm, dm, &size, CDM_CONVERT));
      EXPECT_EQ(size, static_cast<LONG>(c.bytes));
      EXPECT_EQ(dm->dmCopies, 4);
      EXPECT_EQ(dm->dmSize, c.size);
      EXPECT_EQ(dm->dmDriverExtra, c.extra);
    } else {
      size = static_cast<LONG>(c.bytes);
      SetLastError(0);
      EXPECT_FALSE(
          DrvConvertDevMode(name_.data(), const_cast<DEVMODEW*>(&good.dm), dm, &size, CDM_CONVERT));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
}

// A record whose header cannot be right is read no further than its header, and a stored
// record cut short is not handed out: each entry then answers as the Parts say for the
// record it may read. Every record ends where an unreadable page begins, so a read past its
// bytes faults at once in any build.
TEST_F(Convert, DamagedRecordsAreReadNoFurtherThanTheyArePlausible) {
  // What a copy request answers with no record at all: the defaults for this printer.
  PrinterDevMode defaults{};
  ASSERT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), &defaults.dm, nullptr, DM_COPY),
            IDOK);
  const PrinterDevMode good = Sample();

  struct Case {
    const char* name;
    WORD size, extra;   // as the header says
    std::size_t bytes;  // as there are
    bool stored;        // the printer's stored record, as the spooler hands it out
    DWORD capsSize;     // DrvDeviceCapabilities(DC_SIZE)
  } cases[] = {
      {"220 bytes, header 220 + 1702, in the store", 220, 1702, 220, true, 220},
      {"dmSize 0xFFFF", 0xFFFF, 1702, 220, false, GDI_ERROR},
      {"dmSize 0xFFFF, no private part", 0xFFFF, 0, 220, false, GDI_ERROR},
      {"dmSize longer than the current layout's 220", 300, 0, 220, false, GDI_ERROR},
      {"dmSize shorter than its own header", 40, 0, 220, false, GDI_ERROR},
      {"0xFFFF, 220 bytes in the store", 0xFFFF, 1702, 1922, true, 220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterDevMode header = good;
    header.dm.dmSize = c.size;
    header.dm.dmDriverExtra = c.extra;
    std::vector<BYTE> block;
    std::unique_ptr<FencedBytes> record;
    DEVMODEW* dm = nullptr;
    if (c.stored) {
      // A whole record stored, then its file damaged: cut short or its header garbled.
      PRINTER_INFO_2W p2{};
      p2.pDevMode = const_cast<DEVMODEW*>(&good.dm);
      ASSERT_TRUE(SetPrinterW(printer_, 2, reinterpret_cast<LPBYTE>(&p2), 0));
      std::filesystem::path file;
      for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
        if (e.path().filename() == "devmode") file = e.path();
      ASSERT_FALSE(file.empty());
      {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(&header), static_cast<std::streamsize>(c.bytes));
      }
      DWORD needed = 0;
      GetPrinterW(printer_, 2, nullptr, 0, &needed);
      FencedBytes fenced(needed);
      ASSERT_TRUE(GetPrinterW(printer_, 2, fenced.data(), needed, &needed));
      EXPECT_EQ(fenced.As<PRINTER_INFO_2W>()->pDevMode, nullptr) << "a damaged record is kept back";
      // The module reads the stored record itself for a copy request.
      PrinterDevMode out{};
      EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), &out.dm, nullptr, DM_COPY),
                IDOK);
      EXPECT_EQ(std::memcmp(&out, &defaults, sizeof out), 0);
      std::filesystem::remove(file);
    } else {
      record = std::make_unique<FencedBytes>(c.bytes);
      record->Fill(&header, c.bytes);
      dm = record->As<DEVMODEW>();
      PrinterDevMode out{};
      EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), &out.dm, dm, DM_COPY), IDOK);
      EXPECT_EQ(std::memcmp(&out, &defaults, sizeof out), 0) << "the defaults stand";
    }

    EXPECT_EQ(DrvDeviceCapabilities(printer_, name_.data(), DC_SIZE, nullptr, dm), c.capsSize);
    EXPECT_TRUE(CheckJob(dm));

    // Converting from the record fails with 87 and leaves the output as it was.
    PrinterDevMode out = good;
    LONG size = sizeof out;
    SetLastError(0);
    EXPECT_FALSE(DrvConvertDevMode(name_.data(), dm, &out.dm, &size, CDM_CONVERT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(std::memcmp(&out, &good, sizeof out), 0);
    if (!dm) continue;
    // So does converting into it, however much room the caller claims.
    size = 0x7FFF0000;
    SetLastError(0);
    EXPECT_FALSE(
        DrvConvertDevMode(name_.data(), const_cast<DEVMODEW*>(&good.dm), dm, &size, CDM_CONVERT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(std::memcmp(dm, &header, c.bytes), 0);
  }
}

}  // namespace
