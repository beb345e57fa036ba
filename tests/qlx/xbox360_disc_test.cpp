/*
 * Tests the reader and extractor of Xbox 360 disc images against images written on the spot. A
 * description of a tree goes through the fixture's writer to a file, and the layout it returns
 * tells where each entry and each file's bytes lie, so that a test can damage single fields or cut
 * the image at a chosen byte. The checks lead from finding the volume over listing folders and
 * reading the ids to whole extractions compared with the disk. An extraction returns an empty
 * string on success and a message otherwise, and reports its progress through counters held by the
 * fixture.
 */
#include "qlx/xbox360_disc.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/disc_image.h"
#include "fixtures/temp_dir.h"
#include "qlx/file_read.h"
#include "qlx/task.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using namespace cvn::fixtures;

// One message covers the inputs in which no volume is found, from a missing file to a wrong magic.
constexpr char kNotADisc[] = "That file is not an Xbox 360 disc image.";

// This function hides the ReadFile of cvn::fixtures, because names brought in by the
// using-directive are found only after those of the enclosing namespaces. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t Ids(std::uint32_t media, std::uint32_t title) {
  // The media id goes into the high half: media 0xA1B2C3D4 and title 0x4D5307E6 give
  // 0xA1B2C3D44D5307E6. The cast has to come before the shift, since shifting a 32-bit value by 32
  // is undefined. DiscDefaultXex takes the two in the opposite order, title first.
  return std::uint64_t(media) << 32 | title;
}

// Counters and flag an extraction reports to, read back by the test.
struct Control {
  std::atomic<bool> cancel{false};
  // Both start at -1, so that a test can tell a zero stored by the extraction from a counter it
  // did not touch. The skipped entries are added up and start at 0.
  std::atomic<std::int64_t> done{-1};
  std::atomic<std::int64_t> total{-1};
  std::atomic<std::int64_t> skipped{0};
  // The view refers to these atomics and does not copy them, so the Control has to live as long as
  // the extraction that uses it.
  XdvdfsExtractControl view() { return {cancel, done, total, &skipped}; }
};

// Each test has its own temporary folder for images and output. The layout describes the image
// written last, so a test that needs positions from an earlier one has to read them before writing
// the next. The control is shared by the extractions of one test, and a cancel set in it stays
// set.
class DiscTest : public ::testing::Test {
 protected:
  // A folder the system names: a parameterised test's name holds a '/', so a folder named after
  // it would be two, and the removal would take only the inner one.
  void SetUp() override { dir_ = temp_.emplace("qlx_disc").path(); }
  void TearDown() override { temp_.reset(); }

  fs::path Image(const DiscImageDesc& desc, const std::string& name = "game.iso") {
    // An image of the same name is overwritten, which the tests running through a table of cases
    // rely on.
    layout_ = WriteDiscImage(dir_ / name, desc);
    return dir_ / name;
  }
  fs::path Image(std::vector<DiscNode> root, std::uint64_t base = 0) {
    DiscImageDesc desc;
    desc.partition_base = base;
    desc.root = std::move(root);
    return Image(desc);
  }
  std::string Extract(const fs::path& image, const fs::path& target) {
    return ExtractXbox360Disc(control_.view(), image.string(), target.string());
  }
  // The folder is not created here. The extraction makes it, so a test can tell from its absence
  // that an image was refused before anything was written.
  fs::path Out() const { return dir_ / "out"; }

  std::optional<cvn::fixtures::TempDir> temp_;
  fs::path dir_;
  DiscLayout layout_;
  Control control_;
};

// ---- Finding the volume -------------------------------------------------------------

TEST_F(DiscTest, ProbesAndExtractsAtEveryPartitionBase) {
  for (const std::uint64_t base : kDiscPartitionBases) {
    SCOPED_TRACE(base);
    const fs::path image = Image({DiscDefaultXex(0x4D5307E6, 0xA1B2C3D4),
                                  DiscDir("media", {DiscFile("a.bin", "alpha")})},
                                 base);
    XdvdfsVolume volume;
    ASSERT_TRUE(OpenXdvdfsVolume(volume, image.string()));
    EXPECT_EQ(volume.partition_base, base);
    EXPECT_EQ(volume.root_sector, layout_.root_sector);
    EXPECT_EQ(volume.root_size, layout_.root_size);
    EXPECT_EQ(ProbeXbox360Disc(image.string()), Ids(0xA1B2C3D4, 0x4D5307E6));
    // Each round starts without the output of the one before, whose files would otherwise satisfy
    // the check below.
    fs::remove_all(Out());
    EXPECT_EQ(Extract(image, Out()), "");
    EXPECT_EQ(ReadFile(Out() / "media" / "a.bin"), "alpha");
    struct stat info {};
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    // st_blocks counts units of 512 bytes really allocated, so the image must take less than 1 MiB
    // of disk however far in its partition starts.
    EXPECT_LT(std::uint64_t(info.st_blocks) * 512, 0x100000u) << "the image is sparse";
    // The descriptor's sector ends with the magic again, as on real discs.
    std::ifstream in(image, std::ios::binary);
    // The descriptor lies 0x10000 bytes into the partition. 0x7EC is 2028, which is 20 bytes
    // before the end of its 2048-byte sector, just the room for the magic.
    in.seekg(static_cast<std::streamoff>(base + 0x10000 + 0x7EC));
    std::string trailing(20, '\0');
    in.read(trailing.data(), 20);
    EXPECT_EQ(trailing, "MICROSOFT*XBOX*MEDIA");
  }
}

TEST_F(DiscTest, TheFirstBaseWithTheMagicWins) {
  DiscImageDesc desc;
  desc.root = {DiscDefaultXex(1, 2)};
  // Here the real volume is at base 0 and the decoy, a descriptor with the magic, lies at a later
  // base that the search does not get to.
  desc.decoy_bases = {0xFD90000};
  XdvdfsVolume real_first;
  ASSERT_TRUE(OpenXdvdfsVolume(real_first, Image(desc).string()));
  EXPECT_EQ(real_first.partition_base, 0u);
  EXPECT_EQ(ProbeXbox360Disc((dir_ / "game.iso").string()), Ids(2, 1));

  // Now the two change places. The decoy at 0 is taken, though a usable volume follows, and its
  // empty root leaves the probe without ids. The search goes by the magic alone and does not come
  // back for a better volume.
  desc.partition_base = 0xFD90000;
  desc.decoy_bases = {0};
  const fs::path decoy_first = Image(desc, "decoy.iso");
  XdvdfsVolume volume;
  ASSERT_TRUE(OpenXdvdfsVolume(volume, decoy_first.string()));
  EXPECT_EQ(volume.partition_base, 0u);
  EXPECT_EQ(volume.root_size, 0u);
  EXPECT_EQ(ProbeXbox360Disc(decoy_first.string()), 0u);
}

TEST_F(DiscTest, FilesThatAreNotDiscImagesProbeAsZeroAndDoNotExtract) {
  struct Case {
    const char* what;
    fs::path path;
  };
  DiscImageDesc wrong_magic;
  wrong_magic.root = {DiscDefaultXex(1, 2)};
  wrong_magic.magic = "MICROSOFT*XBOX*MEDIX";
  DiscImageDesc cut_after_magic;
  cut_after_magic.root = {DiscDefaultXex(1, 2)};
  // The magic takes 20 bytes. This cut leaves it whole with 4 bytes after it, too few for the
  // root's sector and size, and the cut at 19 takes the last letter of the magic itself.
  cut_after_magic.truncate_to = 0x10000 + 24;
  DiscImageDesc cut_inside_magic = cut_after_magic;
  cut_inside_magic.truncate_to = 0x10000 + 19;
  std::ofstream(dir_ / "empty.iso").flush();
  // Opening a FIFO for reading normally blocks until someone opens it for writing, so a reader
  // that does not guard against it would hang the test here.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.iso").c_str(), 0600), 0);
  const Case cases[] = {
      {"missing file", dir_ / "missing.iso"},
      {"a folder", dir_},
      {"empty file", dir_ / "empty.iso"},
      {"a FIFO nobody writes to", dir_ / "pipe.iso"},
      {"wrong magic", Image(wrong_magic, "magic.iso")},
      {"descriptor cut after its magic", Image(cut_after_magic, "cut24.iso")},
      {"descriptor cut inside its magic", Image(cut_inside_magic, "cut19.iso")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProbeXbox360Disc(c.path.string()), 0u);
    EXPECT_EQ(Extract(c.path, Out()), kNotADisc);
    // The image is checked before the target folder is made.
    EXPECT_FALSE(fs::exists(Out()));
  }
}

// ---- Listing a directory --------------------------------------------------------------

std::vector<std::string> Names(const std::string& bytes) {
  std::vector<XdvdfsEntry> entries;
  // The parser is called on bare bytes, without a volume, so the cases below can be directories
  // that the image writer would not produce.
  ParseXdvdfsDirectory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), entries);
  std::vector<std::string> names;
  for (const XdvdfsEntry& e : entries) names.push_back(e.name);
  return names;
}

RawDirEntry Entry(std::string name, std::uint16_t left = 0, std::uint16_t right = 0) {
  // The links are offsets from the start of the directory in units of 4 bytes, so 8 leads to byte
  // 32 and 16 to byte 64. A zero link means that there is no entry on that side. The sector and
  // the size are fillers that these tests do not look at.
  RawDirEntry entry;
  entry.name = std::move(name);
  entry.left = left;
  entry.right = right;
  entry.sector = 100;
  entry.size = 5;
  return entry;
}

TEST(XdvdfsDirectory, WalksTheTreeAndDropsWhatIsNotAnEntry) {
  using Entries = std::vector<std::pair<std::size_t, RawDirEntry>>;
  // 0xFFFF in both links marks unused space instead of an entry. In one link alone it just means
  // that this side has no entry.
  RawDirEntry padding = Entry("pad", 0xFFFF, 0xFFFF);
  RawDirEntry long_name = Entry("cut", 24, 24);
  // The stored name length is set to 200 though the name has three letters. At byte 64 the entry
  // would end at 64 + 14 + 200 = 278, past a directory of 128 bytes. Its links lead to byte 96,
  // where "hidden" lies, and they must not be followed.
  long_name.name_length = 200;
  struct Case {
    const char* what;
    Entries entries;
    std::size_t size;
    std::vector<std::string> expected;
  };
  // An entry is listed first, then its right side, then its left. In the first case the root's
  // right link 16 leads to "r" at byte 64, whose left link 24 leads to "rl" at byte 96, and "l" at
  // byte 32 comes last. In the cycles an entry already listed is not listed again, which is also
  // what ends the walk. Link 31 leads to byte 124, where a 14-byte header no longer fits into 128
  // bytes.
  const Case cases[] = {
      {"entry, right subtree, left subtree",
       {{0, Entry("root", 8, 16)}, {32, Entry("l")}, {64, Entry("r", 24)}, {96, Entry("rl")}},
       2048, {"root", "r", "rl", "l"}},
      {"padding first lists nothing", {{0, padding}}, 2048, {}},
      {"a link to padding is dropped", {{0, Entry("a", 0, 8)}, {32, padding}}, 2048, {"a"}},
      {"a link back to itself lists an entry once", {{0, Entry("a", 0, 8)}, {32, Entry("b", 8, 0)}},
       2048, {"a", "b"}},
      {"a self-link lists an entry once", {{0, Entry("self", 0, 0)}, {0, Entry("self")}}, 2048, {"self"}},
      {"a cycle between two entries",
       {{0, Entry("a", 4, 0)}, {16, Entry("b", 0, 8)}, {32, Entry("c", 4, 0)}}, 2048, {"a", "b", "c"}},
      {"one side 0xFFFF still follows the other",
       {{0, Entry("a", 0xFFFF, 8)}, {32, Entry("b")}}, 2048, {"a", "b"}},
      {"a name crossing the end drops the entry and both subtrees",
       {{0, Entry("a", 8, 16)}, {32, Entry("b")}, {64, long_name}, {96, Entry("hidden")}}, 128, {"a", "b"}},
      {"an entry header past the end is dropped", {{0, Entry("a", 0, 31)}}, 128, {"a"}},
      {"a directory shorter than one header lists nothing", {{0, Entry("a")}}, 13, {}},
      {"a link beyond the directory is dropped", {{0, Entry("a", 0xFFFE, 0)}}, 2048, {"a"}},
      // "end" at 32: its 14-byte header and 3-byte name end on byte 48, the directory's last of 49.
      {"an entry ending on the directory's last byte is listed", {{0, Entry("a", 0, 8)}, {32, Entry("end")}}, 49,
       {"a", "end"}},
      {"an entry ending one byte past the directory is dropped", {{0, Entry("a", 0, 8)}, {32, Entry("end")}}, 48,
       {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Names(MakeRawDirectory(c.entries, c.size)), c.expected);
  }
}

TEST(XdvdfsDirectory, ReadsEntryFieldsAsStored) {
  RawDirEntry dir = Entry("Sub:Dir\t");
  dir.sector = 0x01020304;
  dir.size = 0xA0B0C0D0;
  // Bit 0x10 marks a folder, and the other bit set beside it must not disturb the test for it. The
  // name is handed on with its colon and tab, since names are refused later, when files are
  // extracted, not while parsing.
  dir.attributes = 0x10 | 0x01;
  std::vector<XdvdfsEntry> entries;
  const std::string bytes = MakeRawDirectory({{0, dir}}, 64);
  ParseXdvdfsDirectory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Sub:Dir\t");
  EXPECT_EQ(entries[0].sector, 0x01020304u);
  EXPECT_EQ(entries[0].size, 0xA0B0C0D0u);
  EXPECT_TRUE(entries[0].is_directory);
}

TEST_F(DiscTest, ListingTellsEmptyFromUnreadable) {
  const fs::path image = Image({DiscFile("a", "1"), DiscFile("b", "2")});
  XdvdfsVolume volume;
  ASSERT_TRUE(OpenXdvdfsVolume(volume, image.string()));
  // The stale entry shows that a listing replaces what the vector held and does not add to it.
  std::vector<XdvdfsEntry> entries{XdvdfsEntry{"stale"}};
  EXPECT_EQ(ListXdvdfsDirectory(volume, volume.root_sector, volume.root_size, entries),
            XdvdfsListing::kListed);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(ListXdvdfsDirectory(volume, volume.root_sector, 0, entries), XdvdfsListing::kEmpty);
  EXPECT_TRUE(entries.empty());
  // A folder may hold 0x4000000 bytes, which is 64 MiB, and this is one byte more. The size is
  // refused as such, which keeps a damaged entry from asking for a huge buffer.
  EXPECT_EQ(ListXdvdfsDirectory(volume, volume.root_sector, 0x4000001, entries),
            XdvdfsListing::kTooLarge);
  // This sector starts about 8 TiB into the image, so its offset has to be computed in 64 bits.
  // Cut to 32 bits it could land inside the file.
  EXPECT_EQ(ListXdvdfsDirectory(volume, 0xFFFFFFFF, 2048, entries), XdvdfsListing::kUnreadable);
  entries.push_back({"stale"});
  // This form takes the vector before the sector and size and returns no status. A failed read
  // shows only as an empty vector, and what was in it before must be gone.
  ReadXdvdfsDirectory(volume, entries, 0xFFFFFFFF, 2048);
  EXPECT_TRUE(entries.empty());
}

// ---- Probe ----------------------------------------------------------------------------

TEST_F(DiscTest, ProbeFindsOnlyAUsableDefaultXexInTheRoot) {
  Xex2Options far_info;
  far_info.title_id = 7;
  far_info.media_id = 8;
  // The execution info takes 16 bytes and has to lie within the first 16384 of the file. From
  // 0x4000 - 15 it would end at 16385, one byte too far, and from 0x4000 - 16 it ends exactly at
  // the limit.
  far_info.execution_info_offset = 0x4000 - 15;
  Xex2Options edge_info = far_info;
  edge_info.execution_info_offset = 0x4000 - 16;
  std::string no_record = MakeXex2Header({});
  // The records start at byte 24 with their key, and their number is stored at byte 20. Replacing
  // the key leaves a header without execution info, and a count of zero leaves a record that must
  // not be looked at.
  no_record.replace(24, 4, BigEndian32(0x00010001));
  std::string no_count = MakeXex2Header({});
  no_count.replace(20, 4, BigEndian32(0));
  struct Case {
    const char* what;
    std::vector<DiscNode> root;
    std::uint64_t expected;
  };
  // The expected value is zero wherever no ids can be read. The name is compared without regard to
  // case but as a whole, only in the root, and only for files: a folder of that name is passed
  // over and the file after it is found.
  const Case cases[] = {
      {"plain", {DiscDefaultXex(0x11, 0x22)}, Ids(0x22, 0x11)},
      {"capital letters", {DiscDefaultXex(0x11, 0x22, "DEFAULT.XEX")}, Ids(0x22, 0x11)},
      {"only in a subfolder", {DiscDir("sub", {DiscDefaultXex(0x11, 0x22)})}, 0},
      {"a folder of that name does not count",
       {DiscDir("default.xex"), DiscDefaultXex(0x11, 0x22, "Default.xex")}, Ids(0x22, 0x11)},
      {"a longer name does not count", {DiscDefaultXex(0x11, 0x22, "default.xex2")}, 0},
      {"shorter than 24 bytes", {DiscFile("default.xex", MakeXex2Header({}).substr(0, 23))}, 0},
      {"wrong magic", {DiscFile("default.xex", "XEX1" + MakeXex2Header({}).substr(4))}, 0},
      {"no execution info", {DiscFile("default.xex", no_record)}, 0},
      {"no records", {DiscFile("default.xex", no_count)}, 0},
      {"execution info past the first 16 KiB", {DiscDefaultXex(far_info)}, 0},
      {"execution info just inside 16 KiB", {DiscDefaultXex(edge_info)}, Ids(8, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProbeXbox360Disc(Image(c.root).string()), c.expected);
  }
}

TEST_F(DiscTest, ProbeExaminesOnlyTheFirstMatchAndNeedsItsBytes) {
  // Two matches; the writer puts the second of two equal names at the tree's root.
  const fs::path image = Image({DiscDefaultXex(1, 2, "DEFAULT.XEX"),
                                DiscFile("default.xex", "junk that is not an XEX2 header")});
  XdvdfsVolume volume;
  ASSERT_TRUE(OpenXdvdfsVolume(volume, image.string()));
  std::vector<XdvdfsEntry> root;
  ReadXdvdfsDirectory(volume, root, volume.root_sector, volume.root_size);
  ASSERT_EQ(root.size(), 2u);
  // These checks secure the premise: the junk file comes first in the listing. The probe must give
  // up on it and not go on to the second file, whose ids would be readable.
  ASSERT_EQ(root[0].name, "default.xex");
  EXPECT_EQ(ProbeXbox360Disc(image.string()), 0u);

  DiscImageDesc cut;
  cut.root = {DiscDefaultXex(1, 2)};
  const fs::path whole = Image(cut, "whole.iso");
  // The position comes from the layout of whole.iso, written just before. Thirty bytes leave the
  // fixed 24-byte header readable but cut the first 8-byte record in the middle of its value.
  cut.truncate_to = layout_.at("default.xex").image_offset + 30;
  EXPECT_EQ(ProbeXbox360Disc(whole.string()), Ids(2, 1));
  EXPECT_EQ(ProbeXbox360Disc(Image(cut, "cut.iso").string()), 0u);
}

TEST(Xex2Ids, ReadsTheFirstUsableExecutionRecord) {
  std::string header = MakeXex2Header({.title_id = 0x01020304, .media_id = 0x0A0B0C0D});
  const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
  EXPECT_EQ(ReadXex2DiscIds(bytes, header.size()), Ids(0x0A0B0C0D, 0x01020304));

  // A matching key whose value lies too far does not end the search.
  std::string two(64, '\0');
  two.replace(0, 4, "XEX2");
  two.replace(20, 4, BigEndian32(2));
  // The buffer has 64 bytes. The first record points to 60, where 16 bytes would end at 76, so it
  // is passed over. The second points to 40 and ends at 56. The media id lies at the start of that
  // data, at 40, and the title id 12 bytes in, at 52.
  two.replace(24, 8, BigEndian32(0x00040006) + BigEndian32(60));
  two.replace(32, 8, BigEndian32(0x00040006) + BigEndian32(40));
  two.replace(40, 4, BigEndian32(0x33));
  two.replace(52, 4, BigEndian32(0x44));
  const auto* p = reinterpret_cast<const unsigned char*>(two.data());
  EXPECT_EQ(ReadXex2DiscIds(p, two.size()), Ids(0x33, 0x44));
  EXPECT_EQ(ReadXex2DiscIds(p, 56), Ids(0x33, 0x44)) << "value + 16 == size is inside";
  EXPECT_EQ(ReadXex2DiscIds(p, 55), 0u);
  // A count larger than the bytes hold.
  two.replace(20, 4, BigEndian32(0xFFFFFFFF));
  two.replace(32, 8, std::string(8, '\0'));
  EXPECT_EQ(ReadXex2DiscIds(p, two.size()), 0u);
}

// ---- Extraction -----------------------------------------------------------------------

std::vector<DiscNode> SampleTree() {
  // The tree covers the sizes and shapes at which a copy could go wrong: an empty file, exactly
  // one sector, three whole chunks of 1 MiB with 17 bytes over, empty folders at two depths and a
  // name outside ASCII. Other tests reach into it by index, such as tree[3].children[0] for
  // data/one_sector.bin, and add up its sizes, so they have to change along with it.
  return {
      DiscDefaultXex(0x4D5307E6, 0x12345678),
      DiscFile("empty.bin", ""),
      DiscDir("EmptyFolder"),
      DiscDir("data", {DiscPatternFile("one_sector.bin", 2048, 1),
                       DiscPatternFile("odd.bin", 3 * 1048576 + 17, 2),
                       DiscDir("deeper", {DiscFile("Ünïcode ✓.txt", "text"), DiscDir("also_empty")})}),
  };
}

void ExpectTreeOnDisk(const fs::path& folder, const std::vector<DiscNode>& nodes) {
  std::size_t count = 0;
  for (const DiscNode& node : nodes) {
    SCOPED_TRACE(node.name);
    const fs::path path = folder / node.name;
    if (node.is_directory) {
      // A failed ASSERT leaves only this call, so the folders above it go on with their own
      // checks.
      ASSERT_TRUE(fs::is_directory(path));
      ExpectTreeOnDisk(path, node.children);
    } else {
      ASSERT_TRUE(fs::is_regular_file(path));
      EXPECT_EQ(ReadFile(path), DiscNodeBytes(node));
    }
    ++count;
  }
  // Counting what is really in the folder finds files that the tree does not list, which the loop
  // above cannot see.
  EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), count);
}

// Both ways of copying a chunk: in the kernel, and through the buffer where it cannot.
class DiscCopyTest : public DiscTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DiscTest::SetUp();
    // The switch is process-wide, so TearDown sets it back before the next test, which may not be
    // one of these.
    ForceBuffered(GetParam());
  }
  void TearDown() override {
    ForceBuffered(false);
    DiscTest::TearDown();
  }
  static void ForceBuffered([[maybe_unused]] bool buffered) {
#ifdef CVN_TEST_SEAMS
    testing::ForceBufferedDiscCopy(buffered);
#endif
  }
};
#ifdef CVN_TEST_SEAMS
INSTANTIATE_TEST_SUITE_P(CopyModes, DiscCopyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Buffered" : "Kernel"; });
#else
// The buffered way is chosen through a test seam: without the seams, the kernel's way only.
INSTANTIATE_TEST_SUITE_P(CopyModes, DiscCopyTest, ::testing::Values(false), [](const auto&) { return "Kernel"; });
#endif

TEST_P(DiscCopyTest, ExtractsTheWholeTreeAndCountsEveryByte) {
  const std::vector<DiscNode> tree = SampleTree();
  const fs::path image = Image(tree, 0x2080000);
  // Neither "new" nor "staging" exists yet, so the extraction has to make the target's parent as
  // well.
  EXPECT_EQ(Extract(image, Out() / "new" / "staging"), "");
  ExpectTreeOnDisk(Out() / "new" / "staging", tree);
  // The sum runs over default.xex, one_sector.bin, odd.bin and the four bytes of "text". The empty
  // file and the folders add nothing.
  const std::int64_t expected = std::int64_t(tree[0].size + 2048 + 3 * 1048576 + 17 + 4);
  EXPECT_EQ(control_.total.load(), expected);
  EXPECT_EQ(control_.done.load(), expected);
}

TEST_F(DiscTest, ExtractingOverAFolderReplacesSameNamesAndKeepsOthers) {
  fs::create_directories(Out() / "data");
  // The old file has 5000 bytes and the new one 2048, so a file overwritten in place without being
  // shortened would keep a tail and fail the comparison.
  std::ofstream(Out() / "data" / "one_sector.bin") << std::string(5000, 'x');
  std::ofstream(Out() / "keep.txt") << "mine";
  const std::vector<DiscNode> tree = SampleTree();
  EXPECT_EQ(Extract(Image(tree), Out()), "");
  EXPECT_EQ(ReadFile(Out() / "data" / "one_sector.bin"), DiscNodeBytes(tree[3].children[0]));
  EXPECT_EQ(ReadFile(Out() / "keep.txt"), "mine");
}

TEST_F(DiscTest, EmptyRootExtractsNothing) {
  DiscImageDesc desc;
  const fs::path image = Image(desc);
  EXPECT_EQ(layout_.root_size, 0u);
  EXPECT_EQ(Extract(image, Out()), "");
  EXPECT_TRUE(fs::is_directory(Out()));
  EXPECT_TRUE(fs::is_empty(Out()));
  // The counters started at -1, so these zeros were stored by the extraction.
  EXPECT_EQ(control_.total.load(), 0);
  EXPECT_EQ(control_.done.load(), 0);
}

TEST_F(DiscTest, SkipsForbiddenNamesCountsThemAndReachesTheEnd) {
  const char* bad[] = {"", ".", "..", "a/b", "..\\up", "c:d", "tab\there", "nl\n", "\x1f",
                       "not\xff" "utf8", "\xc3"};
  std::vector<DiscNode> root{DiscFile("good", "ok")};
  // The bad files hold four bytes each, so a single one that was counted or written would show in
  // the total of 2.
  for (const char* name : bad) root.push_back(DiscFile(name, "bad!"));
  root.push_back(DiscDir("..", {DiscFile("escape", "no")}));
  root.push_back(DiscDir("x/..", {DiscFile("escape", "no")}));
  root.push_back(DiscDir("dir\xfe", {DiscFile("inside", "no")}));
  EXPECT_EQ(Extract(Image(root), Out() / "t"), "");
  std::vector<std::string> found;
  // The listing starts at the temporary folder, one level above the target's parent, so a file
  // that got out through ".." would turn up in it.
  for (const auto& e : fs::recursive_directory_iterator(dir_)) found.push_back(fs::relative(e.path(), dir_).string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"game.iso", "out", "out/t", "out/t/good"}));
  // A refused folder counts as one skipped entry and what it holds is not counted, so the three
  // folders add 3 to the 11 names.
  EXPECT_EQ(control_.skipped.load(), std::int64_t(std::size(bad) + 3));
  EXPECT_EQ(control_.total.load(), 2) << "only what is extracted is counted";
  EXPECT_EQ(control_.done.load(), 2) << "the progress reaches its end";
}

TEST(XdvdfsNames, OnlySafeNamesAreExtracted) {
  for (const char* name : {"a", "default.xex", "...", ".hidden", "a b", "ü", "a*?\"<>|"}) {
    EXPECT_TRUE(IsExtractableXdvdfsName(name)) << name;
  }
  // The list holds one name that is accepted, "\x7f-ok": the byte 0x7F is not among the refused
  // control characters. The last name is an encoded surrogate, which is refused because the strict
  // form of UTF-8 is asked for.
  for (std::string name : {"", ".", "..", "a/b", "a\\b", "a:b", "\t", "\x7f-ok", "\xff", "\xc3(", "\xed\xa0\x80"}) {
    EXPECT_EQ(IsExtractableXdvdfsName(name), name == "\x7f-ok") << name;
  }
  // The length is given because the name holds a NUL. As a plain C string it would be "a", which
  // is accepted.
  EXPECT_FALSE(IsExtractableXdvdfsName(std::string("a\0b", 3)));
}

DiscNode Nest(int levels, DiscNode leaf) {
  DiscNode node = std::move(leaf);
  // The chain is built from the inside out: each round wraps what exists so far in one more
  // folder, ending with d1 as the outermost.
  for (int i = levels; i >= 1; --i) node = DiscDir("d" + std::to_string(i), {std::move(node)});
  return node;
}

TEST_F(DiscTest, ExtractsFoldersDownTo32LevelsAndNoDeeper) {
  // d1..d32 are created and d32 holds its file; d33 is neither created nor counted.
  DiscNode leaf32 = DiscDir("d32", {DiscFile("at32.txt", "32"), DiscDir("d33", {DiscFile("at33.txt", "33!")})});
  // Nest adds d1 to d31 around d32, which puts d32 at the last level allowed and d33 one below it.
  const fs::path image = Image({Nest(31, std::move(leaf32))});
  EXPECT_EQ(Extract(image, Out()), "");
  fs::path deepest = Out();
  // g++ 12 at -O3 warns of an overlapping copy that cannot happen when a literal is joined to a string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 1; i <= 32; ++i) deepest /= "d" + std::to_string(i);
#pragma GCC diagnostic pop
  EXPECT_EQ(ReadFile(deepest / "at32.txt"), "32");
  EXPECT_FALSE(fs::exists(deepest / "d33"));
  // Two bytes are the content of at32.txt. The three of at33.txt are left out of the total, so the
  // progress can still reach its end.
  EXPECT_EQ(control_.total.load(), 2);
  EXPECT_EQ(control_.done.load(), 2);
  EXPECT_EQ(control_.skipped.load(), 1) << "the folder past the limit is reported as skipped";
}

// Whatever the target folder already holds, nothing outside it is written: a link in the
// place of an entry is refused and named, a file of the entry's name is replaced.
TEST_F(DiscTest, NeverWritesThroughALinkInTheTarget) {
  struct Case {
    const char* what;
    const char* relative;  // below the target
    const char* points_to;  // a link's target, or "hard": a second name of outside.txt
    const char* expected;
  } cases[] = {
      {"a link to a file outside", "a.bin", "../outside.txt",
       "Cannot write a.bin. The target folder holds a symbolic link in its place, which is not followed."},
      {"a link to a missing file outside", "a.bin", "../created_outside.txt",
       "Cannot write a.bin. The target folder holds a symbolic link in its place, which is not followed."},
      {"a link to a folder outside", "data", "../outside_dir",
       "Cannot write data. The target folder holds a symbolic link in its place, which is not followed."},
      {"a link deeper down", "data/x.bin", "../../outside.txt",
       "Cannot write data/x.bin. The target folder holds a symbolic link in its place, which is not followed."},
      {"a link to a file inside the target", "a.bin", "data/x.bin",
       "Cannot write a.bin. The target folder holds a symbolic link in its place, which is not followed."},
      {"a second name of a file outside", "a.bin", "hard", ""},
  };
  const fs::path image = Image({DiscFile("a.bin", "disc bytes"), DiscDir("data", {DiscFile("x.bin", "inside")})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old output goes first. In the case of the second name this also parts outside.txt from
    // it before the file is written afresh.
    fs::remove_all(Out());
    fs::remove_all(dir_ / "outside_dir");
    fs::create_directories(dir_ / "outside_dir");
    std::ofstream(dir_ / "outside.txt", std::ios::trunc) << "mine";
    const fs::path placed = Out() / c.relative;
    fs::create_directories(placed.parent_path());
    if (std::string(c.points_to) == "hard") {
      // The two names share one file. Emptying a.bin in place would empty outside.txt too, so the
      // extraction has to put a new file in its place.
      fs::create_hard_link(dir_ / "outside.txt", placed);
    } else {
      // A relative link is resolved from the folder that holds it, which is why the link in data
      // needs one more "../" than those beside it.
      fs::create_symlink(c.points_to, placed);
    }
    EXPECT_EQ(Extract(image, Out()), c.expected);
    EXPECT_EQ(ReadFile(dir_ / "outside.txt"), "mine");
    // A link to a folder must not be taken for the folder itself: x.bin would otherwise land in
    // outside_dir.
    EXPECT_TRUE(fs::is_empty(dir_ / "outside_dir"));
    EXPECT_FALSE(fs::exists(dir_ / "created_outside.txt"));
    if (*c.expected == '\0') {
      EXPECT_EQ(ReadFile(Out() / "a.bin"), "disc bytes");
      EXPECT_EQ(ReadFile(Out() / "data" / "x.bin"), "inside");
    } else {
      EXPECT_TRUE(fs::is_symlink(placed)) << "the link stays as it was";
    }
  }
}

TEST_F(DiscTest, LargeSparseFilesStayCheapInTheImage) {
  // This is 4096 bytes below 4 GiB, near the largest size an entry can hold. Together with the
  // partition's base the end of the file lies past 4 GiB, so offsets in the image need 64 bits.
  const std::uint64_t big = 0xFFFFF000ull;
  const fs::path image = Image({DiscSparseFile("huge.bin", big, "head")}, 0x18300000);
  EXPECT_GT(fs::file_size(image), 0x18300000ull + big);
  XdvdfsVolume volume;
  ASSERT_TRUE(OpenXdvdfsVolume(volume, image.string()));
  std::vector<XdvdfsEntry> root;
  ReadXdvdfsDirectory(volume, root, volume.root_sector, volume.root_size);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].size, big);
  char head[4];
  EXPECT_EQ(volume.stream.ReadAt(layout_.at("huge.bin").image_offset, head, 4), 4u);
  EXPECT_EQ(std::string(head, 4), "head");
}

TEST_F(DiscTest, CancelFromAnotherThreadStopsInsideALargeFile) {
  const std::uint64_t big = 0xFFFFF000ull;  // long enough that the copy cannot finish first
  const fs::path image = Image({DiscSparseFile("huge.bin", big)});
  Task task;
  std::string result = "unset";
  ASSERT_TRUE(task.Start("Installing", [&](Task& t) {
    return ExtractXbox360Disc(t, image.string(), Out().string());
  }));
  int state = 0;
  while (task.done.load() == 0 && (state = task.Poll(&result)) == 0) std::this_thread::yield();
  task.cancel.store(true);
  // If the first loop has already seen the end of the task, state holds its outcome and Poll is
  // not asked again.
  while (state == 0 && (state = task.Poll(&result)) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(state, int(Task::State::Cancelled));
  EXPECT_EQ(result, "Cancelled.");
  const std::uint64_t kept = fs::file_size(Out() / "huge.bin");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, big);
  EXPECT_EQ(kept % 0x100000, 0u) << "a cancel is seen after a whole chunk";
  EXPECT_EQ(task.total.load(), std::int64_t(big));
}

TEST_F(DiscTest, CancelBeforeTheFirstEntryWritesNothing) {
  control_.cancel = true;
  EXPECT_EQ(Extract(Image(SampleTree()), Out()), "Cancelled.");
  EXPECT_TRUE(fs::is_empty(Out()));
  EXPECT_EQ(control_.done.load(), 0);
  // The total is known although nothing was written: the tree is walked and added up before the
  // first entry is copied, and the cancel is looked at after that.
  EXPECT_GT(control_.total.load(), 0);
}

// ---- Watched files --------------------------------------------------------------------

// Every file is offered to the watch by its path; a watched one's sink sees its bytes whole and
// in order, whichever way they are copied.
TEST_P(DiscCopyTest, AWatchedFileIsSeenWholeAndInOrder) {
  // Five whole chunks and a rest of 123 bytes, so the sink is fed in several pieces and the last
  // one is short.
  constexpr std::uint64_t kSize = 5 * 0x100000 + 123;
  const fs::path image = Image({DiscPatternFile("default.xex", kSize, 3), DiscFile("other.bin", "x"),
                                DiscDir("d", {DiscPatternFile("default.xex", 3000, 4)})});
  std::vector<std::string> offered;
  std::string seen;
  const XdvdfsFileWatch watch = [&](std::string_view path) -> XdvdfsByteSink {
    offered.emplace_back(path);
    // An empty sink means that the file is not watched. The path is the whole one below the root,
    // so d/default.xex does not match.
    if (path != "default.xex") return {};
    return [&seen](const unsigned char* data, std::size_t size) { seen.append(reinterpret_cast<const char*>(data), size); };
  };
  const XdvdfsExtractControl control{control_.cancel, control_.done, control_.total, nullptr, watch};
  EXPECT_EQ(ExtractXbox360Disc(control, image.string(), Out().string()), "");
  // Sorting keeps the check free of the order in which the files are handled.
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"d/default.xex", "default.xex", "other.bin"}));
  EXPECT_EQ(seen.size(), kSize);
  // The strings are compared inside EXPECT_TRUE so that a failure prints the message and not 5 MiB
  // of bytes.
  EXPECT_TRUE(seen == DiscPatternBytes(3, 0, kSize)) << "the sink saw other bytes than the disc's";
  EXPECT_EQ(ReadFile(Out() / "d" / "default.xex"), DiscPatternBytes(4, 0, 3000));
}

// Where the kernel copies, the copy of a watched file runs to its end while the sink has not
// yet taken its first bytes: the install then costs the longer of the copy and the hash.
TEST_F(DiscTest, AWatchedFileIsCopiedWithoutWaitingForItsSink) {
  constexpr std::uint64_t kSize = 40 * 0x100000;
  const fs::path image = Image({DiscPatternFile("default.xex", kSize, 5)});
  const fs::path copy = Out() / "default.xex";
  bool whole_before_first_bytes = false;
  std::uint64_t seen = 0;
  const XdvdfsFileWatch watch = [&](std::string_view) -> XdvdfsByteSink {
    return [&](const unsigned char*, std::size_t size) {
      // Only the first call waits, up to 2000 times 5 ms, which is 10 seconds. If the copy
      // depended on the sink, the file would not grow meanwhile and the flag would stay false, so
      // the test fails instead of hanging. An error from file_size yields the largest value, which
      // ends the wait and does not equal kSize.
      if (seen == 0) {
        std::error_code ec;
        for (int i = 0; i < 2000 && fs::file_size(copy, ec) < kSize; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        whole_before_first_bytes = fs::file_size(copy, ec) == kSize;
      }
      seen += size;
    };
  };
  const XdvdfsExtractControl control{control_.cancel, control_.done, control_.total, nullptr, watch};
  EXPECT_EQ(ExtractXbox360Disc(control, image.string(), Out().string()), "");
  EXPECT_TRUE(whole_before_first_bytes) << "the copy waited for the sink";
  EXPECT_EQ(seen, kSize);
}

#ifdef CVN_TEST_SEAMS
// The kernel copies a watched file and the sink reads the written bytes back: a read-back that
// fails, or finds the file ending early, in its second piece stops the extraction with its own
// error naming the file, never a success with part of the file hashed.
TEST_F(DiscTest, AReadBackThatFailsMidFileIsItsOwnErrorNamingTheFile) {
  constexpr std::uint64_t kSize = 3 * 0x100000 + 77;
  const fs::path image = Image({DiscFile("first.bin", "first"), DiscPatternFile("default.xex", kSize, 6)});
  for (const qlx::testing::ReadFault fault : {qlx::testing::ReadFault::kError, qlx::testing::ReadFault::kEnd}) {
    SCOPED_TRACE(int(fault));
    std::uint64_t seen = 0;
    const XdvdfsFileWatch watch = [&](std::string_view path) -> XdvdfsByteSink {
      if (path != "default.xex") return {};
      return [&seen](const unsigned char*, std::size_t size) { seen += size; };
    };
    fs::remove_all(Out());
    const XdvdfsExtractControl control{control_.cancel, control_.done, control_.total, nullptr, watch};
    // The second read fails, so the sink has been given one piece by then. The fault is taken back
    // directly after the extraction, before the checks and the next round.
    qlx::testing::FailNthRead(2, fault);
    const std::string result = ExtractXbox360Disc(control, image.string(), Out().string());
    qlx::testing::FailNthRead(0);
    EXPECT_EQ(result, "Cannot read default.xex back after writing it. Is the disk failing?");
    EXPECT_LT(seen, kSize) << "the sink stops at the failed piece";
  }
}
#endif

// A folder's listing holds what its stored size covers: an entry ending on the folder's last
// byte is extracted, one that ends a byte past it is not there.
TEST_F(DiscTest, AFolderEntryEndingOnTheFoldersLastByteIsExtractedOneBytePastIsNot) {
  DiscImageDesc desc;
  desc.root = {DiscDir("d", {DiscFile("x.bin", "payload")})};
  Image(desc);
  constexpr std::uint32_t kEntryEnd = 14 + 5;  // the header and "x.bin"
  for (const auto& [size, extracted] : {std::pair{kEntryEnd, true}, std::pair{kEntryEnd - 1, false}}) {
    SCOPED_TRACE(size);
    // An entry starts with its two 2-byte links and its 4-byte sector, so the size lies 8 bytes
    // in. The patch changes what the folder claims to hold and leaves its bytes alone.
    PatchDiscImage(dir_ / "game.iso", layout_.at("d").entry_offset + 8, LittleEndian32(size));
    fs::remove_all(Out());
    // With a size of 18 the entry needs one byte too many and is dropped like any other that does
    // not fit. This is no error: the folder is made and stays empty.
    EXPECT_EQ(Extract(dir_ / "game.iso", Out()), "");
    EXPECT_TRUE(fs::is_directory(Out() / "d"));
    EXPECT_EQ(fs::exists(Out() / "d" / "x.bin"), extracted);
    if (extracted) {
      EXPECT_EQ(ReadFile(Out() / "d" / "x.bin"), "payload");
    }
  }
}

// ---- Open-file limit ------------------------------------------------------------------

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) count += entry.path().filename() != "." ? 1 : 0;
  return count - 1;  // the listing's own
}

// The soft limit of open files for the scope.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t limit) {
    applied_ = ::getrlimit(RLIMIT_NOFILE, &old_) == 0;
    struct rlimit lowered = old_;
    // Only the soft limit is lowered. The hard limit stays, because a process without privileges
    // could not raise it again afterwards.
    lowered.rlim_cur = limit;
    applied_ = applied_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~OpenFileLimit() {
    // applied_ is true only if the old limit was read and the new one set, so a failed constructor
    // leaves nothing to undo.
    if (applied_) ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  bool applied() const { return applied_; }

 private:
  struct rlimit old_ {};
  bool applied_ = false;
};

// 300 folders of one file "f.bin" each.
std::vector<DiscNode> ManyFolders() {
  // With one file in each, far more folders have to be opened than the limits in the tests below
  // allow at once. The file holds its folder's number, so files written to the wrong folder are
  // noticed.
  std::vector<DiscNode> root;
  // g++ 12 at -O3 warns of an overlapping copy that cannot happen when a literal is joined to a string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 300; ++i) root.push_back(DiscDir("f" + std::to_string(i), {DiscFile("f.bin", std::to_string(i))}));
#pragma GCC diagnostic pop
  return root;
}

// What waits for a writer holds its folder open: under a limit of 64 open files the waiting line
// is shorter, and every folder is still written.
TEST_F(DiscTest, ALowOpenFileLimitStillExtractsEveryFolder) {
  const fs::path image = Image(ManyFolders());
  ASSERT_LT(OpenDescriptors(), 24u) << "the test process holds too many files open for a limit of 64";
  std::string result;
  {
    const OpenFileLimit limit(64);
    ASSERT_TRUE(limit.applied());
    result = Extract(image, Out());
  }
  EXPECT_EQ(result, "");
  // Every 37th folder is read as a sample, from f0 to f296. The equal counters cover the bytes of
  // the rest.
  for (int i = 0; i < 300; i += 37) EXPECT_EQ(ReadFile(Out() / ("f" + std::to_string(i)) / "f.bin"), std::to_string(i));
  EXPECT_EQ(control_.done.load(), control_.total.load());
}

// The limit below which exactly `free` descriptor numbers are unused: the limit bounds the
// numbers, and earlier tests may have left gaps below the highest one open.
rlim_t LimitLeaving(int free) {
  int fd = 0;
  // The numbers are tried from 0 upwards until enough unused ones are found, and the limit is one
  // above the last. With 0, 1, 2 and 4 open and three wanted, the unused ones are 3, 5 and 6, and
  // the limit is 7.
  for (int found = 0;; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ++found == free) break;
  }
  return rlim_t(fd + 1);
}

// Out of descriptors altogether: the message says so, with the limit, and names the file's path
// below the target rather than a name 300 folders share.
TEST_F(DiscTest, RunningOutOfOpenFilesSaysSoAndNamesThePath) {
  const fs::path image = Image(ManyFolders());
  // The image, the target and one folder: no descriptor is left for a file.
  const rlim_t three_free = LimitLeaving(3);
  std::string result;
  {
    const OpenFileLimit limit(three_free);
    ASSERT_TRUE(limit.applied());
    result = Extract(image, Out());
  }
  // A pattern is used because the test does not fix which of the 300 folders is the one to fail.
  const std::regex expected("Cannot write f[0-9]+/f\\.bin\\. The program has as many files open as the system allows "
                            "it \\(" + std::to_string(three_free) + "\\)\\.");
  EXPECT_TRUE(std::regex_match(result, expected)) << result;
}

// ---- Damaged images -------------------------------------------------------------------

TEST_P(DiscCopyTest, FileDataPastTheEndStopsWithItsName) {
  DiscImageDesc desc;
  desc.root = {DiscPatternFile("big.bin", 3 * 0x100000, 9)};
  const fs::path whole = Image(desc, "whole.iso");
  // The image now ends 100 bytes into the third chunk. The two chunks before it stay on disk and
  // in the progress, while the 100 bytes are neither written nor counted.
  desc.truncate_to = layout_.at("big.bin").image_offset + 2 * 0x100000 + 100;
  const fs::path image = Image(desc);
  EXPECT_EQ(Extract(image, Out()), "The disc image ended early while reading big.bin.");
  EXPECT_EQ(ReadFile(Out() / "big.bin"), DiscPatternBytes(9, 0, 2 * 0x100000));
  EXPECT_EQ(control_.done.load(), 2 * 0x100000);
  EXPECT_EQ(control_.total.load(), 3 * 0x100000);
}

TEST_F(DiscTest, EntriesWithHugeSizesOrSectorsStopAtTheImagesEnd) {
  // A sector of 0 here means that the test works it out: the writer's own sector for the huge
  // size, and otherwise the first sector after the image's end, its size divided by 2048.
  struct Case {
    const char* what;
    std::uint32_t sector;  // 0: where the writer put it
    std::uint32_t size;
  };
  const Case cases[] = {
      {"size 4 GiB - 1 inside a small image", 0, 0xFFFFFFFF},
      {"sector far past the end", 0xFFFFFFFF, 10},
      {"sector just past the end", 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiscImageDesc desc;
    desc.root = {DiscFile("x.bin", "0123456789")};
    const fs::path image = Image(desc);
    const DiscPlacement& file = layout_.at("x.bin");
    const std::uint32_t sector = c.sector != 0          ? c.sector
                                 : c.size == 0xFFFFFFFF ? file.sector
                                                        : std::uint32_t(layout_.image_size / 2048);
    // The sector at byte 4 of the entry and the size at byte 8 lie side by side, so one patch
    // replaces both.
    PatchDiscImage(image, file.entry_offset + 4, LittleEndian32(sector) + LittleEndian32(c.size));
    fs::remove_all(Out());
    EXPECT_EQ(Extract(image, Out()), "The disc image ended early while reading x.bin.");
    // What is left on disk is bounded by the image and not by the size the entry claims, and it
    // consists of whole chunks, possibly none.
    EXPECT_LE(fs::file_size(Out() / "x.bin"), layout_.image_size);
    EXPECT_EQ(fs::file_size(Out() / "x.bin") % 0x100000, 0u);
  }
}

TEST_F(DiscTest, AFolderCutShortIsAnErrorNamingIt) {
  DiscImageDesc desc;
  desc.root = {DiscFile("a.txt", "a"), DiscDir("Movies", {DiscFile("intro.bik", "bik")})};
  Image(desc, "whole.iso");
  // The first image is written only for its layout. The same description with a cut then gives the
  // same positions, and the image ends 10 bytes into the folder's listing.
  desc.truncate_to = layout_.at("Movies").image_offset + 10;
  EXPECT_EQ(Extract(Image(desc), Out()), "The disc image ended early while reading Movies.");

  // The empty path stands for the root in the layout. The message has no name to give for it and
  // calls it the root folder.
  desc.truncate_to = layout_.at("").image_offset + 100;
  fs::remove_all(Out());
  EXPECT_EQ(Extract(Image(desc, "root.iso"), Out()),
            "The disc image ended early while reading the root folder.");
}

// A folder entry's size past the limit is damage, told as such and before anything is written.
TEST_F(DiscTest, AFolderOverTheSizeLimitIsAnErrorNamingIt) {
  // The first size is 67108865, one over the limit, and the second is the largest that the field
  // can hold.
  for (const std::uint32_t size : {0x4000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    DiscImageDesc desc;
    desc.root = {DiscFile("first.bin", "written first"), DiscDir("data", {DiscDir("Huge", {DiscFile("x", "x")})})};
    Image(desc);
    PatchDiscImage(dir_ / "game.iso", layout_.at("data/Huge").entry_offset + 8, LittleEndian32(size));
    fs::remove_all(Out());
    EXPECT_EQ(Extract(dir_ / "game.iso", Out()),
              "The disc image is damaged: the folder data/Huge is listed as " + std::to_string(size) +
                  " bytes long, more than a folder may hold (67108864).");
    // The file first.bin would come earlier, and it is missing too: all folders are read and
    // judged before the first write.
    EXPECT_FALSE(fs::exists(Out())) << "refused before anything is written";
  }
}

TEST_F(DiscTest, RepeatedFoldersAreWalkedOnce) {
  // The root and folder "loop" hold the same four entries: "loop" and "again" lead to
  // "loop", "up" leads to the root, and a file. Without a memory of walked folders this
  // tree doubles at every level down to the depth limit.
  constexpr std::uint32_t kLoop = 40, kRoot = 41, kData = 42;
  const auto dir = [](std::string name, std::uint32_t sector, std::uint16_t left, std::uint16_t right) {
    return RawDirEntry{left, right, sector, 2048, kDiscDirectoryAttribute, std::move(name), {}};
  };
  // The links are in units of 4 bytes. The first entry leads left to "again" at 32 and right to
  // "up" at 64, and "again" leads right to the file at 96.
  const std::string bytes = MakeRawDirectory({{0, dir("loop", kLoop, 8, 16)},
                                              {32, dir("again", kLoop, 0, 24)},
                                              {64, dir("up", kRoot, 0, 0)},
                                              {96, RawDirEntry{0, 0, kData, 4, 0, "f.txt", {}}}},
                                             2048);
  DiscImageDesc desc;
  desc.sector_data = {{kLoop, bytes}, {kRoot, bytes}, {kData, "data"}};
  desc.root_sector_override = kRoot;
  desc.root_size_override = 2048;
  EXPECT_EQ(Extract(Image(desc), Out()), "");
  EXPECT_EQ(ReadFile(Out() / "f.txt"), "data");
  EXPECT_EQ(ReadFile(Out() / "loop" / "f.txt"), "data");
  EXPECT_FALSE(fs::exists(Out() / "again")) << "a second link to a walked folder is dropped";
  EXPECT_FALSE(fs::exists(Out() / "up"));
  EXPECT_FALSE(fs::exists(Out() / "loop" / "loop"));
  // The four bytes of f.txt are written twice, once in the root and once in "loop", since both
  // folders list the same sector. Files may share data; it is folders that are walked once.
  EXPECT_EQ(control_.done.load(), 8);
  EXPECT_EQ(control_.total.load(), 8);
}

TEST_F(DiscTest, RepeatedDataCannotFillTheDisk) {
  // 200 names for the same megabyte: the image lists far more than it holds.
  std::vector<std::pair<std::size_t, RawDirEntry>> entries;
  for (int i = 0; i < 200; ++i) {
    // The entries form a chain of right links. Entry i lies at byte i * 32, so the next one is at
    // (i + 1) * 8 in units of 4 bytes, and the last has 0 to end it.
    RawDirEntry e{.left = 0, .right = std::uint16_t(i + 1 < 200 ? (i + 1) * 8 : 0), .sector = 100,
                  .size = 0x100000, .attributes = 0, .name = "copy" + std::to_string(i), .name_length = {}};
    entries.push_back({std::size_t(i) * 32, e});
  }
  DiscImageDesc desc;
  // The listing of 6400 bytes fills sectors 60 to 63 and the megabyte starts at sector 100. The
  // folder thus lists 200 MiB in an image of little more than 1 MiB.
  desc.sector_data = {{60, MakeRawDirectory(entries, 200 * 32)}, {100, std::string(0x100000, 'z')}};
  desc.root_sector_override = 60;
  desc.root_size_override = 200 * 32;
  const fs::path image = Image(desc);
  EXPECT_EQ(Extract(image, Out()),
            "The disc image is damaged: its folders list far more data than the image holds.");
  EXPECT_FALSE(fs::exists(Out())) << "refused before anything is written";

  // A few repeats stay within the bound and extract.
  entries.resize(2);
  // The chain has to end at the second entry, whose link would otherwise lead to byte 64, just
  // past the shortened listing. The two names then ask for 2 MiB, which is more than the image
  // holds and still accepted.
  entries[1].second.right = 0;
  desc.sector_data[0].second = MakeRawDirectory(entries, 64);
  desc.root_size_override = 64;
  fs::remove_all(Out());
  EXPECT_EQ(Extract(Image(desc, "two.iso"), Out()), "");
  EXPECT_EQ(fs::file_size(Out() / "copy1"), 0x100000u);
}

TEST_F(DiscTest, AFileThatCannotBeCreatedStopsWithItsName) {
  std::ofstream(dir_ / "blocker") << "a file where the folder should be";
  // The target itself is a file, so no folder can be made there. The failure is reported for the
  // first entry to be written.
  EXPECT_EQ(Extract(Image({DiscDefaultXex(1, 2)}), dir_ / "blocker"),
            "Cannot write default.xex. Is the disk full or the folder read-only?");
}

TEST_P(DiscCopyTest, AFailedWriteIsNotASuccess) {
  const fs::path image = Image({DiscFile("small", "s"), DiscPatternFile("large.bin", 3 * 0x100000, 4)});
  // The file-size limit makes writes past 1 MiB fail the way a full disk does.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write returns an error instead, which is what the extraction has to notice.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The first chunk fits and the second one can be written only in part, for 10 bytes. The image
  // is larger than this and was therefore written before the limit is set.
  small.rlim_cur = 0x100000 + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string result = Extract(image, Out());
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the handler are put back before the check, so that a failure does not carry them
  // into later tests.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, "Cannot write large.bin. Is the disk full or the folder read-only?");
}

TEST_F(DiscTest, ANameThatIsNotUtf8IsSkippedAndTheRestIsInstalled) {
  const fs::path image = Image({DiscFile("bad\xff" "name", "x"), DiscDir("sub", {DiscFile("ok.txt", "ok")})});
  Task task;
  // This extraction runs through a Task, as an installation does. Its empty result has to arrive
  // as the state Succeeded, even though an entry was skipped.
  ASSERT_TRUE(task.Start("Installing", [&](Task& t) {
    return ExtractXbox360Disc(t, image.string(), (dir_ / "viaTask").string());
  }));
  std::string result = "unset";
  int state = 0;
  while ((state = task.Poll(&result)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(state, int(Task::State::Succeeded));
  EXPECT_EQ(result, "");
  EXPECT_EQ(ReadFile(dir_ / "viaTask" / "sub" / "ok.txt"), "ok");
  EXPECT_EQ(task.done.load(), task.total.load());
  // Only the two bytes of "ok" are counted, so the progress is complete without the skipped file.
  EXPECT_EQ(task.total.load(), 2);
}

TEST_F(DiscTest, TwoEntriesOfOneNameInAFolderRefuseTheImage) {
  struct Case {
    const char* what;
    std::vector<DiscNode> root;
    const char* expected;
  } cases[] = {
      {"two files in the root", {DiscFile("a.txt", "one"), DiscFile("a.txt", "two")},
       "The disc image is damaged: the root folder holds two entries named a.txt."},
      {"a file and a folder deeper down",
       {DiscFile("first", "1"),
        DiscDir("data", {DiscDir("deeper", {DiscFile("x", "file"), DiscDir("x", {DiscFile("y", "y")})})})},
       "The disc image is damaged: the folder data/deeper holds two entries named x."},
  };
  // The second case puts the double name two folders down, after a file that could already have
  // been written, and the target must still not exist.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Out());
    EXPECT_EQ(Extract(Image(c.root), Out()), c.expected);
    EXPECT_FALSE(fs::exists(Out())) << "refused before anything is written";
  }
  // Names that differ in case only are two files here.
  fs::remove_all(Out());
  EXPECT_EQ(Extract(Image({DiscFile("A.txt", "upper"), DiscFile("a.txt", "lower")}), Out()), "");
  EXPECT_EQ(ReadFile(Out() / "A.txt"), "upper");
  EXPECT_EQ(ReadFile(Out() / "a.txt"), "lower");
}

// Folders of 250-byte names that bring the path to `length` bytes below `base`.
DiscNode LongPathTo(std::size_t length, std::size_t base, DiscNode leaf) {
  std::vector<std::string> names;
  // Each folder costs its name and a slash, so 250 letters use up 251 bytes, and the last name
  // takes the rest less its slash. For a length of 4000 and a base of 40, the 3960 remaining bytes
  // make 15 full names and one of 194. Names of 250 stay below the 255 bytes that file systems
  // commonly allow, so only the length of the whole path is tested.
  std::size_t remaining = length - base;
  while (remaining > 251) {
    names.push_back(std::string(250, 'n'));
    remaining -= 251;
  }
  names.push_back(std::string(remaining - 1, 'm'));
  DiscNode node = std::move(leaf);
  // The names are taken from the last to the first, because the innermost folder has to exist
  // before it can be put into the next.
  for (auto it = names.rbegin(); it != names.rend(); ++it) node = DiscDir(*it, {std::move(node)});
  return node;
}

TEST_F(DiscTest, APathLongerThanTheSystemAllowsSaysSo) {
  const std::size_t base = Out().string().size();
  // The folders fit; the file's name takes the path past the limit.
  const std::string file_name(200, 'f');
  EXPECT_EQ(Extract(Image({LongPathTo(4000, base, DiscFile(file_name, "x"))}), Out()),
            "Cannot write " + file_name + ". Its path is longer than the system allows.");
  // A folder that cannot be made for its path's length.
  const std::string folder_name(200, 'g');
  fs::remove_all(Out());
  EXPECT_EQ(Extract(Image({LongPathTo(4000, base, DiscDir(folder_name, {DiscFile("f", "x")}))}), Out()),
            "Cannot write " + folder_name + ". Its path is longer than the system allows.");
}

// The longest path the extraction takes is one byte short of the system's limit, PATH_MAX.
TEST_F(DiscTest, APathOfTheLongestLengthIsExtractedAndOneByteMoreIsRefused) {
  const std::size_t base = Out().string().size();
  constexpr std::size_t kFolders = 4000;  // the path of the leaf's folder
  // One byte is kept for the closing NUL that PATH_MAX includes and one for the slash before the
  // name. With 4096 this gives 94 letters and a path of 4000 + 1 + 94 = 4095 bytes. One letter
  // more leaves no room for the NUL.
  const std::string longest(PATH_MAX - 1 - kFolders - 1, 'f');
  EXPECT_EQ(Extract(Image({LongPathTo(kFolders, base, DiscFile(longest, "x"))}), Out()), "");
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Out())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(entry.path().string().size(), std::size_t(PATH_MAX - 1));
    EXPECT_EQ(entry.path().filename().string(), longest);
  }
  EXPECT_EQ(files, 1u);
  fs::remove_all(Out());
  const std::string one_more = longest + "f";
  EXPECT_EQ(Extract(Image({LongPathTo(kFolders, base, DiscFile(one_more, "x"))}), Out()),
            "Cannot write " + one_more + ". Its path is longer than the system allows.");
}

// Random damage must end in a result, never a crash, a hang or a write outside the target.
TEST_F(DiscTest, RandomlyDamagedImagesEndInAResultInsideTheTarget) {
  const fs::path clean = Image({DiscDefaultXex(1, 2), DiscFile("a", "alpha"), DiscDir("EmptyFolder"),
                                DiscDir("d", {DiscFile("b", "beta"), DiscDir("e", {DiscFile("c", "gamma")})})});
  const std::string original = ReadFile(clean);
  // The seed is fixed and the generator's sequence is laid down by the standard, so a round that
  // fails will fail again in the next run.
  std::mt19937 random(1234);
  const std::uint64_t root = layout_.at("").image_offset;
  for (int round = 0; round < 150; ++round) {
    std::string bytes = original;
    const int flips = 1 + int(random() % 24);
    for (int i = 0; i < flips; ++i) {
      // Mostly hit the directories and the descriptor, where the structure lives.
      const std::uint64_t span = bytes.size() - root;
      // One change in four hits the first 32 bytes of the descriptor. The others fall into the 8
      // KiB from the root folder on, or up to the image's end if that comes first.
      const std::uint64_t at = random() % 4 == 0 ? 0x10000 + random() % 32 : root + random() % std::min<std::uint64_t>(span, 0x2000);
      bytes[at] = char(random());
    }
    const fs::path image = dir_ / "fuzz.iso";
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    // The target lies one level down, so that a file written through ".." would appear in fuzz_out
    // beside it and be found by the walk below.
    const fs::path target = dir_ / "fuzz_out" / "t";
    fs::create_directories(target.parent_path());
    EXPECT_NO_THROW(Extract(image, target));
    EXPECT_NO_THROW(ProbeXbox360Disc(image.string()));
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "fuzz_out", fs::directory_options::none)) {
      // A search from the back that may only start at 0 finds the target's path solely at the
      // beginning, which makes this a test for a prefix.
      ASSERT_EQ(e.path().string().rfind(target.string(), 0), 0u) << e.path();
    }
    // The output is removed before the outer folder is listed, because that check accepts nothing
    // but the two images. It catches what was written two levels up.
    fs::remove_all(dir_ / "fuzz_out");
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      ASSERT_TRUE(name == "game.iso" || name == "fuzz.iso") << name;
    }
  }
}

// ---- The fixture writer itself --------------------------------------------------------

TEST_F(DiscTest, TheImageWriterIsDeterministic) {
  Image(SampleTree());
  const std::string first = ReadFile(dir_ / "game.iso");
  // The second image is written over the first from a newly built tree, so equal bytes mean that
  // nothing from the clock, from addresses or from the earlier file gets in. The other tests rely
  // on this when they take positions from one image and apply them to another.
  Image(SampleTree());
  EXPECT_EQ(ReadFile(dir_ / "game.iso"), first);
  EXPECT_EQ(first.substr(0x10000, 20), "MICROSOFT*XBOX*MEDIA");
}

}  // namespace
}  // namespace qlx
