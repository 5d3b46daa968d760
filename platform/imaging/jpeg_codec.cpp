// JPEG files through libjpeg: 8-bit grey (a grey palette) as one component, everything else as
// RGB; read back as 8-bit grey or 24 bits. libjpeg's error exit is a jump back to the call.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "codec.h"

namespace imaging {

namespace {

struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void JumpOut(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}
void Silent(j_common_ptr) {}

// The coded data appended straight to the caller's vector: it grows in place (within the
// capacity it already has when the caller reuses it) instead of through libjpeg's own
// doubling buffer and a copy at the end.
struct VectorDestination {
  jpeg_destination_mgr manager;
  std::vector<BYTE>* out;
  volatile bool noMemory;  // the data could not grow: the coding stopped for want of memory
};

void OfferSpace(j_compress_ptr c, std::size_t used) {
  auto* d = reinterpret_cast<VectorDestination*>(c->dest);
  std::vector<BYTE>& out = *d->out;
  const std::size_t grown = std::max({out.capacity(), used * 2, std::size_t{1} << 16});
  bool grew = true;
  try {
    out.resize(grown);
  } catch (const std::bad_alloc&) {
    grew = false;
  }
  if (!grew) {
    d->noMemory = true;
    c->err->error_exit(reinterpret_cast<j_common_ptr>(c));
  }
  d->manager.next_output_byte = out.data() + used;
  d->manager.free_in_buffer = grown - used;
}
void StartDestination(j_compress_ptr c) {
  OfferSpace(c, 0);
}
boolean GrowDestination(j_compress_ptr c) {
  // Called when the space offered is full.
  OfferSpace(c, reinterpret_cast<VectorDestination*>(c->dest)->out->size());
  return TRUE;
}
void EndDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDestination*>(c->dest);
  d->out->resize(d->out->size() - d->manager.free_in_buffer);
}

}  // namespace

INT EncodeJpeg(const IMGBITMAP& b, const RowReader& rows, const EncodeOptions& options,
               std::vector<BYTE>& out) {
  out.clear();
  // Colour unless the pixels are grey levels; 1 bit and palettes are looked up per pixel.
  const bool grey = (b.BitsPerPixel == 8 && GreyPalette(b)) || (b.BitsPerPixel <= 8 && [&] {
                      for (unsigned i = 0; i < (1u << b.BitsPerPixel); ++i) {
                        const RGBQUAD& e = b.Palette[i];
                        if (e.rgbBlue != e.rgbGreen || e.rgbGreen != e.rgbRed) return false;
                      }
                      return true;
                    }());
  const int components = grey ? 1 : 3;
  std::vector<BYTE> line(std::size_t(b.Width) * std::size_t(components));
  jpeg_compress_struct c{};
  ErrorJump error;
  c.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JumpOut;
  error.manager.output_message = Silent;
  VectorDestination destination{};
  destination.manager.init_destination = StartDestination;
  destination.manager.empty_output_buffer = GrowDestination;
  destination.manager.term_destination = EndDestination;
  destination.out = &out;
  // Everything that lives across the jump is declared above it.
  volatile INT result = IMG_SUCCESS;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&c);
    out.clear();
    if (destination.noMemory) return IMG_ERROR_NO_MEMORY;
    return result == IMG_SUCCESS ? IMG_ERROR_FILE_WRITE : result;
  }
  jpeg_create_compress(&c);
  c.dest = &destination.manager;
  c.image_width = JDIMENSION(b.Width);
  c.image_height = JDIMENSION(b.Height);
  c.input_components = components;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, options.quality, TRUE);
  if (b.XResolution > 0 && b.YResolution > 0 && b.XResolution <= 65535 && b.YResolution <= 65535) {
    c.density_unit = 1;
    c.X_density = UINT16(b.XResolution);
    c.Y_density = UINT16(b.YResolution);
  }
  jpeg_start_compress(&c, TRUE);
  for (LONG y = 0; y < b.Height; ++y) {
    const BYTE* row = rows(y);
    if (!row) {
      result = IMG_ERROR_USER_ABORT;
      jpeg_abort_compress(&c);
      std::longjmp(error.jump, 1);
    }
    JSAMPROW sample = const_cast<BYTE*>(row);
    if (b.BitsPerPixel != 24 && !(b.BitsPerPixel == 8 && GreyPalette(b))) {
      for (LONG x = 0; x < b.Width; ++x) {
        const unsigned index = b.BitsPerPixel == 8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1u;
        const RGBQUAD& e = b.Palette[index];
        if (grey) {
          line[std::size_t(x)] = e.rgbRed;
        } else {
          line[3 * std::size_t(x)] = e.rgbBlue;
          line[3 * std::size_t(x) + 1] = e.rgbGreen;
          line[3 * std::size_t(x) + 2] = e.rgbRed;
        }
      }
      sample = line.data();
    }
    jpeg_write_scanlines(&c, &sample, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return IMG_SUCCESS;
}

INT DecodeJpeg(const BYTE* data, std::size_t size, IMGBITMAP* out, IMGFILEINFO* info) {
  jpeg_decompress_struct d{};
  ErrorJump error;
  d.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JumpOut;
  error.manager.output_message = Silent;
  IMGBITMAP made{};
  volatile INT result = IMG_ERROR_FILE_FORMAT;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&d);
    ImgFreeBitmap(&made);
    return result;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d, TRUE);
  if (!ValidFileSize(d.image_width, d.image_height)) std::longjmp(error.jump, 1);
  const bool grey = d.num_components == 1;
  d.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // At most what a few rows of the largest picture need, besides the picture itself.
  d.mem->max_memory_to_use = 64L << 20;
  jpeg_start_decompress(&d);
  if (d.output_components != (grey ? 1 : 3)) std::longjmp(error.jump, 1);
  result = ImgCreateBitmap(&made, IMG_MEMORY_CONVENTIONAL, LONG(d.output_width),
                           LONG(d.output_height), grey ? 8 : 24, IMG_ORDER_BGR, nullptr, 0, 0);
  if (result != IMG_SUCCESS) std::longjmp(error.jump, 1);
  result = IMG_ERROR_FILE_FORMAT;
  if (d.saw_JFIF_marker && d.X_density > 0 && d.Y_density > 0 && d.density_unit != 0) {
    made.XResolution = d.density_unit == 2 ? LONG(d.X_density * 2.54 + 0.5) : LONG(d.X_density);
    made.YResolution = d.density_unit == 2 ? LONG(d.Y_density * 2.54 + 0.5) : LONG(d.Y_density);
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = Row(made, LONG(d.output_scanline));
    if (jpeg_read_scanlines(&d, &row, 1) != 1) std::longjmp(error.jump, 1);
  }
  jpeg_finish_decompress(&d);
  // A warning means damaged or missing data (libjpeg fills the rest with grey): not a page.
  if (error.manager.num_warnings != 0) std::longjmp(error.jump, 1);
  jpeg_destroy_decompress(&d);
  if (info) {
    info->Format = IMG_FILE_JPEG;
    info->Width = made.Width;
    info->Height = made.Height;
    info->BitsPerPixel = grey ? 8 : 24;
    info->XResolution = made.XResolution;
    info->YResolution = made.YResolution;
  }
  ImgFreeBitmap(out);
  *out = made;
  return IMG_SUCCESS;
}

}  // namespace imaging
