// Drives the bridge module as the 16-bit driver part does: arguments laid out as 16-bit words,
// buffers in segments reached by 16:16 pointers through a selector table, every call through
// the module's call table.
#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <jbig.h>
}

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/hxqdll32.h"
#include "testsupport/fresh_root.h"
#include "bridge/thunk.h"
#include "drvcommon/kzapi.h"
#include "testsupport/export_fault.h"
#include "platform/root.h"
#include "win/profile.h"
#include "render/pdev.h"
#include "render/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The selector table: each selector a segment of at most 64 KiB.
class SelectorTable : public ThunkSelectorMap {
 public:
  WORD Allocate(std::size_t bytes) {
    EXPECT_LE(bytes, 0x10000u);
    const WORD selector = next_;
    next_ += 8;
    segments_[selector].memory.assign(bytes, 0);
    return selector;
  }
  std::uint8_t* Flat(WORD selector) { return segments_.at(selector).memory.data(); }
  bool Map(WORD selector, WORD offset, void** flat) override {
    auto it = segments_.find(selector);
    if (it == segments_.end() || offset >= it->second.memory.size()) return false;
    ++it->second.locks;
    *flat = it->second.memory.data() + offset;
    return true;
  }
  void Release(WORD selector) override { --segments_.at(selector).locks; }
  int Locks() const {
    int n = 0;
    for (const auto& [selector, segment] : segments_) n += segment.locks;
    return n;
  }

 private:
  struct Segment {
    Bytes memory;
    int locks = 0;
  };
  std::map<WORD, Segment> segments_;
  WORD next_ = 0x0107;
};

// A 16-bit caller's argument words.
struct Frame {
  std::vector<WORD> words;
  Frame& U32(DWORD v) {
    words.push_back(WORD(v));
    words.push_back(WORD(v >> 16));
    return *this;
  }
  Frame& Short(SHORT v) {
    words.push_back(WORD(v));
    return *this;
  }
  Frame& Word(WORD v) {
    words.push_back(v);
    return *this;
  }
  Frame& Ptr(WORD selector, WORD offset = 0) {
    words.push_back(offset);
    words.push_back(selector);
    return *this;
  }
};

// A random-run page whose rows are padded to whole 32-bit words, 1 = black.
struct Page {
  DWORD width, rows, rowBytes;
  Bytes bits;
  Page(DWORD w, DWORD h, unsigned seed) : width(w), rows(h), rowBytes((w + 31) / 32 * 4) {
    bits.assign(std::size_t{rowBytes} * rows, 0);
    std::mt19937 random(seed);
    for (DWORD y = 0; y < rows; ++y) {
      bool black = random() & 1;
      for (DWORD x = 0; x < width;) {
        const DWORD run = 1 + random() % (y % 5 == 0 ? 4 : 60);
        for (DWORD i = 0; i < run && x < width; ++i, ++x)
          if (black) bits[std::size_t{y} * rowBytes + x / 8] |= 0x80 >> (x % 8);
        black = !black;
      }
    }
  }
};

// The module's entry reads the debug switch of component DLL32: with it on, the library's
// trace reaches the log; with it off, nothing does. Each load is a copy of the module of its
// own, so that its entry runs.
TEST(BridgeEntry, ReadsTheDebugSwitchOfItsComponent) {
  const std::string root = NewScratchFolder("bridge-entry");
  ASSERT_FALSE(root.empty());
  platform::SetRoot(root);
  using PathName = int (*)(char*, int, WORD);
  int copies = 0;
  auto load = [&](PathName* pathName) {
    const std::string copy = root + "/hxqdll32-" + std::to_string(++copies) + ".so";
    std::filesystem::copy_file(HXQDLL32_PATH, copy);
    void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    *pathName = module ? reinterpret_cast<PathName>(dlsym(module, "kzGetPathName")) : nullptr;
    EXPECT_NE(*pathName, nullptr);
    return module;
  };
  PathName pathName = nullptr;
  void* first = load(&pathName);
  ASSERT_TRUE(first && pathName);
  char ini[MAX_PATH] = {};
  ASSERT_GT(pathName(ini, sizeof ini, 4), 0);  // RQ77Mx.ini
  dlclose(first);
  const std::string log = platform::HostPath("c:\\debug.log");
  for (const char* on : {"1", "0"}) {
    SCOPED_TRACE(on);
    std::filesystem::remove(log);
    ASSERT_TRUE(WritePrivateProfileStringA("Debug", "DebugLevel", "1", ini));
    ASSERT_TRUE(WritePrivateProfileStringA("Debug", "DLL32", on, ini));
    void* module = load(&pathName);
    ASSERT_TRUE(module && pathName);
    char path[MAX_PATH] = {};
    EXPECT_GT(pathName(path, sizeof path, 4), 0);  // traced at level 1
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("kzGetPathName::pathname = ") != std::string::npos, *on == '1') << text;
    dlclose(module);
  }
  std::filesystem::remove_all(root);
}

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string folder = NewScratchFolder("bridge");
    ASSERT_FALSE(folder.empty());
    root_ = new std::string(folder);
    platform::SetRoot(*root_);
    module_ = dlopen(HXQDLL32_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    table_ = static_cast<const ThunkData32*>(dlsym(module_, "thk_ThunkData32"));
    ASSERT_NE(table_, nullptr);
  }
  static void TearDownTestSuite() {
    if (module_) dlclose(module_);
    if (root_) std::filesystem::remove_all(*root_);
    delete root_;
  }

  // Runs 16-bit call `number` with `frame`; every pointer must be released after it.
  DWORD Call(WORD number, const Frame& frame) {
    const ThunkCall32& call = table_->calls[number - 1];
    EXPECT_EQ(call.number, number);
    DWORD result = 0xDEADBEEF;
    EXPECT_TRUE(ThunkCallFrom16(call, frame.words.data(), frame.words.size(), ldt_, &result))
        << call.name;
    EXPECT_EQ(ldt_.Locks(), 0) << call.name;
    return result;
  }

  // Codes a page block by block through call 13, as the 16-bit side would.
  Bytes CompressThroughTable(const Page& page, DWORD blockRows) {
    Bytes all;
    const WORD in = ldt_.Allocate(std::size_t{page.rowBytes} * blockRows);
    const WORD out = ldt_.Allocate(0x10000);
    for (DWORD y = 0, block = 0; y < page.rows; y += blockRows, ++block) {
      const DWORD rows = std::min(blockRows, page.rows - y);
      const DWORD bytes = rows * page.rowBytes;
      std::memcpy(ldt_.Flat(in), page.bits.data() + std::size_t{y} * page.rowBytes, bytes);
      const LONG n = static_cast<LONG>(Call(
          13,
          Frame().Ptr(in).Ptr(out).U32(bytes).U32(0x10000).U32(page.rowBytes).U32(block).U32(0)));
      EXPECT_GT(n, 0) << "block " << block;
      if (n <= 0) return {};
      all.insert(all.end(), ldt_.Flat(out), ldt_.Flat(out) + n);
    }
    return all;
  }

  static inline std::string* root_ = nullptr;
  static inline void* module_ = nullptr;
  static inline const ThunkData32* table_ = nullptr;
  SelectorTable ldt_;
};

TEST_F(Bridge, TableHoldsTheThirteenCallsWithTheirForms) {
  // Call number → function and the forms of its 16-bit arguments (u u32, s short, w word,
  // p pointer), in declaration order.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"kzSleep", "u"},
      {"kzGetDevicePaperSize", "sww"},
      {"kzGetDevicePaperScale", "ssss"},
      {"kzGetDeviceImageScale", "ssss"},
      {"kzGetFilePath", "pp"},
      {"kzGetPathName", "pww"},
      {"kzGetDirectory", "pww"},
      {"kzCreateOverlayBMP", "ppsssssspssssssss"},
      {"IsMetricCountry_32", ""},
      {"GlobalMemSize_32", ""},
      {"Rotation90_32", "ppuuuuu"},
      {"Orrel_MonoCompress", "uupp"},
      {"MonoCompress", "ppuuuuu"},
  };
  ASSERT_EQ(table_->count, want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const ThunkCall32& call = table_->calls[i];
    EXPECT_EQ(call.number, i + 1);
    EXPECT_EQ(call.name, want[i].first);
    // The entry calls the module's own export of that name.
    EXPECT_EQ(call.function, dlsym(module_, want[i].first.c_str())) << want[i].first;
    std::string forms;
    for (int a = 0; a < call.argCount; ++a) forms += " uswp"[call.forms[a]];
    EXPECT_EQ(forms, want[i].second) << want[i].first;
  }
}

TEST_F(Bridge, ShortsAreSignExtendedAndWordsZeroExtended) {
  // A short -1 pages per sheet is "one or fewer": the scale applies (50% of 50%).
  EXPECT_EQ(Call(4, Frame().Short(2).Short(-1).Short(50).Short(50)), 25u);
  EXPECT_EQ(Call(4, Frame().Short(2).Short(2).Short(50).Short(50)), 100u);
  // A short -1 width gives a negative scale, and the 32-bit result comes back whole.
  EXPECT_EQ(static_cast<LONG>(Call(3, Frame().Short(100).Short(100).Short(-1).Short(100))), -1);
  // Words stay 65535; a short -1 `which` picks the first size.
  EXPECT_EQ(Call(2, Frame().Short(-1).Word(65535).Word(7)), 65535u);
  EXPECT_EQ(Call(2, Frame().Short(1).Word(65535).Word(7)), 7u);

  // A word size of 65535 reaches kzGetPathName as a size it accepts (as -1 it refuses).
  const WORD buffer = ldt_.Allocate(65535);
  ASSERT_EQ(Call(6, Frame().Ptr(buffer).Word(65535).Word(4)), 1u);
  const std::string path = reinterpret_cast<const char*>(ldt_.Flat(buffer));
  EXPECT_TRUE(path.ends_with("RQ77Mx.ini")) << path;

  // The high word of a u32: a capacity of exactly 64 KiB.
  const Page page(64, 8, 3);
  const WORD in = ldt_.Allocate(page.bits.size());
  const WORD out = ldt_.Allocate(0x10000);
  std::memcpy(ldt_.Flat(in), page.bits.data(), page.bits.size());
  EXPECT_GT(static_cast<LONG>(Call(13, Frame()
                                           .Ptr(in)
                                           .Ptr(out)
                                           .U32(DWORD(page.bits.size()))
                                           .U32(0x10000)
                                           .U32(page.rowBytes)
                                           .U32(0)
                                           .U32(0xFFFFFFFF))),
            0);
}

TEST_F(Bridge, PointersAreMappedForTheCallOnly) {
  const WORD name = ldt_.Allocate(64);
  const WORD dir = ldt_.Allocate(260);
  std::strcpy(reinterpret_cast<char*>(ldt_.Flat(name)) + 4, "C:\\Data\\Sub\\file.bmp");
  EXPECT_EQ(Call(5, Frame().Ptr(dir).Ptr(name, 4)), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(ldt_.Flat(dir)), "C:\\Data\\Sub\\");

  // 0:0 is a null pointer, which the routine refuses.
  EXPECT_EQ(Call(6, Frame().Ptr(0).Word(260).Word(4)), 0u);

  // An unknown selector or an offset past the segment never reaches the function, and what
  // was mapped before the bad pointer is released.
  DWORD result = 0;
  const ThunkCall32& filePath = table_->calls[4];
  Frame badSelector = Frame().Ptr(dir).Ptr(0x7777);
  EXPECT_FALSE(
      ThunkCallFrom16(filePath, badSelector.words.data(), badSelector.words.size(), ldt_, &result));
  Frame pastEnd = Frame().Ptr(dir).Ptr(name, 64);
  EXPECT_FALSE(
      ThunkCallFrom16(filePath, pastEnd.words.data(), pastEnd.words.size(), ldt_, &result));
  Frame shortFrame = Frame().Ptr(dir);
  EXPECT_FALSE(
      ThunkCallFrom16(filePath, shortFrame.words.data(), shortFrame.words.size(), ldt_, &result));
  EXPECT_EQ(ldt_.Locks(), 0);
}

// The image header the stream leaves out, for JBIG-KIT.
Bytes Bih(DWORD width, DWORD height, DWORD l0) {
  Bytes b = {0, 0, 1, 0};
  for (DWORD v : {width, height, l0})
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
  b.insert(b.end(), {8, 0, JBG_ILEAVE | JBG_SMID, JBG_TPBON});
  return b;
}

TEST_F(Bridge, MonoCompressCodesAsTheGraphicsModule) {
  const Page page(1216, 300, 11);
  const DWORD blockRows = 128;

  // The graphics module's first block of a page, from its own stream code.
  PDEV pdev;
  Bytes module(0x10000);
  Bytes block0(page.bits.begin(), page.bits.begin() + std::size_t{page.rowBytes} * blockRows);
  const LONG moduleBytes =
      OutputCompression(&pdev, block0.data(), module.data(), DWORD(block0.size()),
                        DWORD(module.size()), page.rowBytes, 0, 2);
  ASSERT_GT(moduleBytes, 0);
  module.resize(moduleBytes);

  const Bytes stream = CompressThroughTable(page, blockRows);
  ASSERT_GE(stream.size(), module.size());
  EXPECT_TRUE(std::equal(module.begin(), module.end(), stream.begin()));
  // The adaptive-template marker starts a new image.
  EXPECT_EQ(stream[0], 0xFF);
  EXPECT_EQ(stream[1], 0x06);

  // JBIG-KIT reads the whole page back dot for dot.
  Bytes bie = Bih(page.rowBytes * 8, page.rows, blockRows);
  bie.insert(bie.end(), stream.begin(), stream.end());
  jbg_dec_state d;
  jbg_dec_init(&d);
  std::size_t used = 0;
  const int rc = jbg_dec_in(&d, bie.data(), bie.size(), &used);
  ASSERT_EQ(rc, JBG_EOK) << jbg_strerror(rc);
  ASSERT_EQ(jbg_dec_getheight(&d), page.rows);
  ASSERT_EQ(jbg_dec_getwidth(&d), page.rowBytes * 8);
  EXPECT_EQ(std::memcmp(jbg_dec_getimage(&d, 0), page.bits.data(), page.bits.size()), 0);
  jbg_dec_free(&d);
}

TEST_F(Bridge, MonoCompressCallsAreSerialised) {
  // Block 0 from four threads at once: each call codes on the process-wide coder alone, so
  // every result equals the one coded with no other caller.
  const Page page(2400, 64, 5);
  using Fn = LONG (*)(const void*, void*, DWORD, DWORD, DWORD, DWORD, DWORD);
  auto mono = reinterpret_cast<Fn>(dlsym(module_, "MonoCompress"));
  ASSERT_NE(mono, nullptr);
  Bytes want(0x10000);
  const LONG n = mono(page.bits.data(), want.data(), DWORD(page.bits.size()), DWORD(want.size()),
                      page.rowBytes, 0, 0);
  ASSERT_GT(n, 0);
  want.resize(n);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      Bytes out(0x10000);
      for (int i = 0; i < 25; ++i) {
        const LONG got = mono(page.bits.data(), out.data(), DWORD(page.bits.size()),
                              DWORD(out.size()), page.rowBytes, 0, 0);
        if (got != n || !std::equal(want.begin(), want.end(), out.begin())) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Bridge, OwnFunctions) {
  const WORD a = ldt_.Allocate(16), b = ldt_.Allocate(16);
  EXPECT_EQ(Call(12, Frame().U32(1).U32(2).Ptr(a).Ptr(b)), 0xFFFFFFFFu);
  EXPECT_EQ(Call(12, Frame().U32(0).U32(0).Ptr(0).Ptr(0)), 0xFFFFFFFFu);

  // The machine's memory, capped at what 32 bits hold.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long kib = 0;
  while (meminfo >> key && key != "MemTotal:") meminfo.ignore(256, '\n');
  ASSERT_TRUE(meminfo >> kib);
  EXPECT_EQ(Call(10, Frame()), DWORD(std::min(kib * 1024, 0xFFFFFFFFull)));

  // A quarter turn clockwise through call 11: an 8x8 block with one dot at the top left ends
  // up at the top right.
  const WORD src = ldt_.Allocate(8), dst = ldt_.Allocate(8);
  ldt_.Flat(src)[0] = 0x80;
  // Clockwise starts at the first byte of the last row.
  Call(11, Frame().Ptr(src, 7).Ptr(dst).U32(1).U32(1).U32(8).U32(1).U32(1));
  EXPECT_EQ(ldt_.Flat(dst)[0], 0x01);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(ldt_.Flat(dst)[i], 0) << i;
}

// Every function export of the loaded module: a throw inside answers its failure value with
// the last error set.
TEST_F(Bridge, ThrowInsideAnExportAnswersItsFailureValue) {
  using AnsiPath = int (*)(LPSTR, int, WORD);
  using AnsiFilePath = int (*)(LPSTR, LPCSTR);
  using AnsiOverlay = int (*)(LPCSTR, LPCSTR, LONG, LONG, LONG, LONG, LONG, LONG, const BYTE*, LONG,
                              LONG, LONG, LONG, LONG, LONG, LONG, LONG);
#define EXPORT(name, declared, failure) \
  EXPORT_FAULT_ENTRY(#name, declared, dlsym(module_, #name), failure)
  export_fault::ExpectFailureAnswers({
      EXPORT(MonoCompress, MonoCompress, 0),
      EXPORT(GlobalMemSize_32, GlobalMemSize_32, 0),
      EXPORT(IsMetricCountry_32, IsMetricCountry_32, 0),
      EXPORT(Rotation90_32, Rotation90_32, 0),
      EXPORT(kzGetPathName, AnsiPath(), 0),
      EXPORT(kzGetDirectory, AnsiPath(), 0),
      EXPORT(kzGetFilePath, AnsiFilePath(), 0),
      EXPORT(kzCreateOverlayBMP, AnsiOverlay(), KZ_ERR_ALLOC),
  });
#undef EXPORT
}

}  // namespace
