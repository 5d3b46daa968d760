// ShellExecuteA and GetShortPathNameA: what is started, with which argument vector, and that
// names no shell could be trusted with arrive whole.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "launch_fixture.h"
#include "testsupport/child_signals.h"
#include "win/base.h"
#include "win/shellapi.h"

namespace {

namespace fs = std::filesystem;
using Vector = std::vector<std::string>;

// Turns the answer back into the integer it carries: above 32 for a start, an SE_ERR code
// otherwise.
INT_PTR Code(HINSTANCE answer) {
  return reinterpret_cast<INT_PTR>(answer);
}

class ShellExecuteTest : public LaunchFixture {
 protected:
  // With a recorder set, Launch calls it instead of spawning, so each argv and working folder is
  // kept here and reported as exit status 0; TearDown clears it again.
  void Record() {
    platform::shell::SetLaunchRecorder([this](const Vector& argv, const std::string& folder) {
      launched_.push_back(argv);
      folders_.push_back(folder);
      return 0;
    });
  }
  // Both lists grow together, one entry per Launch call, so index i of each describes the same
  // start.
  std::vector<Vector> launched_;
  std::vector<std::string> folders_;
};

TEST_F(ShellExecuteTest, ProgramsDocumentsAndFoldersBecomeTheseVectors) {
  const std::string program = scratch_ + "/viewer";
  WriteFake(program);
  const std::string document = MakeFile("scan 1.tif");
  // Its content is "page", with neither "#!" nor an ELF header, so IsProgram rejects it despite
  // the 0777 bits set below.
  const std::string executableDocument = MakeFile("report.doc");
  ::chmod(executableDocument.c_str(), 0777);  // as every file on a FAT disk
  // The Windows-path case names this folder and file with other letter case and expects the host
  // path of the existing entries, root_/c/Scans/a b.pdf.
  ASSERT_EQ(CreateDirectoryA("c:\\Scans", nullptr), TRUE);
  std::ofstream(root_ + "/c/Scans/a b.pdf") << "pdf";
  const char* homeVariable = std::getenv("HOME");
  // Mirrors Execute's choice for exploring with no file: HOME when set and non-empty, otherwise
  // "/".
  const std::string home = homeVariable && *homeVariable ? homeVariable : "/";
  Record();

  // Quotes, a semicolon, command substitution, backquotes and a glob must all arrive as one
  // unchanged argv entry, because SpawnProgram gets a vector and no shell reads it.
  const std::string awkward = "it's \"one\" argument; $(touch x) `id` *";
  const struct {
    const char* what;
    const char* verb;
    std::string file, parameters, folder;
    Vector argv;
    std::string launchFolder;
  } cases[] = {
      {"a program with a parameter", "open", program, awkward, "", {program, awkward}, ""},
      {"a program without one, in a folder", "open", program, "", scratch_, {program}, scratch_},
      {"the verb left out", nullptr, program, "x", "", {program, "x"}, ""},
      {"a binary", "open", "/bin/true", "", "", {"/bin/true"}, ""},
      {"a document: parameters go nowhere", "open", document, "-n", "", {"xdg-open", document}, ""},
      {"a document with executable bits",
       "open",
       executableDocument,
       "",
       "",
       {"xdg-open", executableDocument},
       ""},
      {"a folder", "open", scratch_, "", "", {"xdg-open", scratch_}, ""},
      {"exploring a folder", "explore", scratch_, "", "", {"xdg-open", scratch_}, ""},
      {"exploring nothing: the home folder", "explore", "", "", "", {"xdg-open", home}, ""},
      {"a Windows path",
       "open",
       "C:\\scans\\A B.pdf",
       "",
       "",
       {"xdg-open", root_ + "/c/Scans/a b.pdf"},
       ""},
  };
  // Each case clears the records first, so the size check below proves exactly one launch per
  // call; document and folder starts always pass an empty working folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launched_.clear();
    folders_.clear();
    // Empty parameters and folder count as absent, since Execute tests the first character as well
    // as the pointer.
    HINSTANCE answer = ShellExecuteA(nullptr, c.verb, c.file.c_str(), c.parameters.c_str(),
                                     c.folder.c_str(), SW_SHOW);
    EXPECT_GT(Code(answer), 32);
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(launched_[0], c.argv);
    EXPECT_EQ(folders_[0], c.launchFolder);
  }
}

// "page.bmp/x" makes stat fail with ENOTDIR, hence SE_ERR_PNF; "print" is refused before any stat;
// a program with a folder that does not exist fails only at the working-folder check.
TEST_F(ShellExecuteTest, FailuresStartNothing) {
  const std::string program = scratch_ + "/viewer";
  WriteFake(program);
  const std::string document = MakeFile("page.bmp");
  Record();
  const struct {
    const char* what;
    const char* verb;
    std::string file, folder;
    INT_PTR code;
  } cases[] = {
      {"a missing file", "open", scratch_ + "/missing.exe", "", SE_ERR_FNF},
      {"a file in a missing folder", "open", scratch_ + "/page.bmp/x", "", SE_ERR_PNF},
      {"exploring a file", "explore", document, "", SE_ERR_FNF},
      {"opening nothing", "open", "", "", SE_ERR_FNF},
      {"a verb we do not have", "print", document, "", SE_ERR_NOASSOC},
      {"a missing working folder", "open", program, scratch_ + "/nowhere", SE_ERR_PNF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        Code(ShellExecuteA(nullptr, c.verb, c.file.c_str(), nullptr, c.folder.c_str(), SW_SHOW)),
        c.code);
  }
  // One recorder serves every case, so an empty list shows that no failure path reached Launch.
  EXPECT_TRUE(launched_.empty());
}

// No recorder here: Launch really spawns the fakes without waiting, and detached threads reap
// them.
TEST_F(ShellExecuteTest, NamesReachTheOpenerAndTheProgramWhole) {
  // First on PATH, so the bare name "xdg-open" that Launch looks up resolves to this fake.
  const std::string opener = FakeOnPath("xdg-open");
  const std::string program = scratch_ + "/program";
  WriteFake(program, 0, true);
  const Vector names = {"a b.pdf",
                        "it's \"quoted\".tif",
                        "x;rm -rf y.jpg",
                        "$(touch pwned).bmp",
                        "`touch pwned2`.pdf",
                        "-n leading dash.pdf"};
  Vector expected;
  for (const std::string& name : names) {
    // Each file is absolute and not executable, so it goes to xdg-open unchanged; AsArgument adds
    // "./" only to relative names, and none of these is relative.
    expected.push_back(MakeFile(name));
    ASSERT_GT(
        Code(ShellExecuteA(nullptr, "open", expected.back().c_str(), nullptr, nullptr, SW_SHOW)),
        32)
        << name;
  }
  const std::string parameter = "$(touch pwned3); echo \"x\" 'y' | cat > z";
  // withFolder makes the fake write its working folder first, so fakeDir_ must be the first
  // received entry.
  ASSERT_GT(Code(ShellExecuteA(nullptr, "open", program.c_str(), parameter.c_str(),
                               fakeDir_.c_str(), SW_SHOW)),
            32);
  // Blocks until every reaper thread has counted its child down, so each .args file is complete
  // before it is read.
  platform::shell::WaitForChildren();

  // Each opener run got one name, the same bytes (the runs are concurrent: in any order).
  Vector received = Received(opener);
  // The opener runs overlap and append in any order, so both sides are sorted before comparison.
  std::sort(received.begin(), received.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(received, expected);
  EXPECT_EQ(Received(program), (Vector{fakeDir_, parameter}));
  // A marker file exists only if some name or parameter had been run by a shell; both the scratch
  // folder and the program's working folder are checked.
  for (const char* marker : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(scratch_ + "/" + marker)) << marker;
    EXPECT_FALSE(fs::exists(fakeDir_ + "/" + marker)) << marker;
  }
  // Every child has been reaped: none is left for this process to wait for.
  errno = 0;
  // With WNOHANG, -1 and ECHILD come only when no child, running or ended, is left, so the reapers
  // waited on every pid.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Without a recorder but with MFP_LAUNCH_RECORD set, Launch appends a RecordLine instead of
// spawning, so the fake opener must never run.
TEST_F(ShellExecuteTest, LaunchRecordTakesTheVectorsInsteadOfRunning) {
  const std::string opener = FakeOnPath("xdg-open");
  const std::string record = scratch_ + "/launches.txt";
  ::setenv("MFP_LAUNCH_RECORD", record.c_str(), 1);
  // RecordLine puts a backslash before each quote and backslash: say "hi"\.tif is recorded as say
  // \"hi\"\\.tif inside quotes.
  const std::string document = MakeFile("say \"hi\"\\.tif");
  ASSERT_GT(Code(ShellExecuteA(nullptr, "open", document.c_str(), nullptr, nullptr, SW_SHOW)), 32);
  ASSERT_GT(Code(ShellExecuteA(nullptr, "explore", scratch_.c_str(), nullptr, nullptr, SW_SHOW)),
            32);
  platform::shell::WaitForChildren();
  EXPECT_TRUE(Received(opener).empty()) << "nothing ran";
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  // One line per call, in call order, since AppendRecord writes in the calling thread before
  // Launch returns.
  EXPECT_EQ(text.str(), "\"xdg-open\" \"" + scratch_ +
                            "/say \\\"hi\\\"\\\\.tif\"\n\"xdg-open\" \"" + scratch_ + "\"\n");
  // Control characters and 0x7F become \x with two uppercase hex digits: tab 09, newline 0A.
  EXPECT_EQ(platform::shell::RecordLine({"tab\there", "line\nend", "\x7f"}),
            "\"tab\\x09here\" \"line\\x0Aend\" \"\\x7F\"");
}

// With wait set, Launch blocks in WaitFor and answers the WEXITSTATUS, 3 here; a missing path
// fails in SpawnProgram with ENOENT and nothing is started.
TEST_F(ShellExecuteTest, ProgramsAreWaitedForWhenAsked) {
  const std::string program = scratch_ + "/ends-with-3";
  WriteFake(program, 3);
  platform::shell::LaunchResult r = platform::shell::Launch({program, "a"}, "", true);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(Received(program), (Vector{"a"}));
  r = platform::shell::Launch({scratch_ + "/missing"}, "", true);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
}

// The programs the shell starts (an opened program, the desktop's xdg-mime query) find every
// signal at its default and none blocked, although this process ignores the file-size signal
// and the starting thread blocks one.
TEST_F(ShellExecuteTest, StartedProgramsGetTheDefaultSignals) {
  const std::string program = scratch_ + "/opened";
  // In fakeDir_, so FindProgram("xdg-mime") in QueryDefault finds this script ahead of any other.
  const std::string query = fakeDir_ + "/xdg-mime";
  ASSERT_TRUE(WriteStatusScript(program));
  ASSERT_TRUE(WriteStatusScript(query));
  {
    // The block ends the life of `ours` after both starts and before the masks are read.
    OurSignalsForAStart ours;
    ASSERT_TRUE(OurSignalsForAStart::InForce());
    EXPECT_TRUE(platform::shell::Launch({program}, "", true).started);
    platform::shell::DefaultApplication("image/tiff");  // waits for the query
  }
  for (const std::string& child : {program, query}) {
    SCOPED_TRACE(child);
    const SignalMasks masks = ReadSignalMasks(child + ".status");
    ASSERT_TRUE(masks.read);
    EXPECT_EQ(masks.ignored, 0u);
    EXPECT_EQ(masks.blocked, 0u);
  }
}

TEST_F(ShellExecuteTest, ShortNamesAreTheLongNames) {
  const std::string file = MakeFile("A long file name.jpeg");
  char buffer[400];
  // On success the answer is the length without the zero, and the name is the long one.
  EXPECT_EQ(GetShortPathNameA(file.c_str(), buffer, sizeof buffer), file.size());
  EXPECT_EQ(std::string(buffer), file);

  char small[8] = "keep";
  // A buffer of size 8, not more than the length, gets no copy; the answer is the size needed with
  // the zero, and the old text stays.
  EXPECT_EQ(GetShortPathNameA(file.c_str(), small, sizeof small), file.size() + 1);
  EXPECT_STREQ(small, "keep");

  std::string inPlace = file;
  // Source and target overlap here; memmove permits that, and length + 1 is just enough since only
  // size <= length is refused.
  EXPECT_EQ(GetShortPathNameA(inPlace.c_str(), inPlace.data(), DWORD(inPlace.size() + 1)),
            file.size());

  // Cleared first so the value checked below comes from this call.
  SetLastError(0);
  EXPECT_EQ(GetShortPathNameA((scratch_ + "/missing.tif").c_str(), buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // A null name fails with ERROR_INVALID_PARAMETER before any path is resolved.
  EXPECT_EQ(GetShortPathNameA(nullptr, buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace

namespace {

TEST_F(ShellExecuteTest, DocumentsFolderIsTheUsersUnderTheRoot) {
  char user[UNLEN + 1] = {};
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  char path[MAX_PATH] = "x";
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, FALSE));
  EXPECT_EQ(std::string(path), std::string("C:\\Users\\") + user + "\\Documents");
  // With create FALSE nothing is made, so the folder does not exist yet.
  EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, TRUE));
  EXPECT_TRUE(fs::is_directory(platform::HostPath(path)));
  // The host path of the created folder starts with the root, so the folder lives inside it.
  EXPECT_EQ(platform::HostPath(path).rfind(platform::Root(), 0), 0u);
  // Any other folder is unknown.
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, 0x001a, FALSE));
  // The answer was emptied before the csidl was refused, so the Documents path from before is
  // gone.
  EXPECT_STREQ(path, "");
}

TEST_F(ShellExecuteTest, PicturesFolderIsPrivateUnderTheRoot) {
  char user[UNLEN + 1] = {};
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  const std::string expected = std::string("C:\\Users\\") + user + "\\Pictures";
  WCHAR path[MAX_PATH] = {u'x'};
  // Only the wide call knows Pictures: Folder gets picturesKnown true from it alone.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYPICTURES, FALSE));
  // Three bytes per UTF-16 unit covers the longest UTF-8 form of MAX_PATH units.
  char narrow[MAX_PATH * 3] = {};
  ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(narrow), expected);
  EXPECT_FALSE(fs::exists(platform::HostPath(narrow)));
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYPICTURES, TRUE));
  const std::string host = platform::HostPath(narrow);
  ASSERT_TRUE(fs::is_directory(host));
  EXPECT_EQ(host.rfind(platform::Root(), 0), 0u);
  // Only the owner's bits are set, 0700, as every folder CreateDirectoryA makes.
  EXPECT_EQ(fs::status(host).permissions() & fs::perms::all, fs::perms::owner_all);
  // The documents folder answers too; others do not, and leave an empty answer.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PERSONAL, FALSE));
  // The last character is the "s" of "Documents", so the wide call answers CSIDL_PERSONAL too.
  EXPECT_EQ(path[std::char_traits<char16_t>::length(path) - 1], u's');
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, 0x001a, FALSE));
  EXPECT_EQ(path[0], 0);
}

// Web addresses with "open" or no verb go straight to xdg-open as given, with no host-path
// mapping; the non-ASCII part arrives as UTF-8.
TEST_F(ShellExecuteTest, WideOpenHandsOnlyWebAddressesToTheOpenerAsAddresses) {
  std::vector<std::vector<std::string>> launched;
  platform::shell::SetLaunchRecorder([&](const std::vector<std::string>& argv, const std::string&) {
    launched.push_back(argv);
    return 0;
  });
  EXPECT_GT(Code(ShellExecuteW(nullptr, u"open", u"https://example.invalid/驱动", nullptr, nullptr,
                               SW_SHOWNORMAL)),
            32);
  // A null verb counts as "open", and strncasecmp accepts the upper-case scheme, which is passed
  // on unchanged.
  EXPECT_GT(Code(ShellExecuteW(nullptr, nullptr, u"HTTP://example.invalid", nullptr, nullptr,
                               SW_SHOWNORMAL)),
            32);
  // Another scheme is a file name like any other: it names no file here.
  EXPECT_EQ(
      Code(ShellExecuteW(nullptr, u"open", u"file:///etc/passwd", nullptr, nullptr, SW_SHOWNORMAL)),
      SE_ERR_FNF);
  // Another verb skips the web branch, and Execute refuses it with SE_ERR_NOASSOC before looking
  // at the name.
  EXPECT_EQ(Code(ShellExecuteW(nullptr, u"print", u"https://example.invalid", nullptr, nullptr,
                               SW_SHOWNORMAL)),
            SE_ERR_NOASSOC);
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", "https://example.invalid/驱动"}));
  EXPECT_EQ(launched[1], (std::vector<std::string>{"xdg-open", "HTTP://example.invalid"}));
}

}  // namespace
