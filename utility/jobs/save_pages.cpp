// Saving a scanned page: as an image file named by date and time in the job's target folder
// (SaveScannedImage), or as one page of the PDF being built (WritePdfPages).
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "ansi_text.h"
#include "logo_form.h"
#include "main_form.h"
#include "platform/pdf.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/pdf.h"
#include "win/profile.h"

namespace mervo {

namespace {

struct RowProgress {
  TMainForm* form;
  std::int32_t record[2];  // row counter, progress switch
};

INT SaveRows(IMGBITMAP* bitmap, BYTE* buffer, INT row, INT rows, void* user) {
  auto* progress = static_cast<RowProgress*>(user);
  return progress->form->SaveRowCallback(bitmap, buffer, row, rows, progress->record);
}

// yyyymmdd-hhmmss of the local time now.
std::string DateStem() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char stem[32];
  std::snprintf(stem, sizeof stem, "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return stem;
}

}  // namespace

int TMainForm::SaveScannedImage(IMGBITMAP* bitmap, int format, int page,
                                const std::string& extension) {
  const std::string stem = DateStem();
  std::string name;
  if (!logo_ || logo_->FAdfLoaded == 0) {
    name = stem;
  } else if (page == 1) {
    FBatchStem = stem;
    name = FBatchStem + "-1";
  } else {
    if (FBatchStem.empty()) FBatchStem = stem;
    name = FBatchStem + "-" + std::to_string(page);
  }
  // The full name is kept whole: no buffer cuts a long target folder short.
  FLastSavedFile = platform::JoinPath(FTargetFolder, name + extension);
  DeleteFileA(FLastSavedFile.c_str());
  QApplication::restoreOverrideCursor();
  const int entry = FuncCombox->currentIndex();
  const int office = static_cast<int>(
      GetPrivateProfileIntA(std::to_string(entry).c_str(), "Office", -1, ProgramIniPath().c_str()));
  if (entry == 1 || office != -1) AttachList->addItem(FromAnsi(FLastSavedFile));

  IMGSAVEOPTIONS options;
  ImgGetDefaultSaveOptions(&options);
  if (bitmap->BitsPerPixel == 8 && format == IMG_FILE_TIF) options.Flags |= IMG_SAVE_GREY_TIFF;
  RowProgress progress{this, {1, JobWindow() ? 1 : 0}};
  int result = ImgSaveFile(FLastSavedFile.c_str(), bitmap, format, bitmap->BitsPerPixel, 10, 2,
                           SaveRows, &progress, &options);
  for (UINT slot = 0; slot < IMG_COMMENT_SLOTS; ++slot) ImgSetComment(slot, nullptr, 0);
  if (format == IMG_FILE_TIF || format == IMG_FILE_TIF_G4 || format == IMG_FILE_JPEG) {
    const std::string model =
        logo_ ? std::string(logo_->FModelName, strnlen(logo_->FModelName, sizeof logo_->FModelName))
              : std::string();
    const std::string text = "Kestrane-" + model.substr(0, 11);
    const UINT slot = format == IMG_FILE_JPEG ? IMG_COMMENT_JPEG : IMG_COMMENT_DESCRIPTION;
    const int set = ImgSetComment(slot, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<UINT>(text.size() + 1));
    options.WriteComments = 1;
    // The page is saved only once its comment is in: a comment that could not be written
    // (a full disk, a size limit) fails the page, which the job then reports.
    if (result == IMG_SUCCESS) result = set;
    if (result == IMG_SUCCESS) result = ImgWriteComments(FLastSavedFile.c_str(), &options);
  }
  QApplication::restoreOverrideCursor();
  return result;
}

int TMainForm::WritePdfPages(IMGBITMAP* bitmap, const std::string& pdfPath, int dpi, int imageType,
                             HGLOBAL dib, int page) {
  int result = -1;
  IMGBITMAP copy{};
  do {
    if (page == 1 && (!_pdfSetPath(pdfPath.c_str()) || !_pdfStartFile(2))) break;
    if (imageType != 0) {
      // The DIB is checked against its own allocation before a field of it is read.
      const auto* info = dib ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib)) : nullptr;
      if (!info) break;
      const std::size_t size = GlobalSize(dib);
      bool made = false;
      if (size >= sizeof(BITMAPINFOHEADER)) {
        const WORD bits = info->biBitCount;
        const std::size_t colours = bits <= 8 && bits > 0 ? (std::size_t{1} << bits) : 0;
        const std::size_t offset = sizeof(BITMAPINFOHEADER) + 4 * colours;
        made = size >= offset &&
               ImgConvertFromDIB(&copy, info, reinterpret_cast<const BYTE*>(info) + offset, size) ==
                   IMG_SUCCESS;
      }
      GlobalUnlock(dib);
      if (!made) break;
    } else if (ImgCopyBitmap(&copy, bitmap) != IMG_SUCCESS) {
      break;
    }
    ImgSetResolution(&copy, dpi, dpi);
    PDFIMAGE image{};
    image.width = copy.Width;
    image.height = copy.Height;
    image.bitsPerPixel = static_cast<UINT>(copy.BitsPerPixel);
    image.stride = copy.BytesPerLine;
    image.bits = copy.Data;
    image.palette = copy.BitsPerPixel <= 8 ? reinterpret_cast<const BYTE*>(copy.Palette) : nullptr;
    image.order = PDFIMAGE_BGR;
    // Line-art pages keep their own width: the page is not stretched to fill its rows.
    const int kind = copy.BitsPerPixel == 1   ? PDF_PAGE_LINEART
                     : copy.BitsPerPixel <= 8 ? PDF_PAGE_GREY
                                              : PDF_PAGE_COLOUR;
    if (!_pdfStartPage(page, kind, copy.Width, copy.Height, copy.XResolution, copy.YResolution))
      break;
    if (!(kind == PDF_PAGE_LINEART ? _pdfLineart(&image) : _jpegWriteImage(&image))) break;
    if (!_pdfEndPage()) break;
    result = 1;
  } while (false);
  ImgFreeBitmap(&copy);
  if (dib) GlobalFree(dib);
  return result;
}

}  // namespace mervo
