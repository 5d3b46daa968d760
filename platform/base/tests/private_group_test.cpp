// A root folder that a person made under umask 002 (mode 0775): used when its group is the
// person's own private group, refused when anybody else is in that group or when the name
// service cannot show that nobody is. Each case runs as a user of the test's own, in a child
// whose user and group databases and name service are the case's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/root.h"
#include "testsupport/fresh_root.h"
#include "testsupport/private_mounts.h"

namespace {

constexpr uid_t kAnn = 4242;
constexpr gid_t kAnnGroup = 4242;
const char kAnnLine[] = "mfpann:x:4242:4242::/nonexistent:/bin/false\n";

TEST(PrivateGroup, GroupWritableRootIsUsedOnlyWhenTheGroupIsTheUsersAlone) {
  if (const std::string why = PrivateMountsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const char kGroupWrite[] =
      "can be written by its group, which is not this user's own private group";
  static const std::string kFiles = "passwd: files\ngroup: files\n";
  struct Case {
    const char* what;
    std::string passwd;
    std::string group;
    mode_t mode;
    const char* why;  // nullptr: the root is used
    std::string nsswitch = kFiles;
  };
  const Case cases[] = {
      {"the user's private group", kAnnLine, "mfpann:x:4242:\n", 0775, nullptr},
      {"the group names the user as its member", kAnnLine, "mfpann:x:4242:mfpann\n", 0775, nullptr},
      {"the group names another member", kAnnLine, "mfpann:x:4242:mfpann,mfpbob\n", 0775,
       kGroupWrite},
      {"another user has the group as primary group",
       std::string(kAnnLine) + "mfpbob:x:4243:4242::/nonexistent:/bin/false\n", "mfpann:x:4242:\n",
       0775, kGroupWrite},
      {"the group has another name", kAnnLine, "mfpstaff:x:4242:\n", 0775, kGroupWrite},
      {"the group is not the user's primary group", "mfpann:x:4242:4243::/nonexistent:/bin/false\n",
       "mfpann:x:4242:\nmfpother:x:4243:\n", 0775, kGroupWrite},
      {"the group is the user's own, and all may write", kAnnLine, "mfpann:x:4242:\n", 0777,
       "can be written by other users"},
      {"another entry with the group's number names another member", kAnnLine,
       "mfpann:x:4242:\nmfpstaff:x:4242:mfpbob\n", 0775, kGroupWrite},
      // A directory service may list only some of its users: nobody else can be shown.
      {"the name service asks a directory service too", kAnnLine, "mfpann:x:4242:\n", 0775,
       kGroupWrite, "passwd: files sss\ngroup: files sss\n"},
      {"the name service asks a directory service for the groups", kAnnLine, "mfpann:x:4242:\n",
       0775, kGroupWrite, "passwd: files\ngroup: files [NOTFOUND=return] ldap\n"},
      {"the name service reads the files and systemd's users", kAnnLine, "mfpann:x:4242:\n", 0775,
       nullptr, "passwd:   files systemd\ngroup:    files systemd\n"},
      // '#' starts a comment only at the start of a line; after a source the C library takes it
      // as a name and asks the sources that follow it.
      {"a line that is a comment", kAnnLine, "mfpann:x:4242:\n", 0775, nullptr,
       "passwd: files\n  # group: ldap\ngroup: files\n#passwd: sss\n"},
      {"'# sss' after the files", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       "passwd: files # sss\ngroup: files\n"},
      {"'#sss' after the files", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       "passwd: files #sss\ngroup: files\n"},
      {"'files#sss'", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       "passwd: files#sss\ngroup: files\n"},
      {"'# ldap' after the files of the groups", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       "passwd: files\ngroup: files # ldap\n"},
      {"an action list that does not close", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       "passwd: files [NOTFOUND=return sss\ngroup: files\n"},
      // Lines split as the C library splits them: it takes a line with no colon, or with white
      // space of any kind before the name, and a name followed by white space then ':' names
      // the source ":".
      {"a line with no colon asks a directory service", kAnnLine, "mfpann:x:4242:\n", 0775,
       kGroupWrite, "passwd files sss\ngroup: files\n"},
      {"a line after a vertical tab asks a directory service", kAnnLine, "mfpann:x:4242:\n", 0775,
       kGroupWrite, "passwd: files\n\vpasswd: files sss\ngroup: files\n"},
      {"white space before the colon", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       "passwd : files\ngroup: files\n"},
      {"lines split at any white space, with or without a colon", kAnnLine, "mfpann:x:4242:\n",
       0775, nullptr, "\f passwd\tfiles\n\vgroup:files\fsystemd\r\n"},
      {"an action list that is not well formed", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       "passwd: files [garbage]\ngroup: files\n"},
      {"a last line without its newline", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       "passwd: sss\ngroup: files\npasswd: files"},
      // A user's groups come from the initgroups database when there is a line for it: a
      // directory service there may make others members of the group.
      {"the groups of a user asked of sss", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       kFiles + "initgroups: sss\n"},
      {"the groups of a user asked of ldap", kAnnLine, "mfpann:x:4242:\n", 0775, kGroupWrite,
       kFiles + "initgroups: ldap\n"},
      {"the groups of a user asked of sss after an action list", kAnnLine, "mfpann:x:4242:\n", 0775,
       kGroupWrite, kFiles + "initgroups: [NOTFOUND=return] sss\n"},
      {"the groups of a user asked of sss with no colon", kAnnLine, "mfpann:x:4242:\n", 0775,
       kGroupWrite, kFiles + "\vinitgroups files sss\n"},
      {"the groups of a user read from the files", kAnnLine, "mfpann:x:4242:\n", 0775, nullptr,
       kFiles + "initgroups: files [NOTFOUND=return]\n#initgroups: sss\n"},
      {"the files in compat style", kAnnLine, "mfpann:x:4242:\n", 0775, nullptr,
       "passwd: compat\ngroup: compat\n"},
      {"the files in compat style hand the rest to NIS", std::string(kAnnLine) + "+\n",
       "mfpann:x:4242:\n", 0775, kGroupWrite, "passwd: compat\ngroup: compat\n"},
  };
  const std::string scratch = NewScratchFolder("private-group-");
  ASSERT_FALSE(scratch.empty());
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);  // the test's user finds its root in it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = scratch + "/" + std::to_string(&c - cases);
    const std::string root = folder + "/root";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(chown(root.c_str(), kAnn, kAnnGroup), 0);
    ASSERT_EQ(chmod(root.c_str(), c.mode), 0);
    PrivateMounts mounts;
    ASSERT_TRUE(UseUserDatabase(mounts, folder, c.passwd, c.group, c.nsswitch));
    const ChildEnd end = RunWithPrivateMounts(mounts, [&] {
      if (!BecomeUser(kAnn, kAnnGroup)) return 100;
      platform::SetRoot(root);
      const bool used = !platform::RuntimeDirectory().empty();
      return used == (c.why == nullptr) ? 0 : 1;
    });
    EXPECT_EQ(end.exitCode, 0) << end.err;
    // A refusal is one line on stderr that names the folder and why.
    EXPECT_EQ(end.err,
              c.why ? "mfp: " + root + ": the root folder " + c.why + "; nothing in it is used\n"
                    : std::string())
        << end.err;
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace
