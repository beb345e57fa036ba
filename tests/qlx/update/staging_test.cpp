// The path rules of update packages and the staging folder's checks on disk.
#include "qlx/update/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qlx::update::CheckRelativePath;

struct PathCase {
  std::string entry;
  std::string expected;  // normalised form, or the reason when `ok` is false
  bool ok;
};

TEST(CheckRelativePath, TheRulesInTheirOrder) {
  const std::vector<PathCase> cases = {
      {"a\\b\\", "a/b", true},
      {"./a\\b/", "a/b", true},
      {"a/./b", "a/b", true},
      {"bin/corvane_bundle", "bin/corvane_bundle", true},
      {"caf\xC3\xA9/na\xC3\xAFve.txt", "caf\xC3\xA9/na\xC3\xAFve.txt", true},
      {"com0", "com0", true},
      {"lpt10", "lpt10", true},
      {"conx", "conx", true},
      {".con", ".con", true},
      {"", "empty path", false},
      {"/", "absolute path", false},
      {"\\a", "absolute path", false},
      {"/etc/passwd", "absolute path", false},
      {"C:a", "drive-qualified path", false},
      {"C:\\a", "drive-qualified path", false},
      {"a:", "drive-qualified path", false},
      {":", "invalid character in path", false},
      {"a//", "a", true},  // trailing slashes go before the segments are looked at
      {"a//b", "empty path segment", false},
      {"a/.", "empty path segment", false},
      {".", "empty path segment", false},
      {"a/../b", "path traversal", false},
      {"..", "path traversal", false},
      {"...", "invalid path segment ending", false},
      {"a ", "invalid path segment ending", false},
      {"a\tb", "invalid character in path", false},
      {"a|b", "invalid character in path", false},
      {"a?b", "invalid character in path", false},
      {"COM1.txt", "reserved path name", false},
      {"x/lpt9", "reserved path name", false},
      {"Nul", "reserved path name", false},
      {std::string(255, 'a'), std::string(255, 'a'), true},
      {std::string(256, 'a'), "path segment too long", false},
      {std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" + std::string(200, 'd') +
           "/" + std::string(220, 'e'),
       "", true},
      {std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" + std::string(200, 'd') +
           "/" + std::string(221, 'e'),
       "path too long", false},
      {std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" + std::string(200, 'd') +
           "/" + std::string(220, 'e') + "///",
       "", true},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.entry.substr(0, 40));
    std::string normalized;
    std::string reason;
    const bool ok = CheckRelativePath(c.entry, normalized, &reason);
    EXPECT_EQ(ok, c.ok) << reason;
    if (c.ok) {
      EXPECT_EQ(normalized, c.expected.empty() ? std::string(c.entry.substr(0, c.entry.find_last_not_of('/') + 1))
                                               : c.expected);
    } else {
      EXPECT_EQ(reason, c.expected);
    }
    std::string quiet;
    EXPECT_EQ(CheckRelativePath(c.entry, quiet, nullptr), ok);  // no reason asked: the same answer
  }
}

TEST(IsProtectedPath, NamesAndExtensionsOfTheUsersFiles) {
  for (const char* path : {"tools/cache/x.bin", "Saves", "readme.LOG", "pack.tar.gz", "a/.log", "Game/readme.txt",
                           "user_data.migrating", "x/settings.toml", "file.TMP", "a.tar.gz", "4156082F/x", "logs",
                           "default.xex", "game.AppImage"}) {
    EXPECT_TRUE(qlx::update::IsProtectedPath(path)) << path;
  }
  for (const char* path : {"cached/x.bin", "notes.txt", "data.zip/readme", "games/readme.txt", "corvane_bundle",
                           "rexgpu-xenos.so", "settings.toml.txt"}) {
    EXPECT_FALSE(qlx::update::IsProtectedPath(path)) << path;
  }
}

// The check after an install compares the whole mode, the bits above the permissions too.
TEST(HasInstalledFileMode, TheWholeModeOfAProgramOrAFile) {
  const struct {
    mode_t mode;
    bool program;
    bool expected;
  } cases[] = {
      {0755, true, true},   {0644, false, true},  {04755, true, false}, {02755, true, false},
      {01755, true, false}, {0775, true, false},  {0754, true, false},  {0644, true, false},
      {04644, false, false}, {02644, false, false}, {01644, false, false}, {0645, false, false},
      {0664, false, false}, {0755, false, false}, {0444, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qlx::update::HasInstalledFileMode(S_IFREG | c.mode, c.program), c.expected)
        << std::oct << c.mode << (c.program ? " program" : " file");
  }
}

TEST(IsInsideFolder, ComparesWholeResolvedComponents) {
  cvn::fixtures::TempDir dir("cvn_inside");
  const fs::path a = dir.path() / "a";
  fs::create_directories(a / "b");
  fs::create_directories(dir.path() / "ab");
  fs::create_directory_symlink(a, dir.path() / "link");
  EXPECT_TRUE(qlx::update::IsInsideFolder(a, a));
  EXPECT_TRUE(qlx::update::IsInsideFolder(a / "b" / "new" / "file", a));
  EXPECT_TRUE(qlx::update::IsInsideFolder(dir.path() / "link" / "b", a));  // the link resolved
  EXPECT_FALSE(qlx::update::IsInsideFolder(dir.path() / "ab", a));
  EXPECT_FALSE(qlx::update::IsInsideFolder(dir.path(), a));
  EXPECT_FALSE(qlx::update::IsInsideFolder(a / ".." / "ab", a));
  EXPECT_TRUE(qlx::update::IsInsideFolder(a / "b", dir.path() / "a" / ""));
}

class StagingTest : public ::testing::Test {
 protected:
  fs::path Staging() const { return dir_.path() / "staging"; }
  void Put(const std::string& path, const std::string& bytes = "x") { cvn::fixtures::WriteFile(Staging() / path, bytes); }
  std::string Validate(const std::vector<std::string>& required = {"a.exe"}) {
    std::string error;
    const bool ok = qlx::update::ValidateStagingFolder(Staging(), required, error);
    EXPECT_EQ(ok, error.empty());
    return error;
  }
  cvn::fixtures::TempDir dir_{"cvn_staging"};
};

TEST_F(StagingTest, ACompleteFolderPassesAndListsInByteOrder) {
  Put("b.dll");
  Put("A.exe");
  Put("a.exe");
  Put("assets/x.png");
  fs::create_directories(Staging() / "empty_folder");
  EXPECT_EQ(Validate({"a.exe", "assets/x.png", "./assets\\x.png"}), "");
  std::string error;
  EXPECT_EQ(qlx::update::ListStagingFiles(Staging(), error),
            (std::vector<std::string>{"A.exe", "a.exe", "assets/x.png", "b.dll"}));
  EXPECT_TRUE(error.empty());
}

TEST_F(StagingTest, WhatTheFolderMustNotHold) {
  EXPECT_EQ(Validate(), "The update staging folder is missing.");
  fs::create_directories(Staging() / "only" / "folders");
  EXPECT_EQ(Validate(), "The update archive is empty.");
  Put("a.exe");
  EXPECT_EQ(Validate({"missing.dll"}), "The update is missing missing.dll.");
  EXPECT_EQ(Validate({"../a.exe"}), "The updater requires an invalid file: ../a.exe.");
  fs::create_directories(Staging() / "folder.dll");
  EXPECT_EQ(Validate({"folder.dll"}), "The update is missing folder.dll.");

  fs::create_symlink("a.exe", Staging() / "link.exe");
  EXPECT_EQ(Validate(), "The update staging folder contains a symbolic link.");
  std::string error;
  EXPECT_EQ(qlx::update::ListStagingFiles(Staging(), error), (std::vector<std::string>{"a.exe"}));  // passed over
  fs::remove(Staging() / "link.exe");

  ASSERT_EQ(::mkfifo((Staging() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(Validate(), "The update staging folder contains an unsupported file.");
  fs::remove(Staging() / "pipe");

  Put("logs/old.txt");
  EXPECT_EQ(Validate(), "The update staging folder contains a protected path: logs/old.txt.");
  EXPECT_TRUE(qlx::update::ListStagingFiles(Staging(), error).empty());
  EXPECT_EQ(error, "The update staging folder contains an unsafe path.");
  fs::remove_all(Staging() / "logs");

  Put("bad|name");
  EXPECT_EQ(Validate(), "The update staging folder contains an unsafe path (invalid character in path).");
}

// A package holding the updater's own working files would be refused only by the updater, once
// the launcher has closed; staging refuses it while the user still sees why.
TEST_F(StagingTest, TheUpdatersOwnNamesAreRefusedWithTheEntrysName) {
  Put("a.exe");
  for (const char* name : {".qlx-update-journal", ".qlx-update-lock", "corvane_bundle.qlx-new",
                           "assets/launcher/header-art-cvn1.png.qlx-new", "lib/x.so.QLX-NEW", "a.exe.qlx-old"}) {
    SCOPED_TRACE(name);
    Put(name);
    EXPECT_EQ(Validate(), std::string("The update staging folder contains a name the updater uses: ") + name + ".");
    std::string error;
    EXPECT_TRUE(qlx::update::ListStagingFiles(Staging(), error).empty());
    EXPECT_EQ(error, "The update staging folder contains an unsafe path.");
    fs::remove(Staging() / name);
  }
  for (const char* name : {"qlx-updater", "notes.qlx-newer", "docs/qlx-update-notes.txt"}) {
    EXPECT_FALSE(qlx::update::IsUpdaterOwnName(name)) << name;
  }
}

TEST_F(StagingTest, ALinkedRequiredFileIsNoPlainFile) {
  Put("real.exe");
  fs::create_symlink("real.exe", Staging() / "a.exe");
  EXPECT_FALSE(qlx::update::IsPlainFile(Staging() / "a.exe"));
  EXPECT_TRUE(qlx::update::IsPlainFile(Staging() / "real.exe"));
  EXPECT_FALSE(qlx::update::IsPlainFile(Staging()));
  EXPECT_FALSE(qlx::update::IsPlainFile(Staging() / "absent"));
}

}  // namespace

namespace {

// The size limit holds for the files together, not only for each one: four files of a quarter
// of the limit fill it exactly, and one byte more in a fifth file is over. The files are sparse,
// so their sizes cost no disk.
TEST_F(StagingTest, TheSizeLimitIsOnTheSumOfTheFiles) {
  const std::uint64_t quarter = qlx::update::kMaxStagedBytes / 4;
  Put("a.exe", "");
  for (const char* name : {"data/1.bin", "data/2.bin", "data/3.bin", "data/4.bin"}) {
    Put(name, "");
    fs::resize_file(Staging() / name, quarter);
  }
  EXPECT_EQ(Validate(), "");
  Put("data/5.bin", "x");
  EXPECT_EQ(Validate(), "The update staging folder is too large.");
  fs::resize_file(Staging() / "data/5.bin", 0);
  EXPECT_EQ(Validate(), "") << "an empty fifth file adds nothing";
}

// A staged path of exactly the path-length limit passes, one byte more is refused, in the
// staging folder's check as in the list for the manifest.
TEST_F(StagingTest, APathAtTheLengthLimitPassesAndOneByteMoreDoesNot) {
  const std::string folders = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" +
                              std::string(200, 'd') + "/";
  const std::string at_limit = folders + std::string(1024 - folders.size(), 'e');
  ASSERT_EQ(at_limit.size(), 1024u);
  Put("a.exe");
  Put(at_limit);
  EXPECT_EQ(Validate(), "");
  std::string error;
  EXPECT_EQ(qlx::update::ListStagingFiles(Staging(), error).size(), 2u) << error;
  fs::remove(Staging() / at_limit);
  Put(at_limit + "e");
  EXPECT_EQ(Validate(), "The update staging folder contains an unsafe path (path too long).");
  EXPECT_TRUE(qlx::update::ListStagingFiles(Staging(), error).empty());
  EXPECT_EQ(error, "The update staging folder contains an unsafe path.");
}

}  // namespace
