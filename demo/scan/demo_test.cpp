// The README's main job: marlo-scan-demo against mfp-devsim in other processes, and the pages it
// writes read back with libpng: their sizes, and every row's line number from the test page.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "win/base.h"
#include "testsupport/fresh_root.h"

extern char** environ;

namespace {

struct Png {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colourType = -1;
  std::vector<std::vector<png_byte>> rows;
};

bool ReadPng(const std::string& path, Png* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->depth = png_get_bit_depth(png, info);
  out->colourType = png_get_color_type(png, info);
  out->rows.assign(out->height, std::vector<png_byte>(png_get_rowbytes(png, info)));
  for (auto& row : out->rows) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

// The line number in the first 16 pixels of a row (in the file a dark pixel is 0).
unsigned RowNumber(const Png& p, const std::vector<png_byte>& row) {
  unsigned n = 0;
  for (int i = 0; i < 16; ++i) {
    bool dark;
    if (p.depth == 1) {
      dark = ((row[i / 8] >> (7 - i % 8)) & 1) == 0;
    } else {
      dark = row[i * (p.colourType == PNG_COLOR_TYPE_RGB ? 3 : 1)] < 128;
    }
    n = (n << 1) | (dark ? 1 : 0);
  }
  return n;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env = extraEnv;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string item = *e;
    if (item.rfind("MFP_ROOT=", 0) == 0 || item.rfind("MFP_CLOCK_SCALE=", 0) == 0) continue;
    env.push_back(item);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (platform::SpawnProgram(args, &pid, {.environment = envp.data()}) != 0) return -1;
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(MarloScanDemo, PagesThroughTheExportsReadBackWithEveryLine) {
  const std::string dir = NewScratchFolder("scan-demo-");
  ASSERT_FALSE(dir.empty());
  const std::string root = dir + "/root";
  const std::string pages = dir + "/pages";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(pages);
  const std::string ready = dir + "/ready";

  const pid_t devsim =
      Spawn({MFP_DEVSIM_PROGRAM, "--product", "0x0201", "--root", root, "--ready-file", ready},
            {"MFP_ROOT=" + root});
  ASSERT_GT(devsim, 0);
  for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i) Sleep(10);
  ASSERT_TRUE(std::filesystem::exists(ready));

  // The demo's own pauses (the engine's lamp and window settling) on a fast clock, one that
  // still leaves the engine's time limits (an open's probe of 5 s) more than a second of real
  // time for the device program on a loaded machine.
  const pid_t demo = Spawn({MARLO_SCAN_DEMO, MARLO_LIBRARY, pages, "150"},
                           {"MFP_ROOT=" + root, "MFP_CLOCK_SCALE=4"});
  ASSERT_GT(demo, 0);
  const int demoResult = Wait(demo);
  kill(devsim, SIGTERM);
  EXPECT_EQ(Wait(devsim), 0);
  ASSERT_EQ(demoResult, 0);

  struct Expected {
    const char* file;
    int depth;
    int colourType;
    png_uint_32 width;  // 8.5 inch at 150 dpi, in whole bytes of pixels
  };
  for (const Expected& e : {Expected{"scan-lineart.png", 1, PNG_COLOR_TYPE_GRAY, 1272},
                            Expected{"scan-grey.png", 8, PNG_COLOR_TYPE_GRAY, 1275},
                            Expected{"scan-colour.png", 8, PNG_COLOR_TYPE_RGB, 1275}}) {
    SCOPED_TRACE(e.file);
    Png p;
    ASSERT_TRUE(ReadPng(pages + "/" + e.file, &p));
    EXPECT_EQ(p.width, e.width);
    EXPECT_EQ(p.height, 1650u);
    EXPECT_EQ(p.depth, e.depth);
    EXPECT_EQ(p.colourType, e.colourType);
    for (unsigned y = 0; y < p.height; ++y) ASSERT_EQ(RowNumber(p, p.rows[y]), y);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
