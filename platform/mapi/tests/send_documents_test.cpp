// MAPISendDocuments: the names split, checked and handed to xdg-email whole; the call waits.
#include <gtest/gtest.h>

#include <filesystem>

#include "launch_fixture.h"
#include "win/base.h"
#include "win/mapi.h"

namespace {

using Vector = std::vector<std::string>;

class SendDocumentsTest : public LaunchFixture {
 protected:
  // The call takes writable strings, so both go as copies; a null delimiter stays null rather than
  // becoming empty, and no display names are passed.
  ULONG Send(const char* delimiter, const std::string& files) {
    std::string d = delimiter ? delimiter : "";
    std::string f = files;
    return MAPISendDocuments(0, delimiter ? d.data() : nullptr, f.data(), nullptr, 0);
  }
};

TEST_F(SendDocumentsTest, FilesAreAttachedInOrderAndTheCallWaits) {
  const std::string composer = FakeOnPath("xdg-email");
  const std::string a = MakeFile("20260105-090005-1.tif");
  // A name holding the first case's delimiter, shell syntax and quotes must still arrive as one
  // argument, unchanged.
  const std::string b = MakeFile("x;y $(id) 'z'.tif");
  ASSERT_EQ(CreateDirectoryA("c:\\Scans", nullptr), TRUE);
  std::ofstream(root_ + "/c/Scans/page.pdf") << "pdf";

  // A list ending in its delimiter leaves an empty last name, which adds nothing; the DOS path is
  // expected as the host file the test created under root_.
  const struct {
    const char* what;
    const char* delimiter;
    std::string files;
    Vector argv;
  } cases[] = {
      {"two names, the list ending in the delimiter",
       ";",
       a + ";" + "c:\\scans\\page.pdf;",
       {"--attach", a, "--attach", root_ + "/c/Scans/page.pdf"}},
      {"a delimiter no name holds", "|", a + "|" + b, {"--attach", a, "--attach", b}},
      {"no names: an empty message", ";", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed so each case reads only the arguments its own launch recorded.
    std::filesystem::remove(composer + ".args");
    EXPECT_EQ(Send(c.delimiter, c.files), ULONG(SUCCESS_SUCCESS));
    // Read at once: the call returned only after the composer ended.
    EXPECT_EQ(Received(composer), c.argv);
  }
}

TEST_F(SendDocumentsTest, RefusalsAndFailures) {
  const std::string composer = FakeOnPath("xdg-email");
  const std::string a = MakeFile("a.tif");
  // The first name exists and the second does not; the check comes before the launch, so nothing
  // is recorded (checked below).
  EXPECT_EQ(Send(";", a + ";" + scratch_ + "/gone.tif"), ULONG(MAPI_E_ATTACHMENT_NOT_FOUND));
  EXPECT_EQ(Send(";", scratch_), ULONG(MAPI_E_ATTACHMENT_NOT_FOUND)) << "a folder";
  EXPECT_EQ(Send(nullptr, a), ULONG(MAPI_E_FAILURE)) << "names without a delimiter";
  EXPECT_FALSE(std::filesystem::exists(composer + ".args")) << "nothing started";

  // A composer that fails and one not on PATH both come back as MAPI_E_FAILURE.
  FakeOnPath("xdg-email", 1);
  EXPECT_EQ(Send(";", a), ULONG(MAPI_E_FAILURE)) << "the composer failed";
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(Send(";", a), ULONG(MAPI_E_FAILURE)) << "no composer";
}

TEST_F(SendDocumentsTest, LoadableModuleRecordsThroughTheLaunchRecord) {
  const std::string record = scratch_ + "/launches.txt";
  ::setenv("MFP_LAUNCH_RECORD", record.c_str(), 1);
  const std::string a = MakeFile("one page.pdf");
  HMODULE module = LoadLibraryA(MAPI32_MODULE);
  ASSERT_NE(module, nullptr);
  auto send = reinterpret_cast<LPMAPISENDDOCUMENTS>(
      reinterpret_cast<void*>(GetProcAddress(module, "MAPISendDocuments")));
  ASSERT_NE(send, nullptr);
  std::string delimiter = ";";
  std::string files = a;
  EXPECT_EQ(send(0, delimiter.data(), files.data(), nullptr, 0), ULONG(SUCCESS_SUCCESS));
  FreeLibrary(module);
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "\"xdg-email\" \"--attach\" \"" + a + "\"");
}

}  // namespace
