// A record this module writes is what the graphics module's device set-up reads.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/engine_host.h"
#include "render/ddi.h"
#include "ui/sheets.h"
#include "ui_fixture.h"
#include "win/engine.h"

namespace {

class RenderReads : public UiPrinter {};

TEST_F(RenderReads, ConvertedRecordEnablesTheDeviceWithTheSameFields) {
  // The printer's stored settings, as a sheet run would leave them.
  PrinterDevMode stored;
  SetDefaultDevMode(&stored, name_.data(), 1);
  stored.dm.dmOrientation = DMORIENT_LANDSCAPE;
  stored.dm.dmCopies = 3;
  stored.dm.dmCollate = DMCOLLATE_TRUE;
  stored.dm.dmPaperSize = DMPAPER_A5;
  stored.priv.NUp = 2;
  stored.priv.Border = 1;
  stored.priv.WMType = 0;  // a text watermark
  stored.priv.WaterMark.Density = 60;
  stored.priv.WaterMark.Size = 72;
  DM_CopyWStr(stored.priv.WaterMark.Name, u"Draft", 128);
  DM_CopyWStr(stored.priv.WaterMark.Text, u"DRAFT", 260);
  PRINTER_INFO_2W p2{};
  p2.pDevMode = &stored.dm;
  ASSERT_TRUE(SetPrinterW(printer_, 2, reinterpret_cast<LPBYTE>(&p2), 0));

  PrinterDevMode job{};
  ASSERT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), &job.dm, nullptr, DM_COPY),
            IDOK);
  // And once more through the conversion export, into a fresh record of the same layout.
  PrinterDevMode converted{};
  converted.dm.dmSize = 220;
  converted.dm.dmDriverExtra = kPrivateDevModeSize;
  converted.dm.dmSpecVersion = 0x401;
  LONG size = sizeof converted;
  ASSERT_TRUE(DrvConvertDevMode(name_.data(), &job.dm, &converted.dm, &size, CDM_CONVERT));

  DRVENABLEDATA ded{};
  ASSERT_TRUE(DrvEnableDriver(0x20000, sizeof ded, &ded));
  HDEV hdev = platform::CreateEngineDevice(&ded);
  GDIINFO gdi{};
  DEVINFO devinfo{};
  auto dh =
      DrvEnablePDEV(&converted.dm, nullptr, 0, nullptr, sizeof gdi, reinterpret_cast<ULONG*>(&gdi),
                    sizeof devinfo, &devinfo, hdev, name_.data(), printer_);
  auto* pdev = reinterpret_cast<DrvPDEV*>(dh);
  ASSERT_NE(pdev, nullptr);
  const PrinterDevMode& read = pdev->devmode;
  EXPECT_EQ(read.dm.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(read.dm.dmCopies, 3);
  EXPECT_EQ(read.dm.dmCollate, DMCOLLATE_TRUE);
  EXPECT_EQ(read.dm.dmPaperSize, DMPAPER_A5);
  EXPECT_EQ(read.priv.NUp, 2);
  EXPECT_EQ(read.priv.Border, 1);
  EXPECT_EQ(std::u16string(read.priv.WaterMark.Name), u"Draft");
  EXPECT_EQ(pdev->nup, 2);
  EXPECT_NE(pdev->flags & PDEV_TEXT_WATERMARK, 0u);
  // Landscape: the page is wider than it is long.
  EXPECT_GT(gdi.ulHorzRes, gdi.ulVertRes);
  DrvDisablePDEV(dh);
  platform::DeleteEngineDevice(hdev);
  DrvDisableDriver();
}

}  // namespace
