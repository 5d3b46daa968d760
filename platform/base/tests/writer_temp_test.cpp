// Writers' temporaries: where they are made, what their names say, and which ones the sweep
// removes: those of writers killed with SIGKILL, never a live writer's, never a look-alike.
#include "platform/writer_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/regular_file.h"
#include "testsupport/fresh_root.h"
#include "testsupport/fuse_disk.h"
#include "testsupport/skipped_part.h"
#include "win/base.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The content of a file, whole; "" when it cannot be read.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadProcStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Field 22 of /proc/<pid>/stat.
std::string StartOf(pid_t pid) {
  const std::string stat = ReadProcStat(pid);
  std::size_t at = stat.rfind(')') + 2;
  for (int field = 3; field < 22; ++field) at = stat.find(' ', at) + 1;
  return stat.substr(at, stat.find(' ', at) - at);
}

std::string Boot() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  in >> id;
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id.substr(0, 8);
}

// A process id that no process has now: a child that ended and was reaped.
pid_t DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// The parent's ends of the children's hold pipes: each child closes the others' ends, so that
// ending one child does not wait for another.
std::vector<int> gHoldEnds;

// A child that runs `body` and then waits until `End` closes its hold pipe.
struct Child {
  pid_t pid = -1;
  int release = -1;
  void End() {
    gHoldEnds.erase(std::remove(gHoldEnds.begin(), gHoldEnds.end(), release), gHoldEnds.end());
    if (release >= 0) ::close(release);
    release = -1;
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};
template <class Body>
Child StartChild(Body body) {
  int ready[2], hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    for (int fd : gHoldEnds) ::close(fd);
    body();
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);  // no destructor runs: what the body made stays as a killed writer leaves it
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c;
  if (::read(ready[0], &c, 1) != 1) ADD_FAILURE() << "child failed";
  ::close(ready[0]);
  gHoldEnds.push_back(hold[1]);
  return Child{pid, hold[1]};
}

class WriterTempTest : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    folder_ = scratch_ + "/Scans";
    fs::create_directories(folder_);
  }
  std::string Temps() {
    std::string list;
    for (const std::string& n : Names(folder_))
      if (platform::IsWriterTempName(n)) list += n + " ";
    return list;
  }
  std::string folder_;
};

TEST_F(WriterTempTest, ATemporaryIsHiddenBesideItsFileAndSaysWhatAndWhose) {
  const std::string final = folder_ + "/20260103-090005.pdf";
  platform::WriterTemp temp;
  ASSERT_TRUE(temp.Create(final)) << strerror(errno);
  const std::string name = fs::path(temp.Path()).filename().string();
  EXPECT_EQ(fs::path(temp.Path()).parent_path().string(), folder_);
  const std::string whose = std::to_string(::getpid()) + "-" + StartOf(::getpid()) + "-" + Boot();
  EXPECT_EQ(name.rfind(".20260103-090005.pdf." + whose + ".", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string(".20260103-090005.pdf.").size() + whose.size() + 12) << name;
  EXPECT_EQ(fs::path(name).extension(), ".part");
  std::string finalName;
  EXPECT_TRUE(platform::IsWriterTempName(name, &finalName));
  EXPECT_EQ(finalName, "20260103-090005.pdf");
  struct stat st {};
  ASSERT_EQ(::lstat(temp.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another writer of the same file gets a temporary of its own.
  platform::WriterTemp second;
  ASSERT_TRUE(second.Create(final));
  EXPECT_NE(second.Path(), temp.Path());
  EXPECT_FALSE(fs::exists(final));

  // Written and given its name: the temporary is gone, the file is there, a discard after the
  // publish removes nothing.
  ASSERT_EQ(::write(temp.Descriptor(), "whole", 5), 5);
  const std::string tempPath = temp.Path();
  ASSERT_TRUE(temp.Replace(final));
  EXPECT_EQ(temp.Path(), final);
  temp.Discard();
  EXPECT_FALSE(fs::exists(tempPath));
  EXPECT_EQ(fs::file_size(final), 5u);
  // A discarded temporary is removed, unless a file took its name meanwhile.
  const std::string secondPath = second.Path();
  second.Discard();
  EXPECT_FALSE(fs::exists(secondPath));
  platform::WriterTemp third;
  ASSERT_TRUE(third.Create(final));
  const std::string thirdPath = third.Path();
  fs::remove(thirdPath);
  std::ofstream(thirdPath) << "someone else's";
  third.Discard();
  EXPECT_TRUE(fs::exists(thirdPath));
  fs::remove(thirdPath);
  EXPECT_EQ(Names(folder_), std::set<std::string>{"20260103-090005.pdf"});

  // A final name that fits with the rest is carried whole, to the last byte of a file name.
  const std::size_t rest = name.size() - std::string("20260103-090005.pdf").size();
  platform::WriterTemp fits;
  ASSERT_TRUE(fits.Create(folder_ + "/" + std::string(255 - rest, 'f')));
  EXPECT_EQ(fs::path(fits.Path()).filename().string().size(), 255u);
  EXPECT_TRUE(platform::IsWriterTempName(fs::path(fits.Path()).filename().string(), &finalName));
  EXPECT_EQ(finalName, std::string(255 - rest, 'f'));
  fits.Discard();

  // A final name too long for the rest is cut at a character boundary; no link is followed.
  std::string longName;
  while (longName.size() < 240) longName += "\xC3\xA9";  // é
  platform::WriterTemp cut;
  ASSERT_TRUE(cut.Create(folder_ + "/" + longName + ".pdf"));
  const std::string cutName = fs::path(cut.Path()).filename().string();
  EXPECT_LE(cutName.size(), 255u);
  ASSERT_TRUE(platform::IsWriterTempName(cutName, &finalName));
  EXPECT_EQ(longName.rfind(finalName, 0), 0u);
  EXPECT_EQ(finalName.size() % 2, 0u);
  EXPECT_FALSE(platform::WriterTemp().Create(folder_ + "/"));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(platform::WriterTemp().Create(scratch_ + "/no/such/folder.pdf"));
  EXPECT_EQ(errno, ENOENT);
}

// A finished file never replaces a file or a link at its name: it takes the first free
// numbered name beside it, on a file system with the no-replace rename, with hard links only,
// and with neither.
TEST_F(WriterTempTest, AFinishedFileTakesAFreeNameAndReplacesNothing) {
  EXPECT_EQ(platform::NumberedName("/a/scan.pdf", 1), "/a/scan (1).pdf");
  EXPECT_EQ(platform::NumberedName("/a.b/scan", 2), "/a.b/scan (2)");
  EXPECT_EQ(platform::NumberedName(".hidden", 3), ".hidden (3)");
  EXPECT_EQ(platform::NumberedName("x.tar.gz", 12), "x.tar (12).gz");
  // A name of the longest length gives room for the number from its stem.
  const std::string longest = std::string(246, 'n') + "\xC3\xA9.pdf";
  EXPECT_EQ(platform::NumberedName("/a/" + longest, 7), "/a/" + std::string(246, 'n') + " (7).pdf");
  const std::string target = scratch_ + "/target.pdf";
  std::ofstream(target) << "a link's target";
  const struct {
    const char* way;
    platform::SimulatedFileSystem fs;
  } ways[] = {
      {"no-replace rename", {}},
      {"no no-replace rename", {.noReplaceRename = true}},
      {"by name: no-replace rename", {.noLinkFromDescriptor = true}},
      {"by name: no no-replace rename", {.noLinkFromDescriptor = true, .noReplaceRename = true}},
      {"by name: neither", {.noUnnamedFiles = true, .noReplaceRename = true, .noHardLinks = true}},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    platform::SimulateFileSystem(way.fs);
    const struct {
      const char* name;
      const char* planted;  // what stands at the name: "file", "link", "dangling", "two"
      const char* want;
      platform::Placement placement;
    } cases[] = {
        {"free.pdf", "", "free.pdf", platform::Placement::AsAsked},
        {"file.pdf", "file", "file (1).pdf", platform::Placement::FreeName},
        {"link.pdf", "link", "link (1).pdf", platform::Placement::FreeName},
        {"dangling.pdf", "dangling", "dangling (1).pdf", platform::Placement::FreeName},
        {"two.tif", "two", "two (2).tif", platform::Placement::FreeName},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string final = folder_ + "/" + c.name;
      const std::string planted = c.planted;
      if (planted == "file" || planted == "two") std::ofstream(final) << "someone else's";
      if (planted == "two") std::ofstream(folder_ + "/two (1).tif") << "someone else's";
      if (planted == "link") {
        ASSERT_EQ(::symlink(target.c_str(), final.c_str()), 0);
      }
      if (planted == "dangling") {
        ASSERT_EQ(::symlink((scratch_ + "/nowhere.pdf").c_str(), final.c_str()), 0);
      }
      platform::WriterTemp temp;
      ASSERT_TRUE(temp.Create(final));
      ASSERT_EQ(::write(temp.Descriptor(), "scan", 4), 4);
      platform::Placement placement = platform::Placement::None;
      ASSERT_TRUE(temp.TakeFreeName(final, &placement)) << strerror(errno);
      EXPECT_EQ(placement, c.placement);
      EXPECT_EQ(temp.Path(), folder_ + "/" + c.want);
      std::ifstream in(temp.Path());
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "scan");
      temp.Discard();
      EXPECT_TRUE(fs::exists(folder_ + "/" + c.want)) << "a discard after the publish";
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a link's target");
    EXPECT_FALSE(fs::exists(scratch_ + "/nowhere.pdf"));
    for (const char* other : {"file.pdf", "two.tif", "two (1).tif"}) {
      std::ifstream kept(folder_ + "/" + other);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's") << other;
    }
    EXPECT_TRUE(fs::is_symlink(folder_ + "/link.pdf"));
    EXPECT_EQ(Temps(), "");
    EXPECT_EQ(Names(folder_).size(), 10u);
  }
  platform::SimulateFileSystem();

  // The finished file gets the mode of any new file of the user.
  platform::WriterTemp temp;
  ASSERT_TRUE(temp.Create(folder_ + "/mode.pdf"));
  const mode_t mask = ::umask(027);
  EXPECT_TRUE(temp.GiveNewFileMode());
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::fstat(temp.Descriptor(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Writers killed with SIGKILL in the middle of their file leave their temporaries; the sweep
// removes exactly those, and a live writer's (another process's, this one's) stays.
TEST_F(WriterTempTest, TheSweepRemovesKilledWritersTemporariesAndNoLiveOnes) {
  const std::string final = folder_ + "/scan.pdf";
  std::vector<Child> killed;
  for (int n = 0; n < 3; ++n) {
    killed.push_back(StartChild([&] {
      platform::WriterTemp temp;
      if (!temp.Create(final) || ::write(temp.Descriptor(), "%PDF-1.4\n", 9) != 9) ::_exit(3);
      static platform::WriterTemp kept;  // never destroyed: the child dies with it open
      kept = std::move(temp);
    }));
  }
  Child live = StartChild([&] {
    static platform::WriterTemp kept;
    if (!kept.Create(final)) ::_exit(3);
  });
  platform::WriterTemp mine;
  ASSERT_TRUE(mine.Create(final));
  ASSERT_EQ(Names(folder_).size(), 5u) << Temps();

  EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 0) << "every writer lives: " << Temps();
  for (Child& child : killed) {
    ::kill(child.pid, SIGKILL);
    child.End();
  }
  EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_, "scan.pdf"), 3);
  std::set<std::string> left = Names(folder_);
  EXPECT_EQ(left.size(), 2u) << Temps();
  EXPECT_EQ(left.count(fs::path(mine.Path()).filename().string()), 1u);

  // A writer that ended without removing its temporary is gone too once it has ended.
  live.End();
  EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 1);
  EXPECT_EQ(Names(folder_), std::set<std::string>{fs::path(mine.Path()).filename().string()});
  // This process's own temporary stays even without its lock: its writer lives.
  const std::string minePath = mine.Path();
  mine.Close();
  EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 0);
  EXPECT_TRUE(fs::exists(minePath));

  // A writer of a read-only file (a settings file the person made read-only) killed before the
  // publish leaves a temporary like any other: it goes. Once published, the file is read-only.
  Child readOnly = StartChild([&] {
    static platform::WriterTemp temp;
    if (!temp.Create(folder_ + "/Mervo.INI") || !temp.GiveMode(0444)) ::_exit(3);
  });
  ::kill(readOnly.pid, SIGKILL);
  readOnly.End();
  EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 1);
  platform::WriterTemp settings;
  ASSERT_TRUE(settings.Create(scratch_ + "/Mervo.INI"));
  ASSERT_TRUE(settings.GiveMode(0444));
  ASSERT_TRUE(settings.Replace(scratch_ + "/Mervo.INI")) << strerror(errno);
  struct stat published {};
  ASSERT_EQ(::stat((scratch_ + "/Mervo.INI").c_str(), &published), 0);
  EXPECT_EQ(published.st_mode & 0777, 0444u);

  // A whole file its writer kept, having found no name for it, outlives the writer, and still
  // does once the person has made it writable (to open it in an editor).
  Child keeper = StartChild([&] {
    platform::WriterTemp temp;
    if (!temp.Create(final) || ::write(temp.Descriptor(), "whole", 5) != 5) ::_exit(3);
    if (!temp.Keep()) ::_exit(4);
  });
  ::kill(keeper.pid, SIGKILL);
  keeper.End();
  EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 0);
  ASSERT_EQ(Names(folder_).size(), 2u) << Temps();
  for (const std::string& name : Names(folder_)) {
    const std::string path = folder_ + "/" + name;
    if (path == minePath) continue;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "kept read-only";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  }
  for (int job = 0; job < 3; ++job) EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 0);
  EXPECT_EQ(Names(folder_).size(), 2u) << Temps();
}

// A temporary taken from its folder while it was written (a cleaner of "*.part" files), or
// replaced there by another file, loses nothing: the writer still holds the whole content and
// writes it anew beside the final name, flushed, and that file takes the name (or is kept).
// Whatever took the temporary's place is left as it is, and the path handed back holds the file.
TEST_F(WriterTempTest, ATemporaryTakenFromItsFolderIsWrittenAnewAndPublished) {
  std::string content(300000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 251);
  enum class Publish { FreeName, TakenName, Replace, Keep };
  const struct {
    const char* name;
    bool replaced;  // another file put in the temporary's place, else removed
    Publish publish;
  } cases[] = {
      {"gone.pdf", false, Publish::FreeName},    {"swapped.pdf", true, Publish::FreeName},
      {"taken.pdf", false, Publish::TakenName},  {"gone.ini", false, Publish::Replace},
      {"swapped.ini", true, Publish::Replace},   {"kept.pdf", false, Publish::Keep},
      {"kept-swapped.pdf", true, Publish::Keep},
  };
  const struct {
    const char* way;
    platform::SimulatedFileSystem fs;
  } ways[] = {{"descriptor links", {}},
              {"no unnamed files", {.noUnnamedFiles = true}},
              {"by name", {.noLinkFromDescriptor = true}}};
  std::vector<std::string> kept;
  for (const auto& way : ways) {
    platform::SimulateFileSystem(way.fs);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.way) + ", " + c.name);
      const std::string final = folder_ + "/" + c.name;
      if (c.publish == Publish::TakenName || c.publish == Publish::Replace)
        std::ofstream(final) << "someone else's";
      platform::WriterTemp temp;
      ASSERT_TRUE(temp.Create(final));
      ASSERT_EQ(::write(temp.Descriptor(), content.data(), content.size()),
                ssize_t(content.size()));
      // A scan others may read keeps that mode when written anew.
      const mode_t mask = ::umask(022);
      EXPECT_TRUE(temp.GiveNewFileMode());
      ::umask(mask);
      const std::string first = temp.Path();
      ASSERT_EQ(::unlink(first.c_str()), 0);
      if (c.replaced) std::ofstream(first) << "a stranger";
      bool done = false;
      platform::Placement placement = platform::Placement::None;
      if (c.publish == Publish::Replace)
        done = temp.Replace(final);
      else if (c.publish == Publish::Keep)
        done = temp.Keep();
      else
        done = temp.TakeFreeName(final, &placement);
      ASSERT_TRUE(done) << strerror(errno);
      const std::string want = c.publish == Publish::TakenName ? platform::NumberedName(final, 1)
                               : c.publish == Publish::Keep    ? temp.Path()
                                                               : final;
      EXPECT_EQ(temp.Path(), want);
      if (c.publish == Publish::Keep) {
        EXPECT_NE(temp.Path(), first);
        // Beside the final name, never in a folder of the writer's own.
        EXPECT_EQ(fs::path(temp.Path()).parent_path().string(), folder_);
        EXPECT_TRUE(platform::IsWriterTempName(fs::path(temp.Path()).filename().string()));
        kept.push_back(temp.Path());
      }
      if (c.publish == Publish::FreeName || c.publish == Publish::TakenName) {
        EXPECT_EQ(placement, c.publish == Publish::FreeName ? platform::Placement::AsAsked
                                                            : platform::Placement::FreeName);
      }
      std::ifstream in(temp.Path(), std::ios::binary);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content);
      struct stat st {};
      ASSERT_EQ(::stat(temp.Path().c_str(), &st), 0);
      if (c.publish != Publish::Keep) {
        EXPECT_EQ(st.st_mode & 0777, 0644u);
      }
      if (c.replaced) {
        kept.push_back(first);  // the stranger's, left as it is
        std::ifstream stranger(first);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stranger), {}), "a stranger");
      }
      temp.Close();
    }
    // The written-anew temporary was the writer's only one: nothing else of it is left, and the
    // kept files outlive their writers and a sweep.
    std::string left;
    for (const std::string& name : Names(folder_))
      if (platform::IsWriterTempName(name) &&
          std::find(kept.begin(), kept.end(), folder_ + "/" + name) == kept.end())
        left += name + " ";
    EXPECT_EQ(left, "");
    EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 0);
    for (const std::string& path : kept)
      EXPECT_TRUE(Content(path) == content || Content(path) == "a stranger") << path;
    kept.clear();
  }
  // A copy kept where there are no unnamed files outlives its writer's end and the sweeps.
  platform::SimulateFileSystem({.noUnnamedFiles = true});
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  Child keeper = StartChild([&] {
    platform::WriterTemp temp;
    if (!temp.Create(folder_ + "/kept.pdf") ||
        platform::WriteAll(temp.Descriptor(), content.data(), content.size()) != 0 ||
        ::unlink(temp.Path().c_str()) != 0 || !temp.Keep())
      ::_exit(4);
  });
  keeper.End();
  platform::SimulateFileSystem();
  for (int sweep = 0; sweep < 2; ++sweep) EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 0);
  const std::set<std::string> left = Names(folder_);
  ASSERT_EQ(left.size(), 1u) << Temps();
  EXPECT_TRUE(Content(folder_ + "/" + *left.begin()) == content);
}

// Only names of the scheme whose writer is gone are removed: a name that merely looks like one,
// a link or a folder with such a name, another final name than the one asked for, a pid that
// runs with that start time, a lock another process holds all keep the file.
TEST_F(WriterTempTest, LookAlikesAndLiveOwnersSurviveTheSweep) {
  const std::string me = std::to_string(::getpid());
  const std::string myStart = StartOf(::getpid());
  const std::string dead = std::to_string(DeadPid());
  const std::string boot = Boot();
  const std::string otherBoot = boot == "00000001" ? "00000002" : "00000001";
  struct Case {
    std::string name;
    bool removed;
    enum { File, Link, Folder, LockedByAChild } kind = File;
  };
  const std::vector<Case> cases = {
      // Whose writer is gone.
      {".scan.pdf." + dead + "-100-" + boot + ".aB3dE9.part", true},
      {".scan.pdf." + me + "-1-" + boot + ".aB3dE9.part", true},  // this pid, another start
      {".scan.pdf." + dead + "-100-" + otherBoot + ".aB3dE9.part", true},
      {".a.b.c.pdf." + dead + "-100-" + boot + ".Zz0000.part", true},
      // Whose writer lives.
      {".scan.pdf." + me + "-" + myStart + "-" + boot + ".aB3dE9.part", false},
      {".scan.pdf." + dead + "-100-" + otherBoot + ".lck001.part", false, Case::LockedByAChild},
      {".scan.pdf." + dead + "-100-" + boot + ".lck002.part", false, Case::LockedByAChild},
      // Not a temporary of this scheme, or not a file.
      {"scan.pdf", false},
      {"scan.pdf.part", false},
      {".scan.pdf.part", false},
      {"scan.pdf." + dead + "-100-" + boot + ".aB3dE9.part", false},  // not hidden
      {".scan.pdf." + dead + "-1x0-" + boot + ".aB3dE9.part", false},
      {".scan.pdf." + dead + "-100-" + boot + ".aB3d.part", false},
      {".scan.pdf." + dead + "-100-" + boot + ".aB3d-9.part", false},
      {".scan.pdf." + dead + "-100-" + boot + ".aB3dE9.pdf", false},
      {".scan.pdf." + dead + "-100-ABCDEF12.aB3dE9.part", false},
      {"." + dead + "-100-" + boot + ".aB3dE9.part", false},  // no final name
      {".scan.pdf." + dead + "-100-" + boot + ".Lnk001.part", false, Case::Link},
      {".scan.pdf." + dead + "-100-" + boot + ".Dir001.part", false, Case::Folder},
  };
  const std::string target = scratch_ + "/target.pdf";
  std::ofstream(target) << "a link's target";
  std::vector<Child> holders;
  for (const Case& c : cases) {
    const std::string path = folder_ + "/" + c.name;
    switch (c.kind) {
      case Case::Link:
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        break;
      case Case::Folder:
        fs::create_directory(path);
        break;
      default:
        std::ofstream(path) << "x";
    }
    if (c.kind == Case::LockedByAChild) {
      holders.push_back(StartChild([path] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
      }));
    }
  }
  // Another final name is left when one is asked for.
  EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_, "scan.pdf"), 3);
  EXPECT_TRUE(fs::exists(folder_ + "/" + cases[3].name));
  EXPECT_EQ(platform::RemoveDeadWriterTempsOf(folder_ + "/a.b"), 0);
  EXPECT_EQ(platform::RemoveDeadWriterTempsOf(folder_ + "/a.b.c.pdf"), 1);
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(fs::symlink_status(folder_ + "/" + c.name)), !c.removed) << c.name;
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a link's target");
  // Once the holders end, their files' writers are gone.
  for (Child& child : holders) child.End();
  EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 2);
}

// A child process that does `pass` over and over until ended (another program at work in a
// person's folder while the writers publish).
struct Busy {
  pid_t pid = -1;
  template <class Pass>
  explicit Busy(Pass pass) {
    pid = ::fork();
    if (pid == 0) {
      for (;;) pass();
    }
  }
  ~Busy() { End(); }
  void End() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// The names in `folder` that `want` takes.
template <class Want>
std::vector<std::string> NamesWhere(const std::string& folder, Want want) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && want(name)) names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

// A content that names its writer and its number, of some length, so that a mix-up shows.
std::string Numbered(const std::string& who, int n) {
  std::string text = who + " " + std::to_string(n) + "\n";
  text.resize(text.size() + std::size_t(n % 7) * 301, char('a' + n % 26));
  return text;
}

// A folder's consumer moves every finished file out the moment it is told of it (inotify, as
// such consumers listen), while the writer still flushes the folder. Each publish arrives there
// once, and each answer is true: nothing looks at the final name after the file got it.
TEST_F(WriterTempTest, AFolderConsumerGetsEachPublishedFileOnce) {
  const std::string out = scratch_ + "/taken";
  fs::create_directories(out);
  constexpr int kFiles = 300;
  {
    int moved = 0;
    // Watching before the first publish.
    const int told = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(told, 0);
    ASSERT_GE(::inotify_add_watch(told, folder_.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    Busy mover([&] {
      alignas(inotify_event) char buffer[1 << 14];
      const ssize_t n = ::read(told, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        if (event->len == 0 || event->name[0] == '.') continue;
        ::rename((folder_ + "/" + event->name).c_str(),
                 (out + "/" + std::to_string(::getpid()) + "-" + std::to_string(moved++)).c_str());
      }
    });
    ::close(told);
    for (int i = 0; i < kFiles; ++i) {
      platform::WriterTemp temp;
      ASSERT_TRUE(temp.Create(folder_ + "/page.tif"));
      const std::string text = Numbered("page", i);
      ASSERT_EQ(platform::WriteAll(temp.Descriptor(), text.data(), text.size()), 0);
      platform::Placement placement = platform::Placement::None;
      ASSERT_TRUE(temp.TakeFreeName(folder_ + "/page.tif", &placement)) << i << strerror(errno);
      ASSERT_TRUE(temp.Close());
    }
    // The mover takes what is left, then ends.
    const platform::Deadline deadline = platform::Deadline::After(10000);
    while (!NamesWhere(folder_, [](const std::string& n) { return n[0] != '.'; }).empty() &&
           !deadline.Passed())
      Sleep(1);
  }
  std::multiset<std::string> arrived;
  for (const std::string& name : NamesWhere(out, [](const std::string&) { return true; }))
    arrived.insert(Content(out + "/" + name));
  EXPECT_EQ(arrived.size(), std::size_t(kFiles));
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(arrived.count(Numbered("page", i)), 1u) << i;
  EXPECT_EQ(Temps(), "");
}

// Two writers replace one file over and over: every answer is true, and the file ends holding
// one writer's whole last content (an older one is never put back over a newer one).
TEST_F(WriterTempTest, TwoWritersReplacingOneFileNeverUndoEachOther) {
  const std::string final = folder_ + "/Mervo.INI";
  constexpr int kRounds = 1000;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    if (writers[w] == 0) {
      for (int i = 0; i < kRounds; ++i) {
        platform::WriterTemp temp;
        const std::string text = Numbered(w == 0 ? "first" : "second", i);
        if (!temp.Create(final) ||
            platform::WriteAll(temp.Descriptor(), text.data(), text.size()) != 0 ||
            !temp.Replace(final) || !temp.Close())
          ::_exit(10 + w);
      }
      ::_exit(0);
    }
  }
  for (pid_t writer : writers) {
    int status = -1;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string last = Content(final);
  EXPECT_TRUE(last == Numbered("first", kRounds - 1) || last == Numbered("second", kRounds - 1))
      << last.substr(0, 20);
  EXPECT_EQ(Temps(), "");
}

// Another program plants a link (to a file outside the root), a folder or a hard link of a file
// outside at a temporary's name, or deletes it, over and over while writers publish: no final
// name ever becomes the planted object, each holds what its writer wrote, the file outside is
// untouched, and every answer is true.
TEST_F(WriterTempTest, WhatIsPlantedAtATemporaryNeverBecomesTheFile) {
  const std::string outside = scratch_ + "/outside.txt";
  std::ofstream(outside) << "outside";
  const struct {
    const char* what;
    int kind;  // 0 link, 1 folder, 2 hard link, 3 deleted (a cleaner)
  } planters[] = {{"link", 0}, {"folder", 1}, {"hard link", 2}, {"cleaner", 3}};
  const struct {
    const char* way;
    platform::SimulatedFileSystem fs;
  } ways[] = {{"descriptor links", {}}, {"no unnamed files", {false, true}}};
  for (const auto& way : ways) {
    for (const auto& planter : planters) {
      SCOPED_TRACE(std::string(way.way) + ", " + planter.what);
      platform::SimulateFileSystem(way.fs);
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      Busy busy([&] {
        for (const std::string& name : NamesWhere(
                 folder_, [](const std::string& n) { return platform::IsWriterTempName(n); })) {
          const std::string path = folder_ + "/" + name;
          if (::unlink(path.c_str()) != 0 && planter.kind != 3) continue;
          if (planter.kind == 0) ::symlink(outside.c_str(), path.c_str());
          if (planter.kind == 1) ::mkdir(path.c_str(), 0700);
          if (planter.kind == 2) ::link(outside.c_str(), path.c_str());
        }
      });
      for (int i = 0; i < 60; ++i) {
        const bool replace = i % 2 == 0;
        const std::string final = folder_ + (replace ? "/Mervo.INI" : "/scan.pdf");
        platform::WriterTemp temp;
        ASSERT_TRUE(temp.Create(final));
        const std::string text = Numbered(planter.what, i);
        ASSERT_EQ(platform::WriteAll(temp.Descriptor(), text.data(), text.size()), 0);
        platform::Placement placement = platform::Placement::None;
        ASSERT_TRUE(replace ? temp.Replace(final) : temp.TakeFreeName(final, &placement))
            << i << " " << strerror(errno);
        struct stat st {};
        ASSERT_EQ(::lstat(temp.Path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << temp.Path();
        EXPECT_EQ(Content(temp.Path()), text) << temp.Path();
        ASSERT_TRUE(temp.Close());
      }
      busy.End();
      EXPECT_EQ(Content(outside), "outside");
    }
  }
  platform::SimulateFileSystem();
}

// A publish that fails tells what the disk holds: a flush that fails publishes nothing and the
// file can be kept whole; a folder's flush that fails after the name was given leaves the file
// published under its name, which Keep does not call kept.
TEST_F(WriterTempTest, AFailedFlushSaysWhereTheFileIs) {
  platform::SimulatedFileSystem failing;
  failing.flushError = EIO;
  platform::SimulateFileSystem(failing);
  platform::WriterTemp temp;
  const std::string final = folder_ + "/scan.pdf";
  ASSERT_TRUE(temp.Create(final));
  ASSERT_EQ(platform::WriteAll(temp.Descriptor(), "whole", 5), 0);
  platform::Placement placement = platform::Placement::None;
  EXPECT_FALSE(temp.TakeFreeName(final, &placement));
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(temp.IsPublished());
  EXPECT_FALSE(fs::exists(final));
  EXPECT_TRUE(temp.Keep());
  EXPECT_EQ(errno, EIO) << "kept, but the flush still failed";
  EXPECT_EQ(Content(temp.Path()), "whole");

  failing = {};
  failing.folderFlushError = EIO;
  platform::SimulateFileSystem(failing);
  platform::WriterTemp named;
  ASSERT_TRUE(named.Create(final));
  ASSERT_EQ(platform::WriteAll(named.Descriptor(), "named", 5), 0);
  EXPECT_FALSE(named.TakeFreeName(final, &placement));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(named.IsPublished());
  EXPECT_EQ(named.Path(), final);
  EXPECT_EQ(placement, platform::Placement::AsAsked);
  EXPECT_EQ(Content(final), "named");
  EXPECT_FALSE(named.Keep());
  EXPECT_EQ(errno, EALREADY);
  platform::SimulateFileSystem();
}

// The list of kept temporaries is read whole however long it grew (here past 128 KiB of files
// still there), and an entry whose file is gone is dropped when the next is added: every kept
// file, also one made writable by the person, outlives the sweeps.
TEST_F(WriterTempTest, TheKeptListIsReadWholeAndLosesWhatIsGone) {
  fs::create_directories(root_);
  const std::string whose = "." + std::to_string(DeadPid()) + "-100-" + Boot() + ".";
  std::vector<std::string> live;
  std::string list = ".bare-name-of-an-earlier-list.part\n";
  for (int i = 0; i < 1300; ++i) {
    char letters[8];
    std::snprintf(letters, sizeof letters, "K%05d", i);
    const std::string path =
        folder_ + "/." + std::string(80, 'x') + ".pdf" + whose + letters + ".part";
    std::ofstream(path) << "kept " << i;  // writable: the list alone keeps it
    live.push_back(path);
    list += path + "\n";
    if (i % 13 == 0) list += folder_ + "/.gone" + whose + letters + ".part\n";
  }
  std::ofstream(root_ + "/kept-temporaries") << list;
  ASSERT_GT(list.size(), 128u * 1024);
  Child keeper = StartChild([&] {
    platform::WriterTemp temp;
    if (!temp.Create(folder_ + "/scan.pdf") || ::write(temp.Descriptor(), "whole", 5) != 5)
      ::_exit(3);
    if (!temp.Keep()) ::_exit(4);
  });
  ::kill(keeper.pid, SIGKILL);
  keeper.End();
  const std::vector<std::string> kept = NamesWhere(folder_, [](const std::string& n) {
    return n.rfind(".scan.pdf.", 0) == 0 && platform::IsWriterTempName(n);
  });
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(::chmod((folder_ + "/" + kept[0]).c_str(), 0644), 0);
  for (int sweep = 0; sweep < 2; ++sweep) EXPECT_EQ(platform::RemoveDeadWriterTemps(folder_), 0);
  EXPECT_EQ(Content(folder_ + "/" + kept[0]), "whole");
  std::string want = ".bare-name-of-an-earlier-list.part\n";
  for (int i = 0; i < 1300; ++i) {
    EXPECT_EQ(Content(live[std::size_t(i)]), "kept " + std::to_string(i));
    want += live[std::size_t(i)] + "\n";
  }
  EXPECT_TRUE(Content(root_ + "/kept-temporaries") == want + folder_ + "/" + kept[0] + "\n");
}

// The sweep of one file takes that file's temporaries, also those whose name was cut to fit, and
// no other file's ("Mervo.INI.bak" is not "Mervo.INI"); a gone writer's own folder goes with its
// file, a folder that is not a writer's stays.
TEST_F(WriterTempTest, TheSweepOfOneFileTakesItsTemporariesOnly) {
  const std::string whose = "." + std::to_string(DeadPid()) + "-100-" + Boot() + ".";
  const std::string longName = std::string(300, 'n') + ".pdf";
  const std::string cut = "." + longName.substr(0, 255 - whose.size() - 12) + whose + "Cut001.part";
  ASSERT_EQ(cut.size(), 255u);
  for (const std::string& name :
       {".Mervo.INI" + whose + "Ini001.part", ".Mervo.INI.bak" + whose + "Bak001.part", cut})
    std::ofstream(folder_ + "/" + name) << "x";
  EXPECT_EQ(platform::RemoveDeadWriterTempsOf(folder_ + "/Mervo.INI"), 1);
  EXPECT_TRUE(fs::exists(folder_ + "/.Mervo.INI.bak" + whose + "Bak001.part"));
  // A name that fits whole is never taken for a cut one, nor one that starts another name.
  EXPECT_EQ(platform::RemoveDeadWriterTempsOf(folder_ + "/" + std::string(100, 'n')), 0);
  std::ofstream(folder_ + "/.Mervo" + whose + "Short1.part") << "x";
  EXPECT_EQ(platform::RemoveDeadWriterTempsOf(folder_ + "/Mervo.INI"), 0);
  EXPECT_TRUE(fs::exists(folder_ + "/.Mervo" + whose + "Short1.part"));
  EXPECT_EQ(platform::RemoveDeadWriterTempsOf(folder_ + "/" + longName), 1);
  EXPECT_FALSE(fs::exists(folder_ + "/" + cut));
  // Nor is a shorter name's temporary taken for that of the longest name that fits whole.
  const std::string prefix = "." + std::string(100, 'n') + whose + "Pre001.part";
  std::ofstream(folder_ + "/" + prefix) << "x";
  const std::size_t fitsWhole = 255 - (prefix.size() - 100);
  EXPECT_EQ(platform::RemoveDeadWriterTempsOf(folder_ + "/" + std::string(fitsWhole, 'n')), 0);
  EXPECT_TRUE(fs::exists(folder_ + "/" + prefix));
  EXPECT_EQ(platform::RemoveDeadWriterTempsOf(folder_ + "/" + std::string(100, 'n')), 1);

  const std::string own = folder_ + "/.scan.pdf" + whose + "Own001.part";
  const std::string other = folder_ + "/.scan.pdf" + whose + "Dir002.part";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  std::ofstream(own + "/file") << "whole";
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  std::ofstream(other + "/a person's") << "x";
  // An own folder in a setgid folder carries the setgid bit; a kept file in one stays.
  const std::string setgid = folder_ + "/.scan.pdf" + whose + "Sgid01.part";
  const std::string keptIn = folder_ + "/.scan.pdf" + whose + "Kept01.part";
  for (const std::string& folder : {setgid, keptIn}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/file") << "whole";
  }
  ASSERT_EQ(::chmod(setgid.c_str(), 02700), 0);
  std::ofstream(root_ + "/kept-temporaries") << keptIn << "/file\n";
  EXPECT_EQ(platform::RemoveDeadWriterTempsOf(folder_ + "/scan.pdf"), 2);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(setgid));
  EXPECT_EQ(Content(keptIn + "/file"), "whole");
  EXPECT_TRUE(fs::exists(other + "/a person's"));
}

// A copy into a folder (a file kept elsewhere) sweeps what copies killed there left first: a
// copy killed between the link into its own folder and the rename leaves that folder with the
// file in it, and one killed while it wrote leaves its temporary; the next copy there, of any
// file, takes them, and a live writer's temporary stays.
TEST_F(WriterTempTest, ACopyIntoAFolderSweepsWhatKilledCopiesLeftThere) {
  const std::string whose = "." + std::to_string(DeadPid()) + "-100-" + Boot() + ".";
  const std::string own = folder_ + "/.scan.pdf" + whose + "Own001.part";
  const std::string temp = folder_ + "/.scan.pdf" + whose + "Tmp001.part";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  std::ofstream(own + "/file") << "whole";
  std::ofstream(temp) << "half";
  platform::WriterTemp live;
  ASSERT_TRUE(live.Create(folder_ + "/scan.pdf"));
  const std::string copied =
      platform::WriteFileWithFreeName(folder_, scratch_ + "/other/page-2.tif",
                                      [](int fd) { return platform::WriteAll(fd, "page", 4); });
  EXPECT_EQ(copied, folder_ + "/page-2.tif");
  EXPECT_EQ(Content(copied), "page");
  EXPECT_EQ(Names(folder_),
            (std::set<std::string>{fs::path(live.Path()).filename().string(), "page-2.tif"}));
}

// What a watcher of a folder is told (inotify), per file name: the events that name it, in
// order, as "create", "close-write", "moved-to".
class Watcher {
 public:
  explicit Watcher(const std::string& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0)
      ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~Watcher() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Watching() const { return fd_ >= 0; }
  // What was told since the last call (the events of a call are queued before it returns).
  std::map<std::string, std::string> Told() {
    std::map<std::string, std::string> told;
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        std::string& events = told[name];
        if (!events.empty()) events += " ";
        events += event->mask & IN_CREATE        ? "create"
                  : event->mask & IN_CLOSE_WRITE ? "close-write"
                                                 : "moved-to";
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return told;
  }

 private:
  int fd_ = -1;
};

// The events told of the names that are not a writer's temporary or own folder.
std::map<std::string, std::string> OfFinishedNames(const std::map<std::string, std::string>& told) {
  std::map<std::string, std::string> finished;
  for (const auto& [name, events] : told)
    if (!platform::IsWriterTempName(name)) finished[name] = events;
  return finished;
}

// The publishes of a person's day in `folder`, each told to a watcher of the folder: a scan under
// a free name and under a taken one, a settings file made and replaced, a file kept. Answers
// what the watcher was told of the finished names, and checks each file holds what was written.
std::map<std::string, std::string> PublishADay(const std::string& folder) {
  Watcher watcher(folder);
  EXPECT_TRUE(watcher.Watching());
  std::ofstream(folder + "/taken.tif") << "someone else's";
  watcher.Told();
  const struct {
    const char* name;
    bool replace;
    const char* want;
  } publishes[] = {{"scan.tif", false, "scan.tif"},
                   {"taken.tif", false, "taken (1).tif"},
                   {"Mervo.INI", true, "Mervo.INI"},
                   {"Mervo.INI", true, "Mervo.INI"}};
  for (const auto& p : publishes) {
    SCOPED_TRACE(p.name);
    platform::WriterTemp temp;
    EXPECT_TRUE(temp.Create(folder + "/" + p.name)) << strerror(errno);
    const std::string text = Numbered(p.want, int(std::strlen(p.name)));
    EXPECT_EQ(platform::WriteAll(temp.Descriptor(), text.data(), text.size()), 0);
    EXPECT_TRUE(temp.GiveNewFileMode()) << strerror(errno);
    platform::Placement placement = platform::Placement::None;
    EXPECT_TRUE(p.replace ? temp.Replace(folder + "/" + p.name)
                          : temp.TakeFreeName(folder + "/" + p.name, &placement))
        << strerror(errno);
    EXPECT_TRUE(temp.Close());
    EXPECT_EQ(Content(folder + "/" + p.want), text);
  }
  return OfFinishedNames(watcher.Told());
}

// A watcher of the folder (IN_CLOSE_WRITE | IN_MOVED_TO, as a folder's consumer listens) is told
// of each finished file once, by its rename, whole: never of a close of a written file under its
// name. Where the file system has no no-replace rename, a free name is held by an empty
// placeholder first (told as made), never given by a hard link (told as made only).
TEST_F(WriterTempTest, AWatcherIsToldOfEachFinishedFileOnceWhole) {
  const struct {
    const char* way;
    platform::SimulatedFileSystem fs;
    const char* freeName;  // what a name given by TakeFreeName is told as
  } ways[] = {
      {"descriptor links", {}, "moved-to"},
      {"no unnamed files", {.noUnnamedFiles = true}, "moved-to"},
      {"links, no no-replace rename (a placeholder)", {.noReplaceRename = true}, "create moved-to"},
      {"by name", {.noLinkFromDescriptor = true}, "moved-to"},
      {"by name, hard links, no no-replace rename (a placeholder)",
       {.noLinkFromDescriptor = true, .noReplaceRename = true},
       "create moved-to"},
      {"by name, no links (a placeholder)",
       {.noUnnamedFiles = true, .noReplaceRename = true, .noHardLinks = true},
       "create moved-to"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    platform::SimulateFileSystem(way.fs);
    const std::map<std::string, std::string> told = PublishADay(folder_);
    platform::SimulateFileSystem();
    const std::map<std::string, std::string> want = {{"scan.tif", way.freeName},
                                                     {"taken (1).tif", way.freeName},
                                                     {"Mervo.INI", "moved-to moved-to"}};
    EXPECT_EQ(told, want);
    EXPECT_EQ(Names(folder_),
              (std::set<std::string>{"scan.tif", "taken.tif", "taken (1).tif", "Mervo.INI"}));
  }
}

// A person's folder on a USB stick (exFAT, FAT through FUSE): no hard links, no no-replace
// rename, no unnamed files, a folder that cannot be made private, and (FAT) no modes. Every
// publish still gives the file its name once, whole, told once; a kept file stays; nothing of
// the writers is left in the folder.
TEST_F(WriterTempTest, OnAStickWithoutLinksOrModesEachFileArrivesOnceAndNothingIsLeft) {
  OnEachStick(scratch_ + "/stick", [&](const FuseDisk& disk) {
    const std::string folder = disk.Folder() + "/Scans";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::map<std::string, std::string> want = {{"scan.tif", "create moved-to"},
                                                     {"taken (1).tif", "create moved-to"},
                                                     {"Mervo.INI", "moved-to moved-to"}};
    EXPECT_EQ(PublishADay(folder), want);
    // Temporaries taken from the folder (a cleaner), then published and kept: whole under their
    // names (FAT through FUSE shows the writer's own descriptor zeros where a new open reads the
    // file).
    platform::WriterTemp taken;
    ASSERT_TRUE(taken.Create(folder + "/cleaned.pdf"));
    ASSERT_EQ(platform::WriteAll(taken.Descriptor(), "whole", 5), 0);
    ASSERT_EQ(::unlink(taken.Path().c_str()), 0);
    platform::Placement placement = platform::Placement::None;
    ASSERT_TRUE(taken.TakeFreeName(folder + "/cleaned.pdf", &placement)) << strerror(errno);
    EXPECT_EQ(Content(folder + "/cleaned.pdf"), "whole");
    taken.Close();
    platform::WriterTemp temp;
    ASSERT_TRUE(temp.Create(folder + "/kept.pdf"));
    ASSERT_EQ(platform::WriteAll(temp.Descriptor(), "whole", 5), 0);
    ASSERT_EQ(::unlink(temp.Path().c_str()), 0);
    ASSERT_TRUE(temp.Keep()) << strerror(errno);
    const std::string kept = fs::path(temp.Path()).filename().string();
    EXPECT_EQ(Content(temp.Path()), "whole");
    temp.Discard();
    EXPECT_EQ(platform::RemoveDeadWriterTemps(folder), 0);
    EXPECT_EQ(Names(folder), (std::set<std::string>{"scan.tif", "taken.tif", "taken (1).tif",
                                                    "Mervo.INI", "cleaned.pdf", kept}));
  });
}

// Fills the file system of `folder` to its last block, as other programs do: a file as long as
// it grows, then folders (each a block) as long as one can be made.
void FillToTheLastBlock(const std::string& folder) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  for (std::size_t size = block.size(); size > 0; size /= 2)
    while (::write(fd, block.data(), size) == ssize_t(size)) {
    }
  ::fsync(fd);
  ::close(fd);
  for (int n = 0; ::mkdir((folder + "/folder" + std::to_string(n)).c_str(), 0755) == 0; ++n) {
  }
  EXPECT_EQ(errno, ENOSPC);
}

// Publishes on a disk of `kind` mounted at `mountPoint`, full to its last block (below).
void PublishOnAFullDisk(const std::string& mountPoint, const char* name, FuseDisk::Kind kind,
                        int megabytes);

// A disk full to its last block (ext4, where a new folder needs a block and a rename none;
// btrfs full to its last data block, its folders kept in room of their own): every publish still
// gives the file its name, told once, whole. (A btrfs whose folders' room is full as well refuses
// even the flush of a file written before it filled: there every publish fails with ENOSPC.)
TEST_F(WriterTempTest, OnADiskFullToItsLastBlockEachFileStillGetsItsName) {
  PublishOnAFullDisk(scratch_ + "/ext4", "ext4", FuseDisk::Kind::Ext4, 4);
  PublishOnAFullDisk(scratch_ + "/btrfs", "btrfs", FuseDisk::Kind::Btrfs, 120);
}

void PublishOnAFullDisk(const std::string& mountPoint, const char* name, FuseDisk::Kind kind,
                        int megabytes) {
  SCOPED_TRACE(name);
  FuseDisk disk(mountPoint, kind, megabytes);
  if (!disk.Mounted()) return SkipPart(name, disk.Why());
  const std::string folder = disk.Folder() + "/Scans";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(folder + "/taken.pdf") << "someone else's";
  const struct {
    const char* name;
    bool replace;
    const char* want;
  } publishes[] = {{"scan.pdf", false, "scan.pdf"},
                   {"taken.pdf", false, "taken (1).pdf"},
                   {"Mervo.INI", true, "Mervo.INI"}};
  std::vector<platform::WriterTemp> temps(std::size(publishes));
  const std::string text(20000, 'w');
  for (std::size_t i = 0; i < temps.size(); ++i) {
    ASSERT_TRUE(temps[i].Create(folder + "/" + publishes[i].name)) << strerror(errno);
    ASSERT_EQ(platform::WriteAll(temps[i].Descriptor(), text.data(), text.size()), 0);
  }
  if (kind == FuseDisk::Kind::Btrfs)
    ASSERT_TRUE(FillWithData(disk.Folder()));
  else
    FillToTheLastBlock(disk.Folder());
  Watcher watcher(folder);
  for (std::size_t i = 0; i < temps.size(); ++i) {
    SCOPED_TRACE(publishes[i].name);
    platform::Placement placement = platform::Placement::None;
    EXPECT_TRUE(publishes[i].replace
                    ? temps[i].Replace(folder + "/" + publishes[i].name)
                    : temps[i].TakeFreeName(folder + "/" + publishes[i].name, &placement))
        << strerror(errno);
    EXPECT_EQ(temps[i].Path(), folder + "/" + publishes[i].want);
    EXPECT_TRUE(Content(folder + "/" + publishes[i].want) == text);
    EXPECT_TRUE(temps[i].Close());
  }
  const std::map<std::string, std::string> want = {
      {"scan.pdf", "moved-to"}, {"taken (1).pdf", "moved-to"}, {"Mervo.INI", "moved-to"}};
  EXPECT_EQ(OfFinishedNames(watcher.Told()), want);
  EXPECT_EQ(Names(folder),
            (std::set<std::string>{"scan.pdf", "taken.pdf", "taken (1).pdf", "Mervo.INI"}));
}

// Out of descriptors when the own folder is to be opened: the publish fails with that cause and
// leaves no folder behind.
TEST_F(WriterTempTest, NoDescriptorLeftFailsThePublishAndLeavesNoFolder) {
  platform::WriterTemp temp;
  ASSERT_TRUE(temp.Create(folder_ + "/Mervo.INI"));
  ASSERT_EQ(platform::WriteAll(temp.Descriptor(), "whole", 5), 0);
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  struct rlimit tight = limit;
  tight.rlim_cur = rlim_t(temp.Descriptor()) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool replaced = temp.Replace(folder_ + "/Mervo.INI");
  const int error = errno;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(error, EMFILE) << strerror(error);
  EXPECT_EQ(Names(folder_), std::set<std::string>{fs::path(temp.Path()).filename().string()});
  // With descriptors again, the same temporary takes its name.
  EXPECT_TRUE(temp.Replace(folder_ + "/Mervo.INI")) << strerror(errno);
  EXPECT_EQ(Content(folder_ + "/Mervo.INI"), "whole");
}

// A cleaner deletes every "*.part" name in the folder, files and empty folders, in a tight loop,
// while writers publish: every publish answers true and holds what was written.
TEST_F(WriterTempTest, EveryPublishHoldsUnderACleanerOfPartNames) {
  constexpr int kCleanedPublishes = 600;
  const struct {
    const char* way;
    platform::SimulatedFileSystem fs;
  } ways[] = {{"descriptor links", {}}, {"no unnamed files", {.noUnnamedFiles = true}}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    platform::SimulateFileSystem(way.fs);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    Busy cleaner([&] {
      for (const std::string& name : NamesWhere(folder_, [](const std::string& n) {
             return n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0;
           })) {
        const std::string path = folder_ + "/" + name;
        if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
      }
    });
    for (int i = 0; i < kCleanedPublishes; ++i) {
      const bool replace = i % 2 == 0;
      const std::string final = folder_ + (replace ? "/Mervo.INI" : "/scan.pdf");
      platform::WriterTemp temp;
      ASSERT_TRUE(temp.Create(final)) << i << " " << strerror(errno);
      const std::string text = Numbered(way.way, i);
      ASSERT_EQ(platform::WriteAll(temp.Descriptor(), text.data(), text.size()), 0);
      platform::Placement placement = platform::Placement::None;
      ASSERT_TRUE(replace ? temp.Replace(final) : temp.TakeFreeName(final, &placement))
          << i << " " << strerror(errno);
      ASSERT_EQ(Content(temp.Path()), text) << i;
      ASSERT_TRUE(temp.Close());
      if (!replace) ::unlink(temp.Path().c_str());
    }
    cleaner.End();
  }
  platform::SimulateFileSystem();
}

}  // namespace
