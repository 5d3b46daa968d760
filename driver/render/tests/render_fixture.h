// A fresh root with an installed printer whose port is the simulated device's printer
// port (served in this process), and a device state writing to that printer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devsim/printer_port.h"
#include "printer_port_fixture.h"
#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/system.h"
#include "render/pdev.h"
#include "render/spool.h"
#include "render/stream.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/spooler.h"

// A 1-bit image, 1 = black, leftmost dot in the most significant bit.
struct Bitmap {
  std::uint32_t width = 0, height = 0, rowBytes = 0;
  std::vector<std::uint8_t> bits;
  Bitmap() = default;
  Bitmap(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), rowBytes((w + 31) / 32 * 4), bits(std::size_t{rowBytes} * h) {}
  bool Dot(std::uint32_t x, std::uint32_t y) const {
    return (bits[std::size_t{y} * rowBytes + x / 8] >> (7 - x % 8)) & 1;
  }
  void Set(std::uint32_t x, std::uint32_t y) {
    bits[std::size_t{y} * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
};

// Runs of black and white of random lengths, with a frame and the page number as a bar
// code in the first rows, so that order, loss and shifts all show.
inline Bitmap TestPage(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Bitmap b(w, h);
  std::mt19937 random(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t x = 0;
    bool black = (random() & 1) != 0;
    while (x < w) {
      std::uint32_t run = 1 + random() % (y % 7 == 0 ? 3 : 90);
      for (std::uint32_t i = 0; i < run && x < w; ++i, ++x)
        if (black) b.Set(x, y);
      black = !black;
    }
    b.Set(0, y);
    b.Set(w - 1, y);
  }
  return b;
}

class RenderTest : public PrinterPortTest {
 protected:
  void SetUp() override {
    PrinterPortTest::SetUp();
    if (HasFatalFailure()) return;
    SetDebug("DebugLevel", 0);
    std::u16string name = u"MFP";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
    pdev_ = std::make_unique<PDEV>();
    pdev_->hPrinter = printer_;
    // A small buffer, so that growing it is part of every test.
    ASSERT_TRUE(Prnt_AllocOutputBuffer(pdev_.get(), 4096));
    SetPaper(1216, 384);
  }

  void TearDown() override {
    if (pdev_) {
      Sp_FreeSpoolFileRes(pdev_.get());
      Prnt_FreeOutputBuffer(pdev_.get());
    }
    if (printer_) ClosePrinter(printer_);
    PrinterPortTest::TearDown();
  }

  void SetDebug(const char* key, int value) {
    char ini[MAX_PATH];
    ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
    ASSERT_TRUE(WritePrivateProfileStringA("Debug", key, std::to_string(value).c_str(), ini));
    Dbg_ReadDebugLevel();
  }

  std::string IniValue(const char* section, const char* key) {
    char ini[MAX_PATH], value[64] = {};
    EXPECT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
    GetPrivateProfileStringA(section, key, "", value, sizeof value, ini);
    return value;
  }

  void SetPaper(std::uint32_t width, std::uint32_t height) {
    PaperFormat& p = pdev_->curPaper;
    p.code = 9;
    p.devCode = 1;  // A4: the device checks the code
    p.outXPhys = p.XPhys = static_cast<LONG>(width);
    p.outYPhys = p.YPhys = static_cast<LONG>(height);
  }

  void StartDoc() {
    DOC_INFO_1W info{nullptr, nullptr, nullptr};
    ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
  }
  void EndDoc() { ASSERT_TRUE(EndDocPrinter(printer_)); }

  // Hands a page to `write` (Prnt_WriteOneBandData or SP_WriteData) in bands of `bandLines`,
  // each in a buffer of its own with room for the 1200-dpi tail lines.
  template <class Write>
  void WriteBands(const Bitmap& page, std::uint32_t bandLines, Write write) {
    for (std::uint32_t y = 0; y < page.height; y += bandLines) {
      const std::uint32_t lines = std::min(bandLines, page.height - y);
      std::vector<std::uint8_t> band(std::size_t{page.rowBytes} * (lines + 4));
      std::copy_n(page.bits.begin() + std::size_t{y} * page.rowBytes,
                  std::size_t{page.rowBytes} * lines, band.begin());
      FM fm{page.width, lines, page.rowBytes, band.data(), static_cast<DWORD>(band.size())};
      ASSERT_EQ(write(&fm), 1) << "band at line " << y;
    }
  }

  void PrintDirect(const std::vector<Bitmap>& pages, std::uint32_t bandLines) {
    StartDoc();
    Prnt_OpenJob(pdev_.get());
    for (const Bitmap& page : pages) {
      ++pdev_->pageNumber;
      ASSERT_EQ(Prnt_StartPage(pdev_.get()), 1);
      WriteBands(page, bandLines, [&](FM* fm) { return Prnt_WriteOneBandData(pdev_.get(), fm); });
      ASSERT_EQ(Prnt_EndPage(pdev_.get()), 1);
    }
    ASSERT_EQ(Prnt_CloseJob(pdev_.get()), 1);
    EndDoc();
  }

  void PrintSpooled(const std::vector<Bitmap>& pages, std::uint32_t bandLines) {
    StartDoc();
    std::vector<std::uint8_t> bandBuffer(3000);  // the replay reads blocks in pieces
    pdev_->pBandBufMem = bandBuffer.data();
    pdev_->bandBufSize = static_cast<DWORD>(bandBuffer.size());
    pdev_->spoolMode = 1;
    for (const Bitmap& page : pages) {
      ++pdev_->pageNumber;
      if (!pdev_->spoolIndex) {
        ASSERT_EQ(SP_OpenFile(pdev_.get()), 1);
      }
      ASSERT_EQ(SP_StartPage(pdev_.get()), 1);
      WriteBands(page, bandLines, [&](FM* fm) { return SP_WriteData(pdev_.get(), fm); });
      ASSERT_EQ(SP_EndPage(pdev_.get()), 1);
    }
    ASSERT_EQ(SP_CloseFile(pdev_.get()), 1);
    Sp_FreeSpoolFileRes(pdev_.get());
    pdev_->pBandBufMem = nullptr;
    EndDoc();
  }

  static void ExpectSameImage(const devsim::PrintedPage& got, const Bitmap& want) {
    ASSERT_TRUE(got.decoded);
    ASSERT_EQ(got.width, (want.width + 31) / 32 * 32);
    ASSERT_GE(got.height, want.height);
    for (std::uint32_t y = 0; y < want.height; ++y) {
      ASSERT_TRUE(std::equal(want.bits.begin() + std::size_t{y} * want.rowBytes,
                             want.bits.begin() + std::size_t{y + 1} * want.rowBytes,
                             got.bits.begin() + std::size_t{y} * got.rowBytes))
          << "row " << y;
    }
  }

  HANDLE printer_ = nullptr;
  std::unique_ptr<PDEV> pdev_;
};
