// Leftover workspaces: only this user's real folders named like a workspace and more than a day
// old are removed, inside this user's own workspace root.
#include "update/update_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "update/update_controller.h"

namespace {

namespace fs = std::filesystem;

// Sets the last write time `hours` ago, without following a link.
void Age(const fs::path& path, int hours) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  // 25 hours are 90000 seconds, just past the day of 86400 that makes a workspace stale.
  times[0].tv_sec -= static_cast<time_t>(hours) * 3600;
  // utimensat takes the access time first and the write time second; both get the same value.
  times[1] = times[0];
  // A failed ASSERT leaves only this helper, and the calling test runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Points TMPDIR at a folder of the test's own, so the workspace root falls inside it and the
// user's real workspaces are out of reach.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable belongs to the whole process, so its value is kept for TearDown. temp_ already
    // exists by now and was not placed through the changed value.
    if (const char* tmp = std::getenv("TMPDIR")) saved_ = tmp;
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    // An unset and an empty TMPDIR are both saved as empty, and both end up unset.
    if (saved_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved_.c_str(), 1);
    }
  }
  // Builds the expected path without creating it: user id 1000 gives qlx-updates-1000.
  fs::path Root() const { return temp_.path() / ("qlx-updates-" + std::to_string(::geteuid())); }
  static qlx::update::UpdateConfig Config() {
    qlx::update::UpdateConfig config;
    config.current_version = "1.0.0";
    return config;
  }

  cvn::fixtures::TempDir temp_{"cvn_workspace"};
  std::string saved_;
};

TEST_F(WorkspaceTest, TheControllerRemovesOnlyStaleWorkspaceFolders) {
  // Nothing exists at that path yet, so this call has to create the root. Passing no error string
  // is allowed.
  const auto root = qlx::update::WorkspaceRoot(true, nullptr);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, Root());
  struct stat info {};
  ASSERT_EQ(::lstat(root->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const fs::path stale = Root() / "qlx-update-100-1";
  const fs::path fresh = Root() / "qlx-update-100-2";
  const fs::path file = Root() / "qlx-update-100-3";
  const fs::path link = Root() / "qlx-update-100-4";
  const fs::path short_name = Root() / "qlx-update-";  // 11 bytes: a name, still a workspace
  const fs::path other_name = Root() / "qlx-updatex-1";
  const fs::path target = temp_.path() / "linked";
  cvn::fixtures::WriteFile(stale / "staging" / "a.bin", "x");
  cvn::fixtures::WriteFile(fresh / "staging" / "a.bin", "x");
  cvn::fixtures::WriteFile(file, "plain file");
  cvn::fixtures::WriteFile(target / "keep.txt", "kept");
  fs::create_directory_symlink(target, link);
  fs::create_directory(short_name);
  fs::create_directory(other_name);
  // The ages are set after everything is created, because adding an entry renews a folder's write
  // time. The contents of the stale folder stay new: the age of the workspace folder itself
  // decides.
  Age(stale, 25);
  Age(fresh, 1);
  Age(file, 25);
  Age(link, 25);
  Age(target, 25);
  Age(short_name, 25);
  Age(other_name, 25);

  { qlx::update::UpdateController controller(Config()); }
  // Making and destroying a controller was enough for the cleaning; no check was started.
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(short_name));
  EXPECT_TRUE(fs::exists(fresh / "staging" / "a.bin"));
  EXPECT_TRUE(fs::is_regular_file(file));
  // Link and target are both old enough, so the link stays because it is no real folder, and what
  // it points to is not cleaned through it.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target / "keep.txt"));
  // The name shares "qlx-update" but has no dash after it.
  EXPECT_TRUE(fs::exists(other_name));
}

TEST_F(WorkspaceTest, AnotherUsersFolderIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ASSERT_TRUE(qlx::update::WorkspaceRoot(true, nullptr));
  const fs::path foreign = Root() / "qlx-update-7-7";
  fs::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  // At two days old the folder would be stale, so only its owner keeps it.
  Age(foreign, 48);
  { qlx::update::UpdateController controller(Config()); }
  EXPECT_TRUE(fs::exists(foreign));
}

// A root that is a link, a file or another user's folder is never used or cleaned.
TEST_F(WorkspaceTest, ARootThatIsNotThisUsersOwnFolderIsRefused) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  const fs::path planted = elsewhere / "qlx-update-1-1";
  fs::create_directories(planted);
  // Old and rightly named, this folder would be removed if the cleaning followed the linked root.
  Age(planted, 48);
  fs::create_directory_symlink(elsewhere, Root());
  std::string error;
  EXPECT_FALSE(qlx::update::WorkspaceRoot(true, &error));
  EXPECT_EQ(error, "The update workspace folder is not this user's own.");
  { qlx::update::UpdateController controller(Config()); }
  EXPECT_TRUE(fs::exists(planted));

  // Removes the link itself, not the folder behind it, and frees the name for a plain file.
  fs::remove(Root());
  cvn::fixtures::WriteFile(Root(), "a file");
  EXPECT_FALSE(qlx::update::WorkspaceRoot(true, &error));

  if (::geteuid() == 0) {
    fs::remove(Root());
    fs::create_directory(Root());
    // A real folder this time, so the owner is the only ground left for refusing it.
    ASSERT_EQ(::chown(Root().c_str(), 4242, 4242), 0);
    EXPECT_FALSE(qlx::update::WorkspaceRoot(true, &error));
  }
}

TEST_F(WorkspaceTest, AnOpenRootIsClosedToOthers) {
  fs::create_directory(Root());
  ::chmod(Root().c_str(), 0777);
  // An existing root of this user's own is accepted with its mode tightened from 0777 to 0700,
  // where a foreign one is refused.
  ASSERT_TRUE(qlx::update::WorkspaceRoot(false, nullptr));
  struct stat info {};
  ASSERT_EQ(::lstat(Root().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(WorkspaceTest, TheGuardRemovesAnArmedWorkspaceOnly) {
  const fs::path armed = temp_.path() / "armed";
  const fs::path disarmed = temp_.path() / "disarmed";
  cvn::fixtures::WriteFile(armed / "x", "1");
  cvn::fixtures::WriteFile(disarmed / "x", "1");
  {
    // The guards act when this block ends, so both folders are checked after it. The second guard
    // is never armed and must leave its folder, although it has a path.
    qlx::update::WorkspaceGuard a;
    a.path = armed;
    a.armed = true;
    qlx::update::WorkspaceGuard b;
    b.path = disarmed;
  }
  EXPECT_FALSE(fs::exists(armed));
  EXPECT_TRUE(fs::exists(disarmed));
}

}  // namespace
