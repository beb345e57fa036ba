/*
 * Checks InstallHdText, which swaps the font archive's entry in a virtual file system for one that
 * serves rebuilt atlases, and checks that a failed install logs its reason and leaves the old
 * entry in place. GameFolder mounts a real archive from a temporary folder, while FakeGame
 * registers an in-memory device whose FakeCounters count opens and releases and inject failures.
 * ExpectedServed runs the rebuild on its own to get the bytes a served file must match. A
 * ScopedCapture has to be opened before the install whose log lines it is to collect.
 */
#include "hd_text/hd_text_vfs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <regex>

#include <gtest/gtest.h>

#include "fixtures/font_archive.h"
#include "fixtures/temp_dir.h"
#include "fixtures/zip_writer.h"
#include "hd_text/hd_text_igb.h"
#include "hd_text/hd_text_rebuild.h"
#include "hd_text/zip_archive.h"
#include "rex/testing/capture_sink.h"
#include "rex/vfs.h"

// posix_spawnp takes the environment explicitly, and POSIX leaves it to the program to declare
// this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace rfs = rex::filesystem;
using cvn::GameId;
using cvn::fixtures::BuildFontArchive;
using cvn::fixtures::DefaultFontArchive;
using cvn::fixtures::TempDir;
using cvn::hd_text::InstallHdText;
using cvn::hd_text::LogHdTextStats;
using rex::testing::ScopedCapture;

// Built once, on first use, and kept until the program ends, so FakeFile can hold a pointer to it.
const std::vector<std::uint8_t>& FixtureArchive() {
  static const std::vector<std::uint8_t> archive = BuildFontArchive(DefaultFontArchive());
  return archive;
}

// Copies byte for byte, zero bytes included.
std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Tests compare the whole list, which checks the wording and also that nothing else was logged.
std::vector<std::string> Messages(ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) out.push_back(r.text);
  return out;
}

// A game folder with the fixture archive at z/<name>.
struct GameFolder {
  explicit GameFolder(const char* name = "assetsfb.zip", const std::vector<std::uint8_t>& bytes = FixtureArchive()) {
    cvn::fixtures::WriteFile(dir.path() / "z" / name, AsText(bytes));
    // An ASSERT macro returns from its function and cannot be used in a constructor, so a failed
    // mount is recorded and the test runs on.
    EXPECT_TRUE(vfs.MountGameFolder(dir.path()));
  }
  // Declared before vfs, so the folder exists before the mount and is removed only after the file
  // system is gone.
  TempDir dir{"cvn_hd_text"};
  rfs::VirtualFileSystem vfs;
};

// The bytes the overlay should serve: the stored archive below its directory, then the tail.
std::vector<std::uint8_t> ExpectedServed(unsigned factor) {
  const auto& archive = FixtureArchive();
  const auto result = cvn::hd_text::RebuildAtlases(cvn::zip::MemoryRangeReader(archive), archive.size(),
                                                   "ui/fonts/fonts_360_HD.xmlb", factor);
  EXPECT_TRUE(result.overlay);
  // Below the overlay's base the stored bytes stay as they are. From there on the overlay replaces
  // everything, including the stored directory and end record.
  std::vector<std::uint8_t> served(archive.begin(), archive.begin() + std::ptrdiff_t(result.overlay->base));
  served.resize(served.size() + result.overlay->size());
  // The overlay counts its offsets from its own start, so offset 0 lands at base in the served
  // file.
  result.overlay->Read(0, std::span<std::uint8_t>(served).subspan(std::size_t(result.overlay->base)));
  return served;
}

// The offset of the stored central directory, where the served file passes from stored bytes to
// the rebuilt tail. Tests read around it to hit the seam.
std::uint64_t ArchiveBase() {
  const auto& archive = FixtureArchive();
  return cvn::zip::ReadCentralDirectory(cvn::zip::MemoryRangeReader(archive), archive.size())->directory_offset;
}

// Runs a program found through PATH, waits for it and returns its exit code, or -1 if it could not
// be started or did not exit normally. args must hold at least the program name.
int RunProgram(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 go to /dev/null, which keeps the child's output out of the test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn call. The cast is needed
  // because the parameter type is not const.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument list has to end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Also reaps the child, so no zombie process is left.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- An instrumented archive entry ----------------------------------------------------------

struct FakeCounters {
  // Shared by a FakeArchiveEntry and the files it opens, which hold a pointer to it and so must
  // not outlive it. The failure switches are read on each call, so a test can turn them on for a
  // file that is already open.
  int opens = 0;
  int live_files = 0;
  int releases = 0;
  std::uint32_t open_status = rfs::kStatusSuccess;
  bool fail_reads = false;
  bool throw_on_read = false;
};

class FakeFile : public rfs::File {
 public:
  FakeFile(std::uint32_t access, rfs::Entry* entry, const std::vector<std::uint8_t>* bytes, FakeCounters* c)
      : File(access, entry), bytes_(bytes), c_(c) {
    // The constructor adds one and the destructor takes it away, so live_files above 0 after an
    // install means a leaked file.
    ++c_->live_files;
  }
  ~FakeFile() override { --c_->live_files; }
  // The file deletes itself, so it has to come from new and be released exactly once; the pointer
  // is dead afterwards.
  void Release() override {
    ++c_->releases;
    delete this;
  }
  std::uint32_t ReadSync(std::span<std::uint8_t> buffer, std::uint64_t offset, std::uint64_t* count) override {
    *count = 0;
    // Stands in for an allocation failure that surfaces from inside a read.
    if (c_->throw_on_read) throw std::bad_alloc();
    if (c_->fail_reads) return 0xC0000185u;  // an I/O error
    // Any offset past the end is a success with no bytes here. The served file is stricter and
    // reports the end of the file beyond its size.
    if (offset >= bytes_->size()) return rfs::kStatusSuccess;
    // A read near the end is cut short: 10 bytes before the end, a 64-byte buffer gets 10.
    const std::uint64_t n = std::min<std::uint64_t>(buffer.size(), bytes_->size() - offset);
    std::memcpy(buffer.data(), bytes_->data() + offset, n);
    *count = n;
    return rfs::kStatusSuccess;
  }

 private:
  const std::vector<std::uint8_t>* bytes_;
  FakeCounters* c_;
};

class FakeArchiveEntry : public rfs::Entry {
 public:
  FakeArchiveEntry(rfs::Device* device, rfs::Entry* parent, std::string_view path, FakeCounters* c)
      : Entry(device, parent, path), c_(c) {
    attributes_ = rfs::kFileAttributeNormal | rfs::kFileAttributeReadOnly;
    size_ = allocation_size_ = FixtureArchive().size();
    // Three different values, so a timestamp copied into the wrong field is noticed.
    create_timestamp_ = 11;
    access_timestamp_ = 22;
    write_timestamp_ = 33;
  }
  std::uint32_t Open(std::uint32_t access, rfs::File** out) override {
    // Refused opens count too, as the count goes up before the status is looked at.
    ++c_->opens;
    *out = nullptr;
    // Returns before a file is created, so a refused open leaves nothing to release and a null
    // pointer.
    if (!rfs::IsStatusSuccess(c_->open_status)) return c_->open_status;
    *out = new FakeFile(access, this, &FixtureArchive(), c_);
    return rfs::kStatusSuccess;
  }

 private:
  FakeCounters* c_;
};

// Serves for the folders and also for the two text files beside the archive, of which only the
// name and position matter.
class FolderEntry : public rfs::Entry {
 public:
  FolderEntry(rfs::Device* device, rfs::Entry* parent, std::string_view path) : Entry(device, parent, path) {
    attributes_ = rfs::kFileAttributeDirectory;
  }
  std::uint32_t Open(std::uint32_t, rfs::File** out) override {
    *out = nullptr;
    return rfs::kStatusFileIsADirectory;
  }
};

// "game:" with z\readme.txt, z\assetsfb.zip (the fake) and z\other.txt, in that order. With
// `orphan` the archive names a folder as its parent that does not list it.
class FakeDevice : public rfs::Device {
 public:
  FakeDevice(FakeCounters* c, bool orphan) : Device("game:"), root_(this, nullptr, ""), orphan_(this, nullptr, "z") {
    auto z = std::make_unique<FolderEntry>(this, &root_, "z");
    rfs::Entry* folder = z.get();
    // With orphan the archive is still found by walking through z, but its parent() leads to a
    // folder without children, where no slot can be found to replace.
    auto archive_parent = orphan ? &orphan_ : folder;
    // The archive sits between two neighbours, so an entry that was removed and appended instead
    // of replaced in place would change the order.
    folder->children().push_back(std::make_unique<FolderEntry>(this, folder, "z\\readme.txt"));
    folder->children().push_back(std::make_unique<FakeArchiveEntry>(this, archive_parent, "z\\assetsfb.zip", c));
    folder->children().push_back(std::make_unique<FolderEntry>(this, folder, "z\\other.txt"));
    root_.children().push_back(std::move(z));
  }
  rfs::Entry* root() override { return &root_; }

 private:
  FolderEntry root_;
  FolderEntry orphan_;
};

struct FakeGame {
  explicit FakeGame(bool orphan = false) {
    auto device = std::make_unique<FakeDevice>(&counters, orphan);
    EXPECT_TRUE(vfs.RegisterDevice(std::move(device)));
  }
  // Declared before vfs and so destroyed after it: the entries the device owns point here. For the
  // same reason a FakeGame must not be copied or moved.
  FakeCounters counters;
  rfs::VirtualFileSystem vfs;
};

// Names in the order the folder lists them, so that a moved slot shows as well as a missing one.
std::vector<std::string> ChildNames(rfs::VirtualFileSystem& vfs) {
  std::vector<std::string> names;
  for (const auto& child : vfs.ResolvePath("game:\\z")->children()) names.push_back(child->name());
  return names;
}

// ---- Tests ----------------------------------------------------------------------------------

TEST(HdTextInstall, GatingTable) {
  // Sizes and times vary from run to run and match any digits. The atlas count is fixed, and the
  // captured digit is the factor really used.
  const std::regex success(R"(HD text: On \| scale=(\d)x \| atlases=3 \| added=\d+ KiB \| built in \d+ ms \| read back in \d+ ms)");
  // A game that is not supported and a missing file system stay silent; the latter even when the
  // feature is off. Scales of 1 and below keep the original atlases, 3 goes up to 4, and 8 is held
  // at 4.
  const struct {
    const char* name;
    GameId game;
    int scale;
    bool enabled;
    bool null_vfs;
    bool installed;
    const char* message;  // empty: nothing logged; "2x"/"4x": the success line with that factor
  } cases[] = {
      {"second game", GameId::Cvn2, 4, true, false, false, ""},
      {"unknown game", static_cast<GameId>(7), 4, true, false, false, ""},
      {"off", GameId::Cvn1Gold, 4, false, false, false, "HD text: Off"},
      {"off, base edition", GameId::Cvn1, 2, false, false, false, "HD text: Off"},
      {"off without a file system", GameId::Cvn1Gold, 4, false, true, false, ""},
      {"on without a file system", GameId::Cvn1Gold, 4, true, true, false, ""},
      {"scale -1", GameId::Cvn1Gold, -1, true, false, false, "HD text: On | scale=1x | original atlases"},
      {"scale 0", GameId::Cvn1Gold, 0, true, false, false, "HD text: On | scale=1x | original atlases"},
      {"scale 1", GameId::Cvn1Gold, 1, true, false, false, "HD text: On | scale=1x | original atlases"},
      {"scale 2", GameId::Cvn1Gold, 2, true, false, true, "2x"},
      {"scale 3", GameId::Cvn1Gold, 3, true, false, true, "4x"},
      {"scale 4", GameId::Cvn1Gold, 4, true, false, true, "4x"},
      {"scale 8", GameId::Cvn1Gold, 8, true, false, true, "4x"},
  };
  for (const auto& c : cases) {
    // Each row needs its own folder, since a successful install replaces the entry that the next
    // row would read.
    GameFolder game;
    ScopedCapture capture("core");
    EXPECT_EQ(InstallHdText(c.null_vfs ? nullptr : &game.vfs, c.game, c.scale, c.enabled), c.installed) << c.name;
    const auto messages = Messages(capture);
    const std::string expected = c.message;
    if (expected.empty()) {
      EXPECT_TRUE(messages.empty()) << c.name << ": " << (messages.empty() ? "" : messages[0]);
    } else if (expected.size() == 2) {
      // ASSERT, because the lines below index messages[0].
      ASSERT_EQ(messages.size(), 1u) << c.name;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(messages[0], m, success)) << messages[0];
      EXPECT_EQ(m[1].str() + "x", expected) << c.name;
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{expected}) << c.name;
    }
  }
}

// The base edition looks for assetsfb.wad. The same bytes under that name are enough, and a folder
// with only assetsfb.zip is no fallback.
TEST(HdTextInstall, TheBaseEditionReadsItsWadArchive) {
  GameFolder game("assetsfb.wad");
  EXPECT_TRUE(InstallHdText(&game.vfs, GameId::Cvn1, 2, true));
  GameFolder gold_only;
  // Opened after the first install, whose success line would otherwise be in the list.
  ScopedCapture capture("core");
  EXPECT_FALSE(InstallHdText(&gold_only.vfs, GameId::Cvn1, 2, true));
  EXPECT_EQ(Messages(capture), std::vector<std::string>{"HD text: game:\\z\\assetsfb.wad not found; original atlases"});
}

TEST(HdTextInstall, ServesTheRebuiltArchiveInPlaceOfTheStoredOne) {
  GameFolder game;
  rfs::Entry* before = game.vfs.ResolvePath("game:\\z\\assetsfb.zip");
  ASSERT_NE(before, nullptr);
  // Copied before the install, so the comparisons below need not read through the old entry;
  // afterwards only its address is compared.
  const std::uint64_t attributes = before->attributes_, written = before->write_timestamp_;
  ASSERT_TRUE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 4, true));

  // Looked up in different case on purpose: the lookup ignores case, and the new entry keeps the
  // stored spelling of its name.
  rfs::Entry* entry = game.vfs.ResolvePath("GAME:\\Z\\AssetsFB.zip");
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry, before);
  EXPECT_EQ(entry->name(), "assetsfb.zip");
  EXPECT_EQ(entry->attributes_, attributes);
  EXPECT_EQ(entry->write_timestamp_, written);
  const std::vector<std::uint8_t> expected = ExpectedServed(4);
  EXPECT_EQ(entry->size_, expected.size());

  std::vector<std::uint8_t> served;
  ASSERT_EQ(game.vfs.ReadWholeFile("game:\\z\\assetsfb.zip", &served), "");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole archives.
  EXPECT_TRUE(served == expected);
  // Nothing on disk changed.
  EXPECT_EQ(cvn::fixtures::ReadFile(game.dir.path() / "z" / "assetsfb.zip"), AsText(FixtureArchive()));

  const fs::path copy = game.dir.path() / "served.zip";
  cvn::fixtures::WriteFile(copy, AsText(served));
  // A reader independent of this code base checks the archive: unzip -t extracts every entry in
  // memory and compares its CRC. The test needs unzip on the PATH.
  EXPECT_EQ(RunProgram({"unzip", "-tq", copy.string()}), 0);
  const auto reader = cvn::zip::MemoryRangeReader(served);
  const auto directory = cvn::zip::ReadCentralDirectory(reader, served.size());
  ASSERT_TRUE(directory);
  const auto atlas = cvn::zip::ReadEntry(reader, *cvn::zip::FindEntry(directory->entries, "textures/fonts/font_medium.igb"));
  ASSERT_TRUE(atlas);
  // The fixture's medium atlas is 256 pixels wide, so factor 4 makes it 1024.
  EXPECT_EQ(cvn::hd_text::ParseIgbImage(*atlas)->width, 256u * 4);
}

TEST(HdTextInstall, ReadsAtTheEndPastItAndAcrossTheBase) {
  GameFolder game;
  ASSERT_TRUE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true));
  const std::vector<std::uint8_t> expected = ExpectedServed(2);
  const std::uint64_t total = expected.size(), base = ArchiveBase();
  rfs::FileHandle file;
  ASSERT_EQ(game.vfs.OpenFile("game:\\z\\assetsfb.zip", rfs::kGenericRead, &file), rfs::kStatusSuccess);

  // 0xEE and the count of 99 are markers: a count that still reads 99 was never written.
  std::vector<std::uint8_t> buffer(64, 0xEE);
  std::uint64_t count = 99;
  // Reading exactly at the end succeeds with 0 bytes, while one byte further is an end-of-file
  // error.
  EXPECT_EQ(file->ReadSync(buffer, total, &count), rfs::kStatusSuccess);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(file->ReadSync(buffer, total + 1, &count), rfs::kStatusEndOfFile);
  EXPECT_EQ(count, 0u);
  // Ten bytes are left, so a 64-byte request is a short but successful read.
  EXPECT_EQ(file->ReadSync(buffer, total - 10, &count), rfs::kStatusSuccess);
  EXPECT_EQ(count, 10u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, expected.end() - 10));

  // One read over the seam: 20 bytes come from the stored archive and 44 from the tail, without
  // the caller seeing a break.
  ASSERT_EQ(file->ReadSync(buffer, base - 20, &count), rfs::kStatusSuccess);
  EXPECT_EQ(count, 64u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + std::ptrdiff_t(base - 20)));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 20, FixtureArchive().begin() + std::ptrdiff_t(base - 20)));
  uint64_t written = 5;
  EXPECT_EQ(file->WriteSync(buffer, 0, &written), rfs::kStatusAccessDenied);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(file->SetLength(3), rfs::kStatusNotImplemented);
  EXPECT_EQ(file->Flush(), rfs::kStatusNotImplemented);
  EXPECT_EQ(file->Lock(0, 1), rfs::kStatusNotImplemented);

  // Opened without a read bit: every read is refused.
  rfs::FileHandle no_read;
  ASSERT_EQ(game.vfs.OpenFile("game:\\z\\assetsfb.zip", 0x00100000u, &no_read), rfs::kStatusSuccess);
  EXPECT_EQ(no_read->ReadSync(buffer, 0, &count), rfs::kStatusAccessDenied);
  rfs::FileHandle read_data;
  // The single read-data right is enough to read, as generic read is.
  ASSERT_EQ(game.vfs.OpenFile("game:\\z\\assetsfb.zip", rfs::kFileReadData, &read_data), rfs::kStatusSuccess);
  EXPECT_EQ(read_data->ReadSync(buffer, 0, &count), rfs::kStatusSuccess);
}

// The stored archive cut short on disk after the rebuild: a read of the served file that the
// stored bytes can no longer fill ends with an error of its own and no bytes, through the kit's
// file layer as through an open file; the tail, which is in memory, still reads.
TEST(HdTextInstall, AShortReadOfTheStoredArchiveIsAnErrorWithoutBytes) {
  GameFolder game;
  ASSERT_TRUE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true));
  const std::vector<std::uint8_t> expected = ExpectedServed(2);
  const std::uint64_t base = ArchiveBase();
  // Cut only after the install, which has already recorded the full size and base. Bytes below the
  // base are still fetched from disk at read time, so the loss shows now.
  fs::resize_file(game.dir.path() / "z" / "assetsfb.zip", base - 10);

  rfs::FileHandle file;
  ASSERT_EQ(game.vfs.OpenFile("game:\\z\\assetsfb.zip", rfs::kGenericRead, &file), rfs::kStatusSuccess);
  // The file now ends at base - 10, so a read from base - 20 finds only 10 stored bytes. Sixteen
  // bytes would need 6 more of them; 64 would also reach 44 bytes into the tail.
  const struct {
    const char* what;
    std::uint64_t offset;
    std::size_t length;
  } cases[] = {
      {"across the cut, below the base", base - 20, 16},
      {"across the cut and the base", base - 20, 64},
      {"wholly past the cut", base - 5, 4},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer(c.length, 0xEE);
    std::uint64_t count = 99;
    EXPECT_EQ(file->ReadSync(buffer, c.offset, &count), rfs::kStatusEndOfFile) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
    // Nothing of the tail went in after the stored bytes that came.
    EXPECT_TRUE(std::all_of(buffer.begin() + 10, buffer.end(), [](std::uint8_t b) { return b == 0xEE; })) << c.what;
  }
  std::vector<std::uint8_t> tail(64, 0xEE);
  std::uint64_t count = 0;
  // Starts exactly at the base, so the shortened file on disk is not needed.
  EXPECT_EQ(file->ReadSync(tail, base, &count), rfs::kStatusSuccess);
  EXPECT_EQ(count, 64u);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + std::ptrdiff_t(base)));

  // Holds three bytes beforehand, so an empty vector afterwards shows that the failed read cleared
  // it.
  std::vector<std::uint8_t> whole(3, 1);
  EXPECT_NE(game.vfs.ReadWholeFile("game:\\z\\assetsfb.zip", &whole), "");
  EXPECT_TRUE(whole.empty());
}

TEST(HdTextInstall, OpenAndReleaseThroughTheInstrumentedEntry) {
  FakeGame game;
  const std::vector<std::string> names = ChildNames(game.vfs);
  ASSERT_TRUE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true));
  // The whole install, reading back included, gets by with a single open of the stored archive.
  EXPECT_EQ(game.counters.opens, 1);
  EXPECT_EQ(game.counters.live_files, 0);  // the archive opened for the rebuild is given back
  EXPECT_EQ(game.counters.releases, 1);
  EXPECT_EQ(ChildNames(game.vfs), names);  // the slot keeps its place
  rfs::Entry* entry = game.vfs.ResolvePath("game:\\z\\assetsfb.zip");
  EXPECT_EQ(entry->create_timestamp_, 11u);
  EXPECT_EQ(entry->access_timestamp_, 22u);
  EXPECT_EQ(entry->write_timestamp_, 33u);
  // The size must be that of the rebuilt archive, not the stored one, and the allocation size
  // follows it.
  EXPECT_EQ(entry->size_, ExpectedServed(2).size());
  EXPECT_EQ(entry->allocation_size_, entry->size_);

  // Any of these write bits is enough for a refusal; the last mask shows that a further bit beside
  // it does not help.
  for (std::uint32_t write : {0x2u, 0x4u, 0x40000000u, 0x80000002u}) {
    // A non-null pointer that is never followed; it shows that a refused open sets the result to
    // null.
    rfs::File* file = reinterpret_cast<rfs::File*>(1);
    EXPECT_EQ(entry->Open(write, &file), rfs::kStatusAccessDenied) << std::hex << write;
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(game.counters.opens, 1);  // never reached the replaced entry

  game.counters.open_status = 0xC0000043u;  // a sharing violation passes through unchanged
  rfs::File* file = nullptr;
  EXPECT_EQ(entry->Open(rfs::kGenericRead, &file), 0xC0000043u);
  EXPECT_EQ(file, nullptr);
  game.counters.open_status = rfs::kStatusSuccess;

  ASSERT_EQ(entry->Open(rfs::kGenericRead, &file), rfs::kStatusSuccess);
  ASSERT_NE(file, nullptr);
  // The file reports the overlay's entry, not the entry it reads its stored bytes from.
  EXPECT_EQ(file->entry(), entry);
  EXPECT_EQ(file->file_access(), rfs::kGenericRead);
  EXPECT_EQ(game.counters.live_files, 1);
  // A failing read below the base reports the end of the file, not the inner status.
  game.counters.fail_reads = true;
  std::vector<std::uint8_t> buffer(8);
  std::uint64_t count = 7;
  EXPECT_EQ(file->ReadSync(buffer, 0, &count), rfs::kStatusEndOfFile);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file->ReadSync(buffer, ArchiveBase(), &count), rfs::kStatusSuccess);  // the tail is in memory
  game.counters.fail_reads = false;
  // Releasing the served file must also release the inner one. With the release made during the
  // install that makes 2.
  file->Release();  // gives the inner file back exactly once
  EXPECT_EQ(game.counters.live_files, 0);
  EXPECT_EQ(game.counters.releases, 2);
}

TEST(HdTextInstall, FailuresLeaveTheFileSystemAsItWas) {
  const std::string gold = "game:\\z\\assetsfb.zip";
  {
    TempDir empty("cvn_hd_text_empty");
    rfs::VirtualFileSystem vfs;
    ASSERT_TRUE(vfs.MountGameFolder(empty.path()));
    ScopedCapture capture("core");
    EXPECT_FALSE(InstallHdText(&vfs, GameId::Cvn1Gold, 2, true));
    // The message gives the path with its device, as the install looked it up.
    EXPECT_EQ(Messages(capture), std::vector<std::string>{"HD text: " + gold + " not found; original atlases"});
  }
  {
    FakeGame game;
    // The entry is found but refuses to open, which is logged differently from a missing archive.
    game.counters.open_status = rfs::kStatusAccessDenied;
    ScopedCapture capture("core");
    EXPECT_FALSE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true));
    EXPECT_EQ(Messages(capture), std::vector<std::string>{"HD text: " + gold + " could not be opened; original atlases"});
  }
  {
    // Here the archive can be read, but its parent does not list it, so there is no slot to put
    // the new entry in.
    FakeGame game(/*orphan=*/true);
    rfs::Entry* before = game.vfs.ResolvePath(gold);
    ScopedCapture capture("core");
    EXPECT_FALSE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true));
    EXPECT_EQ(Messages(capture),
              std::vector<std::string>{"HD text: " + gold + " is not in its folder's entries; original atlases"});
    // The same pointer as before proves that the entry was not replaced. The file opened for the
    // rebuild still has to be given back.
    EXPECT_EQ(game.vfs.ResolvePath(gold), before);
    EXPECT_EQ(game.counters.live_files, 0);
  }
  {
    FakeGame game;
    // Opening works and each read fails, so the rebuild stops at the first thing it needs, the
    // central directory.
    game.counters.fail_reads = true;
    rfs::Entry* before = game.vfs.ResolvePath(gold);
    ScopedCapture capture("core");
    EXPECT_FALSE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true));
    EXPECT_EQ(Messages(capture),
              std::vector<std::string>{"HD text: the archive's central directory could not be read; original atlases"});
    EXPECT_EQ(game.vfs.ResolvePath(gold), before);
    EXPECT_EQ(game.counters.live_files, 0);
  }
  {
    FakeGame game;
    // The exception must not leave InstallHdText: it becomes a warning and a false result, and the
    // opened archive is released while the stack unwinds.
    game.counters.throw_on_read = true;  // an allocation failure inside the rebuild
    rfs::Entry* before = game.vfs.ResolvePath(gold);
    ScopedCapture capture("core");
    EXPECT_FALSE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true));
    EXPECT_EQ(Messages(capture), std::vector<std::string>{"HD text: out of memory; original atlases"});
    EXPECT_EQ(game.vfs.ResolvePath(gold), before);
    EXPECT_EQ(game.counters.live_files, 0);
    EXPECT_EQ(game.counters.releases, 1);
  }
  {
    auto desc = cvn::fixtures::FontArchiveZipDesc(DefaultFontArchive());
    // The font list is the first entry of the description; the atlases stay, but nothing names
    // them as fonts.
    desc.entries.erase(desc.entries.begin());  // no font list
    GameFolder game("assetsfb.zip", cvn::fixtures::BuildZip(desc).bytes);
    ScopedCapture capture("core");
    EXPECT_FALSE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 3, true));
    EXPECT_EQ(Messages(capture),
              std::vector<std::string>{"HD text: no font list in ui/fonts/fonts_360_HD.xmlb; original atlases"});
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(game.vfs.ReadWholeFile(gold, &bytes), "");
    // Builds the archive a second time from the same description, so BuildZip has to give the same
    // bytes on each call.
    EXPECT_EQ(bytes, cvn::fixtures::BuildZip(desc).bytes);
  }
}

// A font archive whose bytes after the end record hold a false one that adds up once the
// rebuild has moved them: served, the game would find that record and no fonts at all.
TEST(HdTextInstall, ADamagedArchiveWhoseRebuildWouldNotReadBackKeepsItsAtlases) {
  const auto& plain = FixtureArchive();
  // Needed for the sizes of the stored directory and end record, which the rebuilt tail replaces.
  const auto stored = cvn::zip::ReadCentralDirectory(cvn::zip::MemoryRangeReader(plain), plain.size());
  ASSERT_TRUE(stored);
  const auto rebuilt = cvn::hd_text::RebuildAtlases(cvn::zip::MemoryRangeReader(plain), plain.size(),
                                                    "ui/fonts/fonts_360_HD.xmlb", 2);
  ASSERT_TRUE(rebuilt.overlay);
  // How far bytes behind the end record move: the new tail's size less the two pieces it replaces.
  // A tail of 5000 bytes for a directory of 300 and an end record of 22 moves them by 4678.
  const std::uint64_t moved_by =
      rebuilt.overlay->size() - stored->directory_bytes.size() - stored->end_bytes.size();
  std::vector<std::uint8_t> damaged = plain;
  // One past the old end, because the X comes first.
  const std::uint64_t fake_at = damaged.size() + 1;
  damaged.push_back('X');
  // An end record for an empty archive, whose directory offset must equal the record's own
  // position. Where it is stored the offset is too high by moved_by, so the real record is used;
  // after the move it fits.
  const auto fake = cvn::fixtures::BytesOf(cvn::fixtures::ZipEndRecord(0, 0, std::uint32_t(fake_at + moved_by), 0));
  damaged.insert(damaged.end(), fake.begin(), fake.end());

  GameFolder game("assetsfb.zip", damaged);
  rfs::Entry* before = game.vfs.ResolvePath("game:\\z\\assetsfb.zip");
  ScopedCapture capture("core");
  EXPECT_FALSE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true));
  const auto messages = Messages(capture);
  ASSERT_EQ(messages.size(), 1u);
  // Only the start and the end of the warning are checked, so the test does not depend on which
  // check catches the damage.
  EXPECT_TRUE(messages[0].starts_with("HD text: the ")) << messages[0];
  EXPECT_TRUE(messages[0].ends_with("; original atlases")) << messages[0];
  EXPECT_EQ(game.vfs.ResolvePath("game:\\z\\assetsfb.zip"), before);
  std::vector<std::uint8_t> served;
  ASSERT_EQ(game.vfs.ReadWholeFile("game:\\z\\assetsfb.zip", &served), "");
  EXPECT_TRUE(served == damaged);
}

// The largest atlas the rebuild writes, 2048 x 2048 at x4, is served and reads back whole
// through the kit's file layer and the reader the game uses: 256 MiB of pixels and their IGB
// archive in one entry.
TEST(HdTextInstall, TheLargestAtlasIsServedAndReadsBack) {
  // A quarter of the largest side, so that factor 4 lands exactly on the limit: 2048 x 4 = 8192.
  constexpr auto kSide = static_cast<std::uint32_t>(cvn::hd_text::kMaxAtlasSide / 4);
  cvn::fixtures::FontArchiveDesc desc{
      {{.data = "font_big", .texture = "Font_Big", .index = "large", .width = kSide, .height = kSide, .cell = 256}}};
  desc.atlas_method = 0;  // stored: deflating 16 MiB would take the test's time
  GameFolder game("assetsfb.zip", BuildFontArchive(desc));
  ScopedCapture capture("core");
  // On failure the captured log is printed, since it holds the reason for the refusal.
  ASSERT_TRUE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 4, true)) << ::testing::PrintToString(Messages(capture));
  std::vector<std::uint8_t> served;
  ASSERT_EQ(game.vfs.ReadWholeFile("game:\\z\\assetsfb.zip", &served), "");
  const auto reader = cvn::zip::MemoryRangeReader(served);
  const auto directory = cvn::zip::ReadCentralDirectory(reader, served.size());
  ASSERT_TRUE(directory);
  // Looked up in lower case although the description spells the texture Font_Big.
  const cvn::zip::CentralEntry* entry = cvn::zip::FindEntry(directory->entries, "textures/fonts/font_big.igb");
  ASSERT_NE(entry, nullptr);
  // The entry is larger than the pixel limit because the IGB data around the pixels comes on top.
  EXPECT_GT(entry->uncompressed_size, cvn::hd_text::kMaxAtlasPixelBytes);
  const auto atlas = cvn::zip::ReadEntry(reader, *entry);
  ASSERT_TRUE(atlas);
  const auto layout = cvn::hd_text::ParseIgbImage(*atlas);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->width, cvn::hd_text::kMaxAtlasSide);
  EXPECT_EQ(layout->height, cvn::hd_text::kMaxAtlasSide);
}

// A font archive whose last entry's data, counted from its own local header, runs into the
// central directory: the fonts read, and its directory alone would read back after the rebuild,
// but that entry would not. The original archive stays in service, the warning says why, and
// nothing says "On".
TEST(HdTextInstall, AnArchiveWhoseRebuildDoesNotReadBackEntryByEntryIsServedAsStored) {
  const std::vector<std::uint8_t> damaged =
      cvn::fixtures::BuildFontArchiveOverlappingItsDirectory(DefaultFontArchive());
  GameFolder game("assetsfb.zip", damaged);
  rfs::Entry* before = game.vfs.ResolvePath("game:\\z\\assetsfb.zip");
  ScopedCapture capture("core");
  EXPECT_FALSE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true));
  // Comparing the whole list also rules out a success line beside the warning.
  EXPECT_EQ(Messages(capture), std::vector<std::string>{"HD text: the rebuilt archive's entry ui/readme.txt does not "
                                                        "read back: its data runs into the central directory; "
                                                        "original atlases"});
  EXPECT_EQ(game.vfs.ResolvePath("game:\\z\\assetsfb.zip"), before);
  std::vector<std::uint8_t> served;
  ASSERT_EQ(game.vfs.ReadWholeFile("game:\\z\\assetsfb.zip", &served), "");
  EXPECT_TRUE(served == damaged);
}

#if defined(CVN_TEST_SEAMS)
// Whatever the builder hands over, the served archive is read back first: one that reads as
// another archive, or as none, is never installed.
TEST(HdTextInstall, AnOverlayThatDoesNotReadBackIsNotServed) {
  // Each fault edits the finished overlay before it is read back. A lost last byte breaks the end
  // record, a second end record at the very end is found before the real one and lists nothing,
  // and one altered byte changes the CRC-32 of its entry.
  const struct {
    const char* what;
    std::function<void(cvn::zip::Overlay&)> fault;
    const char* message;
  } cases[] = {
      {"its last byte lost", [](cvn::zip::Overlay& o) { o.pieces.back().pop_back(); },
       "HD text: the rebuilt archive could not be read back; original atlases"},
      {"an empty archive's end record after its own",
       [](cvn::zip::Overlay& o) {
         // The position where the new record will start. Its empty directory takes no room and has
         // to end there, so this is also the directory offset it must state.
         const auto at = static_cast<std::uint32_t>(o.base + o.size());
         o.pieces.push_back(cvn::fixtures::BytesOf(cvn::fixtures::ZipEndRecord(0, 0, at, 0)));
       },
       "HD text: the rebuilt archive reads back with other entries; original atlases"},
      {"a byte of the first atlas changed", [](cvn::zip::Overlay& o) { o.pieces[1][40] ^= 0xFF; },
       "HD text: the rebuilt archive's entry textures/fonts/Font_Small.igb does not read back: its CRC-32 does not "
       "match; original atlases"},
  };
  for (const auto& c : cases) {
    // The fake device is used here because its counters show whether the archive was given back.
    FakeGame game;
    rfs::Entry* before = game.vfs.ResolvePath("game:\\z\\assetsfb.zip");
    cvn::hd_text::SetOverlayFaultForTesting(c.fault);
    ScopedCapture capture("core");
    EXPECT_FALSE(InstallHdText(&game.vfs, GameId::Cvn1Gold, 2, true)) << c.what;
    // The fault stays set until it is cleared and would spoil later installs. The check above is
    // an EXPECT, so this line is reached even when it fails.
    cvn::hd_text::SetOverlayFaultForTesting({});
    EXPECT_EQ(Messages(capture), std::vector<std::string>{c.message}) << c.what;
    EXPECT_EQ(game.vfs.ResolvePath("game:\\z\\assetsfb.zip"), before) << c.what;
    EXPECT_EQ(game.counters.live_files, 0) << c.what;
    EXPECT_EQ(game.counters.releases, 1) << c.what;
  }
}
#endif

TEST(HdTextInstall, SuccessLine) {
  // The arguments are factor, atlas count, added bytes, build time and read-back time. Bytes are
  // rounded down to whole KiB: 1023 gives 0, 1024 gives 1, and 10 MiB plus 1023 bytes still gives
  // 10240.
  EXPECT_EQ(LogHdTextStats(4, 3, 1023, 0, 0),
            "HD text: On | scale=4x | atlases=3 | added=0 KiB | built in 0 ms | read back in 0 ms");
  EXPECT_EQ(LogHdTextStats(2, 1, 1024, 1234567, 89),
            "HD text: On | scale=2x | atlases=1 | added=1 KiB | built in 1234567 ms | read back in 89 ms");
  EXPECT_EQ(LogHdTextStats(4, 12, 10 * 1024 * 1024 + 1023, 56, 7654321),
            "HD text: On | scale=4x | atlases=12 | added=10240 KiB | built in 56 ms | read back in 7654321 ms");
  // Factor 0 means no enlargement; a scale of 3 takes the next factor up, 4.
  EXPECT_EQ(cvn::hd_text::AtlasFactorForScale(-5), 0u);
  EXPECT_EQ(cvn::hd_text::AtlasFactorForScale(2), 2u);
  EXPECT_EQ(cvn::hd_text::AtlasFactorForScale(3), 4u);
}

}  // namespace
