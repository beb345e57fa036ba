/*
 * Exercises a virtual file system that maps paths such as "game:\\z\\file" onto a host folder. A
 * path is split into device and components, resolved to an entry without regard to case, and then
 * opened or read whole. Entries can be replaced by bytes in memory, which later lookups see while
 * the disk and handles opened earlier keep the old content. The fixture writes two small files and
 * mounts their folder before each of its tests, whose sizes and offsets rest on those exact texts.
 */
#include "rex/vfs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include "fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::TempDir;
using cvn::fixtures::WriteFile;
using rex::filesystem::FileHandle;
using rex::filesystem::VirtualFileSystem;

// Success is an empty error text. The check is an EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::string ReadText(VirtualFileSystem& vfs, std::string_view path) {
  std::vector<uint8_t> bytes;
  const std::string error = vfs.ReadWholeFile(path, &bytes);
  EXPECT_EQ(error, "") << path;
  return std::string(bytes.begin(), bytes.end());
}

class VfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(game_.path() / "default.xex", "XEX2 bytes");
    WriteFile(game_.path() / "Z" / "AssetsFB.wad", "stored archive");
    ASSERT_TRUE(vfs_.MountGameFolder(game_.path()));
  }
  // Members are destroyed in reverse order, so the file system goes before the folder it is
  // mounted on.
  TempDir game_{"rex_vfs"};
  VirtualFileSystem vfs_;
};

// The four spellings vary letter case, slash direction, a "." component and a doubled separator,
// and all must reach the same entry.
TEST_F(VfsTest, ResolvesGamePathsWithoutRegardToLetterCase) {
  for (const char* path : {"game:\\z\\assetsfb.wad", "GAME:\\Z\\AssetsFB.wad", "game:/z/ASSETSFB.WAD",
                           "game:\\.\\z\\\\assetsfb.wad"}) {
    rex::filesystem::Entry* entry = vfs_.ResolvePath(path);
    ASSERT_NE(entry, nullptr) << path;
    // The entry reports the spelling found on disk, not the one asked for.
    EXPECT_EQ(entry->name(), "AssetsFB.wad");
    EXPECT_EQ(entry->path(), "Z\\AssetsFB.wad");
    EXPECT_EQ(entry->size_, 14u);
  }
  EXPECT_EQ(ReadText(vfs_, "game:\\default.xex"), "XEX2 bytes");
  EXPECT_TRUE(vfs_.ResolvePath("game:\\z")->is_directory());
}

TEST_F(VfsTest, RefusesPathsThatLeaveTheDeviceOrDoNotExist) {
  // The file really exists beside the game folder, so a null result for it shows a refusal and not
  // mere absence.
  WriteFile(game_.path().parent_path() / (game_.path().filename().string() + "_outside.txt"), "secret");
  const std::string outside = "game:\\..\\" + game_.path().filename().string() + "_outside.txt";
  EXPECT_EQ(vfs_.ResolvePath(outside), nullptr);
  // This path would end inside the device, but any ".." is refused without working out where it
  // leads.
  EXPECT_EQ(vfs_.ResolvePath("game:\\z\\..\\default.xex"), nullptr);
  EXPECT_EQ(vfs_.ResolvePath("game:\\missing.bin"), nullptr);
  EXPECT_EQ(vfs_.ResolvePath("default.xex"), nullptr) << "no device";
  EXPECT_EQ(vfs_.ResolvePath("cache:\\default.xex"), nullptr) << "device not mounted";
  EXPECT_EQ(vfs_.ResolvePath("game:\\default.xex\\inner"), nullptr) << "a file has no children";
  // The file lies outside the temporary folder, so the test removes it itself.
  fs::remove(game_.path().parent_path() / (game_.path().filename().string() + "_outside.txt"));
}

TEST_F(VfsTest, FilesOpenReadOnlyAndReadPastTheEndGivesNothing) {
  FileHandle file;
  EXPECT_EQ(vfs_.OpenFile("game:\\default.xex", rex::filesystem::kFileWriteData, &file),
            rex::filesystem::kStatusAccessDenied);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(vfs_.OpenFile("game:\\z", rex::filesystem::kGenericRead, &file),
            rex::filesystem::kStatusFileIsADirectory);
  ASSERT_EQ(vfs_.OpenFile("game:\\default.xex", rex::filesystem::kGenericRead, &file),
            rex::filesystem::kStatusSuccess);
  uint8_t buffer[8];
  // The odd starting value shows that the call itself sets the count, also when it reads nothing.
  uint64_t count = 99;
  // The file has 10 bytes, so reading 8 from offset 6 gives the last 4. A short read is still a
  // success, and so is one at offset 10, with a count of 0.
  EXPECT_EQ(file->ReadSync(buffer, 6, &count), rex::filesystem::kStatusSuccess);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(buffer, buffer + 4), "ytes");
  EXPECT_EQ(file->ReadSync(buffer, 10, &count), rex::filesystem::kStatusSuccess);
  EXPECT_EQ(count, 0u);
  uint64_t written = 5;
  EXPECT_EQ(file->WriteSync(std::span<const uint8_t>(buffer, 1), 0, &written), rex::filesystem::kStatusAccessDenied);
  EXPECT_EQ(written, 0u);
}

// A process out of file descriptors used to be told "not found" for a file that is there.
TEST_F(VfsTest, AFullDescriptorTableIsTooManyOpenFilesNotNotFound) {
  ASSERT_NE(vfs_.ResolvePath("game:\\default.xex"), nullptr);  // resolved while it can list the folder
  // The error text is formatted once while descriptors are free: the undefined-behaviour
  // sanitizer checks a type it has not met through a pipe, which a full table refuses, and then
  // takes the formatter's own buffer for a bad object.
  std::vector<uint8_t> warm_up;
  EXPECT_FALSE(vfs_.ReadWholeFile("game:\\missing.bin", &warm_up).empty());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
  // one again afterwards.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  std::vector<int> taken;
  // Opens until the call fails, which leaves no descriptor for the two attempts below.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  FileHandle file;
  const uint32_t status = vfs_.OpenFile("game:\\default.xex", rex::filesystem::kGenericRead, &file);
  std::vector<uint8_t> bytes;
  const std::string error = vfs_.ReadWholeFile("game:\\default.xex", &bytes);
  // Results are only stored while the table is full. Descriptors and limit are restored before
  // anything is checked, so a failing check cannot leave later tests without descriptors.
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(status, rex::filesystem::kStatusTooManyOpenedFiles);
  EXPECT_EQ(error, "game:\\default.xex could not be opened: too many open files (status C000011F)");
  // The same file opens again once descriptors are free; a missing one is still not found.
  EXPECT_EQ(ReadText(vfs_, "game:\\default.xex"), "XEX2 bytes");
  EXPECT_EQ(vfs_.OpenFile("game:\\missing.bin", rex::filesystem::kGenericRead, &file),
            rex::filesystem::kStatusObjectNameNotFound);
}

TEST_F(VfsTest, ServesReplacementBytesWithoutTouchingTheDisk) {
  // Opened ahead of the replacement on purpose, so that the last read can show what an older
  // handle sees.
  FileHandle before;
  ASSERT_EQ(vfs_.OpenFile("game:\\z\\assetsfb.wad", rex::filesystem::kGenericRead, &before), 0u);

  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'n', 'e', 'w', '!', '!'});
  ASSERT_TRUE(vfs_.ServeBytes("game:\\Z\\assetsfb.wad", bytes));

  rex::filesystem::Entry* served = vfs_.ResolvePath("game:\\z\\assetsfb.wad");
  ASSERT_NE(served, nullptr);
  // The entry takes its size from the new bytes, 5 instead of 14, but keeps the name from disk.
  EXPECT_EQ(served->size_, 5u);
  EXPECT_EQ(served->name(), "AssetsFB.wad");
  EXPECT_EQ(ReadText(vfs_, "game:\\z\\assetsfb.wad"), "new!!");

  std::ifstream disk(game_.path() / "Z" / "AssetsFB.wad");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(disk), {}), "stored archive");

  // A file opened before the replacement keeps reading the stored bytes.
  uint8_t buffer[6];
  uint64_t count = 0;
  EXPECT_EQ(before->ReadSync(buffer, 0, &count), 0u);
  EXPECT_EQ(std::string(buffer, buffer + count), "stored");

  EXPECT_FALSE(vfs_.ServeBytes("game:\\z\\missing.wad", bytes));
  EXPECT_FALSE(vfs_.ServeBytes("game:\\z", bytes)) << "folders are not replaced";
}

TEST_F(VfsTest, ReplaceEntryHandsBackTheReplacedEntry) {
  rex::filesystem::Entry* original = vfs_.ResolvePath("game:\\default.xex");
  ASSERT_NE(original, nullptr);
  auto replacement = std::make_unique<rex::filesystem::MemoryEntry>(
      original->device(), original->parent(), original->path(),
      std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'x'}));
  // The raw pointer is taken before the move, which leaves the unique_ptr empty.
  rex::filesystem::Entry* replacement_raw = replacement.get();
  // Ownership of the old entry passes to the caller, so "original" stays valid as long as
  // "replaced" lives.
  std::unique_ptr<rex::filesystem::Entry> replaced = vfs_.ReplaceEntry("game:\\default.xex", std::move(replacement));
  EXPECT_EQ(replaced.get(), original);
  EXPECT_EQ(vfs_.ResolvePath("game:\\DEFAULT.XEX"), replacement_raw);
  EXPECT_EQ(vfs_.ReplaceEntry("game:\\", nullptr), nullptr);
}

TEST(VfsPaths, SplitGuestPathTable) {
  struct Case {
    const char* path;
    bool ok;
    const char* device;
    std::vector<std::string> components;
  };
  // The device is lowered in case while components keep their spelling. Empty and "." components
  // vanish, ".." fails the whole path, and a device needs at least one character before its colon.
  const Case cases[] = {
      {"game:\\default.xex", true, "game:", {"default.xex"}},
      {"Game:/a\\b//c", true, "game:", {"a", "b", "c"}},
      {"game:", true, "game:", {}},
      {"game:\\a\\.\\b", true, "game:", {"a", "b"}},
      {"game:\\a\\..\\b", false, "", {}},
      {"\\a:b", false, "", {}},
      {":\\a", false, "", {}},
      {"noprefix", false, "", {}},
  };
  for (const Case& c : cases) {
    rex::filesystem::SplitPath split;
    EXPECT_EQ(rex::filesystem::SplitGuestPath(c.path, &split), c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(split.device, c.device) << c.path;
    EXPECT_EQ(split.components, c.components) << c.path;
  }
}

TEST(VfsMount, AMissingFolderResolvesNothing) {
  VirtualFileSystem vfs;
  // Mounting does not require the folder to exist; the lack shows only when a path is resolved.
  ASSERT_TRUE(vfs.MountGameFolder("/nonexistent/rex-vfs-test"));
  EXPECT_FALSE(vfs.MountGameFolder("/tmp")) << "prefix already mounted";
  EXPECT_EQ(vfs.ResolvePath("game:\\default.xex"), nullptr);
  std::vector<uint8_t> bytes;
  EXPECT_NE(vfs.ReadWholeFile("game:\\default.xex", &bytes), "");
}

// The games' archives reach 4 GiB (32-bit offsets); the HD text overlay serves one past a GiB
// when it holds four of its largest atlases. Sparse files: nothing is written to disk.
TEST_F(VfsTest, ReadsWholeFilesUpTo32BitSizesAndRefusesLongerOnes) {
  const struct {
    const char* name;
    std::uint64_t size;
    bool read;
  } cases[] = {
      {"one byte past a GiB", (1ull << 30) + 1, true},
      {"one byte past the limit", rex::filesystem::kMaxWholeFileBytes + 1, false},
  };
  for (const auto& c : cases) {
    const fs::path file = game_.path() / "Z" / "large.bin";
    { std::ofstream(file, std::ios::binary | std::ios::trunc); }
    // Growing the empty file sets its length without writing data. Reading it whole still needs
    // over 1 GiB of memory in the first case.
    fs::resize_file(file, c.size);
    // Both rounds use the same file name, so without this the second could meet the entry and size
    // of the first.
    vfs_.ResolvePath("game:\\z")->children().clear();  // sizes are taken when an entry loads
    std::vector<uint8_t> bytes;
    const std::string error = vfs_.ReadWholeFile("game:\\z\\large.bin", &bytes);
    if (c.read) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(bytes.size(), c.size) << c.name;
    } else {
      EXPECT_EQ(error, fmt::format("game:\\z\\large.bin is too large ({} bytes)", c.size)) << c.name;
      // A refused file leaves the output vector empty.
      EXPECT_TRUE(bytes.empty()) << c.name;
    }
  }
}

}  // namespace
