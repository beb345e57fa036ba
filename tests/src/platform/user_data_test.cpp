// The user-data decision and migration on real temporary trees, with injected failures.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "fixtures/permissions_enforced.h"
#include "fixtures/temp_dir.h"
#include "games/game_profiles.h"
#include "platform/user_data.h"
#include "qlx/file_util.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;
using cvn::fixtures::WriteFile;
using cvn::fixtures::ReadFile;
using Kind = UserDataLocation::Kind;

// Resolves the user-data folder over throwaway trees and checks both the answer and what is left
// on disk. A request names the program folder and the older per-user folder; the resolver picks
// the portable folder, moves old data into it, or falls back to the old one. File operations are
// passed in as replaceable functions, so a test can make one step fail and leave the others real.
// After a failed migration the old data must still be complete and in use. The later tests cover
// the message texts, the move to the newer layout inside a chosen root, and the copy and compare
// helpers on their own.
std::error_code Errc(std::errc code) { return std::make_error_code(code); }

// All paths lie below one unique base folder, so a test can create, break and delete them freely.
// The staging folder sits beside the portable one, where a copy is built before it is renamed into
// place.
class UserDataTest : public ::testing::Test {
 protected:
  // Creates the program folder and nothing else, which is the state of a fresh install. Tests add
  // old or portable data themselves. Some tests also call this again after TearDown to get a new
  // base folder, so it has to set all five paths each time.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cvn_user_data_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    exe_ = base_ / "program";
    legacy_ = base_ / "home" / ".local" / "share" / "corvane";
    portable_ = exe_ / "user_data";
    staging_ = exe_ / "user_data.migrating";
    fs::create_directories(exe_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // The last field says whether the given root was chosen explicitly; false makes the second path
  // the old folder that may be migrated.
  UserDataRequest Request() const { return {exe_, legacy_, false}; }

  // Covers what a migration can lose: a file at the top, a larger one two folders down, and a
  // folder with nothing in it, which a copy that handles files alone would drop.
  void MakeLegacyData() {
    WriteFile(legacy_ / "settings.toml", "cvn_game = cvn2\n");
    WriteFile(legacy_ / "cvn2" / "4156082F" / "save.dat", std::string(3000, 's'));
    fs::create_directories(legacy_ / "empty_folder");
  }

  // Compares contents and not just names. Tests use it on the portable folder after a successful
  // move and on the old folder after a failed one, where it proves the original was not touched.
  void ExpectLegacyDataAt(const fs::path& root) {
    EXPECT_EQ(ReadFile(root / "settings.toml"), "cvn_game = cvn2\n");
    EXPECT_EQ(ReadFile(root / "cvn2" / "4156082F" / "save.dat"), std::string(3000, 's'));
    EXPECT_TRUE(fs::is_directory(root / "empty_folder"));
  }

  // Default operations, except that moving the legacy folder fails as across volumes.
  UserDataFileOps AcrossVolumes() const {
    // The real rename is saved before it is replaced, and both it and the old path are captured by
    // value because the returned operations outlive this function.
    UserDataFileOps ops = UserDataFileOps::Default();
    const fs::path legacy = legacy_;
    auto real_rename = ops.rename;
    ops.rename = [legacy, real_rename](const fs::path& from, const fs::path& to, std::error_code& error) {
      // Fails just the move that starts at the old folder. The later rename from staging to the
      // portable folder still works, so the resolver is pushed onto its path of copy, compare,
      // activate and remove.
      if (from == legacy) {
        error = Errc(std::errc::cross_device_link);
        return;
      }
      real_rename(from, to, error);
    };
    return ops;
  }

  fs::path base_, exe_, legacy_, portable_, staging_;
};

// Choosing the portable folder creates it and tests it with a probe file, which must be gone
// afterwards. The old folder is reported in the result but must not be created.
TEST_F(UserDataTest, FreshInstallUsesTheProbedPortableFolder) {
  const UserDataLocation location = ResolveUserDataRoot(Request());
  EXPECT_EQ(location.kind, Kind::Portable);
  EXPECT_EQ(location.root, portable_);
  EXPECT_EQ(location.portable_root, portable_);
  EXPECT_EQ(location.legacy_root, legacy_);
  EXPECT_TRUE(location.error.empty());
  EXPECT_TRUE(fs::is_directory(portable_));
  EXPECT_FALSE(fs::exists(portable_ / ".write_test"));
  EXPECT_FALSE(fs::exists(legacy_));
}

TEST_F(UserDataTest, LegacyDataMovesByOneRename) {
  MakeLegacyData();
  int renames = 0;
  UserDataFileOps ops = UserDataFileOps::Default();
  auto real_rename = ops.rename;
  // Counts each rename and then performs it. One call is expected: on the same volume the old
  // folder goes straight to its new place, with no staging step in between.
  ops.rename = [&](const fs::path& from, const fs::path& to, std::error_code& error) {
    ++renames;
    real_rename(from, to, error);
  };
  ops.copy_file = [](const fs::path&, const fs::path&, std::error_code& error) {
    ADD_FAILURE() << "no copy expected";
    error = Errc(std::errc::io_error);
  };
  const UserDataLocation location = ResolveUserDataRoot(Request(), ops);
  EXPECT_EQ(location.kind, Kind::Migrated);
  EXPECT_EQ(location.root, portable_);
  EXPECT_EQ(renames, 1);
  ExpectLegacyDataAt(portable_);
  EXPECT_FALSE(fs::exists(legacy_));
  EXPECT_FALSE(fs::exists(staging_));
}

TEST_F(UserDataTest, AcrossVolumesTheVerifiedCopyReplacesAnEmptyPortableTree) {
  MakeLegacyData();
  // The target is relative, so the link must be copied as a link with the same text. Following it
  // would turn it into a second copy of the settings.
  fs::create_symlink("settings.toml", legacy_ / "link_to_settings");
  fs::create_directories(portable_ / "a" / "b");  // only empty folders: counts as empty
  // Stands for a run that ended halfway. Staging has to be cleared before the new copy starts, or
  // this file would reach the portable folder with the activated tree.
  WriteFile(staging_ / "leftover_of_an_interrupted_run.bin", "junk");

  const UserDataLocation location = ResolveUserDataRoot(Request(), AcrossVolumes());
  EXPECT_EQ(location.kind, Kind::Migrated) << location.error;
  EXPECT_EQ(location.root, portable_);
  ExpectLegacyDataAt(portable_);
  EXPECT_TRUE(fs::is_symlink(portable_ / "link_to_settings"));
  EXPECT_EQ(fs::read_symlink(portable_ / "link_to_settings"), fs::path("settings.toml"));
  // The activated copy replaces the whole portable tree and is not merged into it, so the empty
  // folders made above disappear.
  EXPECT_FALSE(fs::exists(portable_ / "a"));
  EXPECT_FALSE(fs::exists(portable_ / "leftover_of_an_interrupted_run.bin"));
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_FALSE(fs::exists(legacy_));
}

// Breaks one step of the copy path per case and expects the same outcome each time: the old folder
// is the root of the run, its data is complete, and the error names the step that failed.
TEST_F(UserDataTest, FailedStepsKeepTheLegacyFolderInUse) {
  struct Case {
    const char* name;
    std::function<void(UserDataFileOps&, const fs::path& staging)> inject;
    std::string error;
    bool staging_left;
  };
  // The injected functions refer to this value, so it has to live until the last case has run.
  const std::error_code denied = Errc(std::errc::permission_denied);
  const std::vector<Case> cases = {
      {"copy failure",
       [&](UserDataFileOps& ops, const fs::path&) {
         ops.copy_file = [&](const fs::path&, const fs::path&, std::error_code& e) { e = denied; };
       },
       FormatUserDataError("cannot copy the data", denied), false},
      {"copy with equal size but other bytes",
       [](UserDataFileOps& ops, const fs::path&) {
         // Writes 3000 question marks where the save has 3000 other bytes and reports success.
         // Sizes and names agree, so a comparison that does not read the contents would accept the
         // copy and let the original be deleted.
         ops.copy_file = [](const fs::path& from, const fs::path& to, std::error_code& e) {
           std::ofstream(to, std::ios::binary) << std::string(fs::file_size(from), '?');
           e.clear();
         };
       },
       "the copy does not match the original", false},
      {"copy that leaves a file out",
       [](UserDataFileOps& ops, const fs::path&) {
         // Skips the settings file without setting an error. The copy step looks successful, and
         // the comparison with the original tree has to notice the gap.
         ops.copy_file = [](const fs::path& from, const fs::path& to, std::error_code& e) {
           if (from.filename() != "settings.toml") fs::copy_file(from, to, e);
         };
       },
       "the copy does not match the original", false},
      {"activation failure",
       [&](UserDataFileOps& ops, const fs::path& staging) {
         auto rename = ops.rename;
         // The saved rename and the staging path are captured by value, since both belong to the
         // injecting call, which has returned before the resolver runs.
         ops.rename = [&, rename, staging](const fs::path& from, const fs::path& to, std::error_code& e) {
           if (from == staging) {
             e = denied;
             return;
           }
           rename(from, to, e);
         };
       },
       FormatUserDataError("cannot activate the copied data", denied), false},
      {"leftover staging folder that cannot be cleared",
       [&](UserDataFileOps& ops, const fs::path& staging) {
         // Puts something into staging first, so there is an earlier attempt to clear. As its
         // removal is refused, this is the one case that still expects the staging folder
         // afterwards.
         WriteFile(staging / "old.bin", "old");
         auto remove_all = ops.remove_all;
         ops.remove_all = [&, remove_all, staging](const fs::path& path, std::error_code& e) {
           if (path == staging) {
             e = denied;
             return;
           }
           remove_all(path, e);
         };
       },
       FormatUserDataError("cannot clear an earlier migration attempt", denied), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an untouched tree. SetUp chooses new paths, so the operations below must be
    // made after it; made earlier, they would hold the path of a deleted folder and let the rename
    // succeed.
    TearDown();
    SetUp();
    MakeLegacyData();
    UserDataFileOps ops = AcrossVolumes();
    c.inject(ops, staging_);
    const UserDataLocation location = ResolveUserDataRoot(Request(), ops);
    EXPECT_EQ(location.kind, Kind::MigrationFailed);
    EXPECT_EQ(location.root, legacy_);
    EXPECT_EQ(location.error, c.error);
    ExpectLegacyDataAt(legacy_);
    EXPECT_EQ(fs::exists(staging_), c.staging_left);
    // No half-migrated data may appear in the portable folder, because the next start would take
    // it for the user's own.
    EXPECT_FALSE(fs::exists(portable_ / "settings.toml"));
  }
}

// By the time the old folder is removed, the copy has been compared and activated. A failure there
// therefore no longer sends the run back: the portable folder is used and the leftover is
// reported.
TEST_F(UserDataTest, LegacyFolderThatCannotBeRemovedIsReported) {
  MakeLegacyData();
  UserDataFileOps ops = AcrossVolumes();
  const std::error_code busy = Errc(std::errc::device_or_resource_busy);
  const fs::path legacy = legacy_;
  auto remove_all = ops.remove_all;
  ops.remove_all = [&, remove_all](const fs::path& path, std::error_code& e) {
    if (path == legacy) {
      e = busy;
      return;
    }
    remove_all(path, e);
  };
  UserDataLocation location = ResolveUserDataRoot(Request(), ops);
  EXPECT_EQ(location.kind, Kind::MigratedOldFolderKept);
  EXPECT_EQ(location.root, portable_);
  EXPECT_EQ(location.error, "cannot remove the old folder: " + busy.message());
  ExpectLegacyDataAt(portable_);

  // A removal that reports success but leaves the folder.
  TearDown();
  SetUp();
  MakeLegacyData();
  ops = AcrossVolumes();
  // The resolver has to check that the folder is really gone and not rely on the error code. This
  // function reads the member, since SetUp has changed it and the local path above still names the
  // earlier tree.
  ops.remove_all = [&, remove_all](const fs::path& path, std::error_code& e) {
    if (path == legacy_) {
      e.clear();
      return;
    }
    remove_all(path, e);
  };
  location = ResolveUserDataRoot(Request(), ops);
  EXPECT_EQ(location.kind, Kind::MigratedOldFolderKept);
  // No system error exists here, so the text ends without a colon and a cause.
  EXPECT_EQ(location.error, "cannot remove the old folder");
}

TEST_F(UserDataTest, SpecialFileInTheLegacyTreeFailsTheCopy) {
  MakeLegacyData();
  // A pipe is neither file, folder nor link. The copy has to refuse it by its type; opening one to
  // read could wait forever for a writer.
  ASSERT_EQ(::mkfifo((legacy_ / "cvn2" / "pipe").c_str(), 0600), 0);
  const UserDataLocation location = ResolveUserDataRoot(Request(), AcrossVolumes());
  EXPECT_EQ(location.kind, Kind::MigrationFailed);
  EXPECT_EQ(location.error, FormatUserDataError("cannot copy the data", Errc(std::errc::not_supported)));
  EXPECT_FALSE(fs::exists(staging_));
  ExpectLegacyDataAt(legacy_);
}

// The same obstacle gives two results. With no old data there is nothing to migrate and the
// portable folder is simply unavailable; with old data it is a failed migration with its own text.
// The run uses the old folder both times, and the user's file stays.
TEST_F(UserDataTest, PlainFileNamedUserData) {
  WriteFile(portable_, "not a folder");
  UserDataLocation location = ResolveUserDataRoot(Request());
  EXPECT_EQ(location.kind, Kind::PortableUnavailable);
  EXPECT_EQ(location.root, legacy_);

  MakeLegacyData();
  location = ResolveUserDataRoot(Request());
  EXPECT_EQ(location.kind, Kind::MigrationFailed);
  EXPECT_EQ(location.error, "user_data exists and is not a folder");
  EXPECT_EQ(ReadFile(portable_), "not a folder");
  ExpectLegacyDataAt(legacy_);
}

// Portable data wins when both folders hold some. Nothing is merged, overwritten or removed, so
// the differing settings files both keep their contents.
TEST_F(UserDataTest, BothFoldersWithDataLeaveTheLegacyFolderAlone) {
  MakeLegacyData();
  WriteFile(portable_ / "settings.toml", "mine\n");
  const UserDataLocation location = ResolveUserDataRoot(Request());
  EXPECT_EQ(location.kind, Kind::BothExist);
  EXPECT_EQ(location.root, portable_);
  EXPECT_EQ(ReadFile(portable_ / "settings.toml"), "mine\n");
  ExpectLegacyDataAt(legacy_);
}

TEST_F(UserDataTest, ProgramFolderThatCannotBeWritten) {
  // Tests run as root here, so an unwritable folder is made of what even root cannot use: a
  // file where the program folder should be, and a probe file that leads to /dev/full.
  const fs::path file_exe = base_ / "program_file";
  WriteFile(file_exe, "x");
  // The request is written out because its program folder is a file. No folder can be created
  // below it, whatever rights the user has.
  UserDataLocation location = ResolveUserDataRoot({file_exe, legacy_, false});
  EXPECT_EQ(location.kind, Kind::PortableUnavailable);
  EXPECT_EQ(location.root, legacy_);

  MakeLegacyData();
  location = ResolveUserDataRoot({file_exe, legacy_, false});
  EXPECT_EQ(location.kind, Kind::MigrationFailed);
  // Searching backwards from position 0 tests for a prefix. The system's own words after it are
  // left open, as they can differ.
  EXPECT_EQ(location.error.rfind("cannot copy the data: ", 0), 0u) << location.error;
  ExpectLegacyDataAt(legacy_);
  EXPECT_TRUE(DescribeUserDataLocation(location).warning);

  // Removes the old data again, so the next result comes from the failed probe alone and not from
  // a migration.
  fs::remove_all(legacy_);
  fs::create_directories(portable_);
  // Opening the probe file follows this link, and writes to /dev/full fail as on a full disk.
  fs::create_symlink("/dev/full", portable_ / ".write_test");
  location = ResolveUserDataRoot(Request());
  EXPECT_EQ(location.kind, Kind::PortableUnavailable);
  EXPECT_TRUE(fs::is_symlink(portable_ / ".write_test"));  // nothing deleted after a failed probe
}

#ifdef CVN_TEST_SEAMS
// A full disk fails the write test: the user's data is still the data of the run, and the probe
// file the failed test made is gone.
TEST_F(UserDataTest, AFullDiskNeverSwitchesAwayFromTheUsersData) {
  fs::create_directories(portable_);
  // The variable names the folders to treat as full, so the failure hits the portable folder while
  // the rest of the disk still takes files.
  setenv(qlx::testing::kFullFoldersVariable, portable_.c_str(), 1);
  // Where the portable folder holds data it stays the root, even if the old folder has data too.
  // The old folder is chosen only in the last case, where the portable one is empty.
  struct Case {
    bool portable_data;
    bool legacy_data;
    Kind kind;
    bool portable_root;
  } cases[] = {
      {true, false, Kind::PortableNotWritable, true},
      {true, true, Kind::PortableNotWritable, true},
      {false, false, Kind::PortableUnavailable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Clears both sets of data by hand and not through SetUp, because a new base folder would no
    // longer match the path in the variable.
    fs::remove_all(legacy_);
    fs::remove(portable_ / "settings.toml");
    if (c.portable_data) WriteFile(portable_ / "settings.toml", "cvn_game = cvn1\n");
    if (c.legacy_data) MakeLegacyData();
    const UserDataLocation location = ResolveUserDataRoot(Request());
    EXPECT_EQ(location.kind, c.kind);
    EXPECT_EQ(location.root, c.portable_root ? portable_ : legacy_);
    EXPECT_TRUE(DescribeUserDataLocation(location).warning);
    EXPECT_FALSE(fs::exists(portable_ / ".write_test"));
    if (c.portable_data) {
      EXPECT_EQ(ReadFile(portable_ / "settings.toml"), "cvn_game = cvn1\n");
    }
  }
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that run after this one.
  unsetenv(qlx::testing::kFullFoldersVariable);
}

TEST_F(UserDataTest, AStartWithNoWritableFolderIsRefusedNamingBoth) {
  fs::remove_all(legacy_);
  setenv(qlx::testing::kFullFoldersVariable, portable_.c_str(), 1);
  const UserDataLocation location = ResolveUserDataRoot(Request());
  ASSERT_EQ(location.kind, Kind::PortableUnavailable);
  EXPECT_EQ(NoWritableUserDataFolder(location), std::nullopt) << "the per-user folder takes files";
  // Folders in the list are separated by a colon. With both of them full there is no place left to
  // save, and the start is refused with a text instead of an empty optional.
  setenv(qlx::testing::kFullFoldersVariable, (portable_.string() + ":" + legacy_.string()).c_str(), 1);
  const std::optional<std::string> refusal = NoWritableUserDataFolder(location);
  // Cleared before the assertion below, which leaves the test at once when it fails.
  unsetenv(qlx::testing::kFullFoldersVariable);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("neither " + portable_.string() + " nor " + legacy_.string() + " can be written"),
            std::string::npos)
      << *refusal;
  UserDataLocation portable_used = location;
  portable_used.kind = Kind::PortableNotWritable;
  EXPECT_EQ(NoWritableUserDataFolder(portable_used), std::nullopt) << "the user's data is still read";
}
#endif

// A program folder the user may not write used to be reported as a full disk.
TEST_F(UserDataTest, AFolderTheUserMayNotWriteIsSaidToBeThat) {
  WriteFile(portable_ / "settings.toml", "cvn_game = cvn1\n");
  // Reading and entering stay allowed, so the settings can be found, but no new file can be
  // created and the probe fails.
  fs::permissions(portable_, fs::perms::owner_read | fs::perms::owner_exec);
  UserDataLocation location;
  const bool enforced = fixtures::RunWithPermissionsEnforced([&] { location = ResolveUserDataRoot(Request()); });
  // Restored before the skip and the checks, so that TearDown can delete the tree however the test
  // ends.
  fs::permissions(portable_, fs::perms::owner_all);
  if (!enforced) GTEST_SKIP() << "permissions cannot be enforced here";
  EXPECT_EQ(location.kind, Kind::PortableNotWritable);
  EXPECT_EQ(location.root, portable_);
  EXPECT_EQ(DescribeUserDataLocation(location).text,
            "User data: " + portable_.string() + " cannot be written (this user may not write there); its data is "
            "used, but settings and saves cannot be saved this run");
  EXPECT_FALSE(fs::exists(portable_ / ".write_test"));
}

// There is old data that would otherwise be migrated, and each replaced operation reports a
// failure if called. The given root is returned as it is and not even created.
TEST_F(UserDataTest, ExplicitRootTouchesNothing) {
  MakeLegacyData();
  UserDataFileOps ops;
  ops.rename = [](const fs::path&, const fs::path&, std::error_code&) { ADD_FAILURE(); };
  ops.copy_file = [](const fs::path&, const fs::path&, std::error_code&) { ADD_FAILURE(); };
  ops.remove_all = [](const fs::path&, std::error_code&) { ADD_FAILURE(); };
  const fs::path given = base_ / "given";
  const UserDataLocation location = ResolveUserDataRoot({exe_, given, true}, ops);
  EXPECT_EQ(location.kind, Kind::ExplicitRoot);
  EXPECT_EQ(location.root, given);
  EXPECT_FALSE(fs::exists(portable_));
  EXPECT_FALSE(fs::exists(given));
}

TEST(UserDataMessages, DescribeUserDataLocation) {
  struct Case {
    int kind;
    bool warning;
    std::string text;
  };
  // Uses the numbers behind the kinds, so reordering the enumeration changes the results here. The
  // values 8 and -1 must give an empty text and no warning.
  const Case cases[] = {
      {0, false, "User data: portable path selected"},
      {1, false, "User data: migrated legacy data into user_data"},
      {2, true, "User data: migrated legacy data into user_data; the old folder was not removed (why)"},
      {3, true, "User data: portable and legacy data both exist; portable data selected"},
      {4, true, "User data: migrating legacy data into user_data failed (why); using the legacy folder for this run"},
      {5, true, "User data: portable path unavailable; using the legacy folder for this run"},
      {6, false, "User data: --user_data_root selected"},
      {7, true,
       "User data: /p/user_data cannot be written (why); its data is used, but settings and saves cannot be saved "
       "this run"},
      {8, false, ""},
      {-1, false, ""},
  };
  for (const Case& c : cases) {
    UserDataLocation location;
    location.kind = static_cast<Kind>(c.kind);
    // The cause is set for all kinds, which shows which texts include it: those for 2, 4 and 7.
    location.error = "why";
    location.portable_root = "/p/user_data";
    const UserDataMessage message = DescribeUserDataLocation(location);
    EXPECT_EQ(message.warning, c.warning) << c.kind;
    EXPECT_EQ(message.text, c.text) << c.kind;
  }
  EXPECT_EQ(FormatUserDataError("cannot copy the data", {}), "cannot copy the data");
  EXPECT_EQ(FormatUserDataError("x", Errc(std::errc::not_supported)),
            "x: " + Errc(std::errc::not_supported).message());
}

TEST_F(UserDataTest, FolderHasContent) {
  const fs::path tree = base_ / "tree";
  fs::create_directories(tree / "a" / "b");
  fs::create_directories(tree / "c");
  EXPECT_FALSE(FolderHasContent(tree));
  fs::create_directory_symlink(tree / "a", tree / "c" / "link");  // a link is content
  EXPECT_TRUE(FolderHasContent(tree));
  fs::remove(tree / "c" / "link");
  // A file of zero bytes still counts as content; what matters is that it exists, not its size.
  WriteFile(tree / "a" / "b" / "file", "");
  EXPECT_TRUE(FolderHasContent(tree));
  // An unreadable folder is treated as occupied, so it is never mistaken for an empty one that may
  // be replaced.
  EXPECT_TRUE(FolderHasContent(base_ / "missing"));  // cannot be read
}

// ---- Layout migration ------------------------------------------------------------------------

TEST_F(UserDataTest, LayoutMigrationMovesOldItemsOnceAndNeverOverwrites) {
  const fs::path root = base_ / "ud";
  const GameDefinition& gold = FindGameDefinition(GameId::Cvn1Gold);
  // Older saves and achievements are named after the title number in eight uppercase hex digits,
  // so the names are built from the profile.
  const std::string title = fmt::format("{:08X}", ProfileForGame(gold).title_id);
  WriteFile(root / "games" / "cvn1" / "save1.dat", "one");
  WriteFile(root / "games" / "cvn1.toml", "cvn_skip_intro = true\n");
  WriteFile(root / "games" / "cvn1-gold.toml", "gold settings\n");
  WriteFile(root / title / "profile.dat", "gold save");
  WriteFile(root / "achievements" / (title + ".toml"), "[achievements]\n");
  WriteFile(root / "games" / "cvn2" / "save2.dat", "old two");
  WriteFile(root / "cvn2" / "save2.dat", "new two");  // the new place exists already

  const std::vector<std::string> messages = MigrateUserDataLayout(root);
  const auto s = [](const fs::path& p) { return p.string(); };
  // The order matters within a game. The folder moves first and its settings file then goes
  // inside; the other way round, creating cvn1 for the settings would make the folder's new place
  // look taken.
  const std::vector<std::string> expected = {
      "Moved " + s(root / "games" / "cvn1") + " to " + s(root / "cvn1"),
      "Moved " + s(root / "games" / "cvn1.toml") + " to " + s(root / "cvn1" / "game_settings.toml"),
      "Moved " + s(root / title) + " to " + s(root / "cvn1_gold" / title),
      "Moved " + s(root / "achievements" / (title + ".toml")) + " to " + s(AchievementStorePath(gold, root)),
      "Moved " + s(root / "games" / "cvn1-gold.toml") + " to " + s(root / "cvn1_gold" / "game_settings.toml"),
      "Kept " + s(root / "games" / "cvn2") + ": " + s(root / "cvn2") + " already exists",
  };
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(ReadFile(root / "cvn1" / "save1.dat"), "one");
  EXPECT_EQ(ReadFile(root / "cvn1" / "game_settings.toml"), "cvn_skip_intro = true\n");
  EXPECT_EQ(ReadFile(root / "cvn1_gold" / title / "profile.dat"), "gold save");
  EXPECT_EQ(ReadFile(root / "cvn1_gold" / "achievements" / (title + ".toml")), "[achievements]\n");
  // Both versions of the save must survive a conflict: the new place is not overwritten and the
  // old one is not deleted.
  EXPECT_EQ(ReadFile(root / "cvn2" / "save2.dat"), "new two");
  EXPECT_EQ(ReadFile(root / "games" / "cvn2" / "save2.dat"), "old two");

  // A second run finds nothing at the old places it has emptied, so it repeats just the conflict.
  // Once that folder is gone too, it says nothing.
  EXPECT_EQ(MigrateUserDataLayout(root),
            std::vector<std::string>{"Kept " + s(root / "games" / "cvn2") + ": " + s(root / "cvn2") + " already exists"});
  fs::remove_all(root / "games" / "cvn2");
  EXPECT_TRUE(MigrateUserDataLayout(root).empty());
}

TEST_F(UserDataTest, MoveUserDataItemNeverReplaces) {
  std::vector<std::string> messages;
  // An item that is not there is the normal case for most users of a migration, so it adds no
  // message.
  MoveUserDataItem(base_ / "missing", base_ / "to", messages);
  EXPECT_TRUE(messages.empty());

  // A new place whose status cannot be read (a link loop) keeps the item where it is.
  WriteFile(base_ / "from.toml", "keep me");
  // The link points to itself, so resolving any path through it fails with an error that is
  // neither "exists" nor "not found".
  fs::create_symlink("loop", base_ / "loop");
  MoveUserDataItem(base_ / "from.toml", base_ / "loop" / "to.toml", messages);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Could not move " + (base_ / "from.toml").string() + " to ", 0), 0u) << messages[0];
  EXPECT_EQ(ReadFile(base_ / "from.toml"), "keep me");

  // A dangling link at the new place is something there, not a free name.
  messages.clear();
  fs::create_symlink("nowhere", base_ / "dangling");
  MoveUserDataItem(base_ / "from.toml", base_ / "dangling", messages);
  EXPECT_EQ(messages, std::vector<std::string>{"Kept " + (base_ / "from.toml").string() + ": " +
                                               (base_ / "dangling").string() + " already exists"});
  EXPECT_TRUE(fs::is_symlink(base_ / "dangling"));

  std::error_code error;
  WriteFile(base_ / "taken.toml", "theirs");
  // A plain rename would silently replace an existing file on this platform. This one has to
  // return an error and leave both files as they were.
  error = qlx::RenameWithoutReplacing(base_ / "from.toml", base_ / "taken.toml");
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_EQ(ReadFile(base_ / "taken.toml"), "theirs");
  EXPECT_EQ(ReadFile(base_ / "from.toml"), "keep me");
  error = qlx::RenameWithoutReplacing(base_ / "from.toml", base_ / "free.toml");
  EXPECT_FALSE(error);
  EXPECT_EQ(ReadFile(base_ / "free.toml"), "keep me");
}

#ifdef CVN_TEST_SEAMS
TEST_F(UserDataTest, MovesWithoutReplacingWhereTheFileSystemLacksTheFlag) {
  // Forces the fallback for file systems that cannot refuse a replacement within the rename
  // itself. It stays on until it is switched off below.
  qlx::testing::SimulateNoReplaceUnsupported(true);
  WriteFile(base_ / "a.toml", "a");
  WriteFile(base_ / "taken.toml", "theirs");
  WriteFile(base_ / "folder" / "inside", "f");
  fs::create_directories(base_ / "taken_folder");
  struct Case {
    fs::path from, to;
    std::string message;
  };
  const auto s = [](const fs::path& p) { return p.string(); };
  // The cases build on each other: a.toml is kept in the first and therefore still there to be
  // moved in the second, whose target folder does not exist yet and has to be created.
  const Case cases[] = {
      {base_ / "a.toml", base_ / "taken.toml", "Kept " + s(base_ / "a.toml") + ": " + s(base_ / "taken.toml") + " already exists"},
      {base_ / "a.toml", base_ / "new" / "a.toml", "Moved " + s(base_ / "a.toml") + " to " + s(base_ / "new" / "a.toml")},
      {base_ / "folder", base_ / "moved_folder", "Moved " + s(base_ / "folder") + " to " + s(base_ / "moved_folder")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> messages;
    MoveUserDataItem(c.from, c.to, messages);
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
  }
  std::error_code error;
  // The target is an empty folder on purpose, since a plain rename may replace an empty folder
  // with another one. The fallback must refuse that as well.
  error = qlx::RenameWithoutReplacing(base_ / "moved_folder", base_ / "taken_folder");
  EXPECT_EQ(error, std::errc::file_exists);
  error = qlx::RenameWithoutReplacing(base_ / "new" / "a.toml", base_ / "taken.toml");
  EXPECT_EQ(error, std::errc::file_exists);
  qlx::testing::SimulateNoReplaceUnsupported(false);
  EXPECT_EQ(ReadFile(base_ / "taken.toml"), "theirs");
  EXPECT_EQ(ReadFile(base_ / "new" / "a.toml"), "a");
  EXPECT_FALSE(fs::exists(base_ / "a.toml"));
  EXPECT_EQ(ReadFile(base_ / "moved_folder" / "inside"), "f");
  EXPECT_TRUE(fs::is_empty(base_ / "taken_folder"));
}
#endif

TEST_F(UserDataTest, CopyAndListFolderTree) {
  const fs::path from = base_ / "from";
  WriteFile(from / "a.txt", "12345");
  WriteFile(from / "sub" / "b.bin", "");
  fs::create_symlink("../a.txt", from / "sub" / "link");
  std::error_code error;
  ASSERT_TRUE(CopyFolderTree(from, base_ / "to", UserDataFileOps::Default(), error)) << error.message();
  FolderTree original, copy;
  ASSERT_TRUE(ListFolderTree(from, original, error));
  ASSERT_TRUE(ListFolderTree(base_ / "to", copy, error));
  // The entries are a.txt, sub, sub/b.bin and sub/link, keyed by their path below the root. The
  // root itself is not listed.
  ASSERT_EQ(original.size(), 4u);
  EXPECT_EQ(original[fs::path("a.txt")].size, 5u);
  EXPECT_EQ(original[fs::path("sub") / "link"].type, fs::file_type::symlink);
  EXPECT_EQ(original[fs::path("sub")].type, fs::file_type::directory);
  EXPECT_EQ(copy.size(), original.size());
  EXPECT_TRUE(TreeContentMatches(from, base_ / "to", original, error));

  // Keeps the length at five bytes and changes the last one. The trees differ, but nothing went
  // wrong while reading, so the result is false with no error set.
  WriteFile(base_ / "to" / "a.txt", "12346");
  EXPECT_FALSE(TreeContentMatches(from, base_ / "to", original, error));
  EXPECT_FALSE(error);
  // A file that cannot be read also gives false, this time with an error. Callers can thus tell a
  // wrong copy from a failed comparison.
  fs::remove(base_ / "to" / "a.txt");
  EXPECT_FALSE(TreeContentMatches(from, base_ / "to", original, error));
  EXPECT_TRUE(error);

  EXPECT_FALSE(CopyFolderTree(base_ / "missing", base_ / "to2", UserDataFileOps::Default(), error));
  EXPECT_TRUE(error);
  EXPECT_FALSE(ListFolderTree(base_ / "missing", copy, error));
}

}  // namespace
}  // namespace cvn
