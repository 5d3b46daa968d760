// A fresh root with one installed printer, opened, whose driver is this family's.
#pragma once

#include <string>

#include "test_root.h"
#include "ui/ui.h"
#include "win/printer_info.h"
#include "win/spooler.h"

class UiPrinter : public DriverRoot {
 protected:
  void SetUp() override {
    DriverRoot::SetUp();
    ASSERT_TRUE(platform::InstallPrinter(name_));
    ASSERT_TRUE(platform::SetPrinterDriver(name_, u"Laser 390", u"rq77m0dr", u"qv390bui"));
    ASSERT_TRUE(OpenPrinterW(name_.data(), &printer_, nullptr));
  }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    DriverRoot::TearDown();
  }
  // Adds a printer form; marked forms carry the driver's paper code.
  void AddForm(const std::u16string& name, LONG w, LONG h, bool marked, LONG code) {
    std::u16string n = name;
    FORM_INFO_1W form{};
    form.pName = n.data();
    form.Size = SIZEL{w, h};
    form.ImageableArea = marked ? RECTL{3, code, w, h} : RECTL{0, 0, w, h};
    ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&form)));
  }

  std::u16string name_ = u"Office";
  HANDLE printer_ = nullptr;
};
