/*
 * Feeds hand-built byte strings to ReadXexHeader and checks which are rejected and which values
 * come out of the rest. RawHeader lays out the bytes, Standard fills it with one good record, and
 * tests bend counts, positions or lengths before passing the result through Read. Together they
 * fix the contract: a whole directory and one complete execution-info record are required, while
 * an unreadable name merely leaves the name empty.
 */
#include "games/xex_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fixtures/disc_image.h"

namespace {

using cvn::ReadXexHeader;
using cvn::XexHeaderInfo;

std::string Be32(uint32_t v) { return cvn::fixtures::BigEndian32(v); }

// A header laid out by hand: magic, count, directory, then the payload bytes appended after
// the directory; each entry's value is given explicitly so tests can point anywhere.
struct RawHeader {
  std::string magic = "XEX2";
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  std::optional<uint32_t> count;  // the directory's entry count; entries.size() when absent
  std::string tail;               // bytes after the directory

  // Entry values are positions from the start of the data, so payload positions begin here: 32
  // with one entry, 56 with four. It follows the real entries, not count, so a false count moves
  // nothing.
  std::size_t DirectoryEnd() const { return 24 + 8 * entries.size(); }

  std::string Bytes() const {
    std::string out = magic;
    // Bytes 4 to 19 are zero filler; the entry count has to start at byte 20.
    out.resize(20, '\0');
    out += Be32(count.value_or(static_cast<uint32_t>(entries.size())));
    for (const auto& [key, value] : entries) out += Be32(key) + Be32(value);
    return out + tail;
  }
};

// The record is 20 bytes long: four words, two zero bytes, then the disc number at byte 18 and the
// disc count at byte 19. Cutting off one byte therefore loses the disc count.
std::string ExecutionInfo(uint32_t media, uint32_t version, uint32_t base, uint32_t title,
                          uint8_t disc_number, uint8_t disc_count) {
  std::string r = Be32(media) + Be32(version) + Be32(base) + Be32(title);
  r += '\0';
  r += '\0';
  r += static_cast<char>(disc_number);
  r += static_cast<char>(disc_count);
  return r;
}

std::string PeName(const std::string& name_bytes) {
  // The length counts its own four bytes, so "x.pe" is stored with length 8. No NUL is added; a
  // test that wants one puts it in name_bytes.
  return Be32(static_cast<uint32_t>(4 + name_bytes.size())) + name_bytes;
}

std::optional<XexHeaderInfo> Read(const std::string& bytes) {
  // The span borrows the bytes for the call. Callers pass temporaries and use the result
  // afterwards, so the result must not refer to the input.
  return ReadXexHeader(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// One execution-info entry (and optionally a name entry) placed right after the directory.
RawHeader Standard(const std::string& name_record = {}) {
  RawHeader h;
  const bool with_name = !name_record.empty();
  // The directory size must be known before positions are set. With a name it ends at 40, the
  // record and four zero bytes take 24, and the name record starts at 64.
  const uint32_t dir_end = 24 + 8 * (with_name ? 2 : 1);
  h.entries.push_back({cvn::kXexExecutionInfoKey, dir_end});
  h.tail = ExecutionInfo(0x26848425, 0x20000400, 0x10000000, 0x415607DA, 1, 2) + std::string(4, '\0');
  if (with_name) {
    h.entries.push_back({cvn::kXexPeNameKey, dir_end + static_cast<uint32_t>(h.tail.size())});
    h.tail += name_record;
  }
  return h;
}

TEST(XexHeader, ReadsAllSixValuesBigEndianAndTheName) {
  // The explicit 23 covers 20 letters and three NULs; without it the string would stop at the
  // first NUL.
  const auto info = Read(Standard(PeName(std::string("Tessary_Xenon_fnl.pe\0\0\0", 23))).Bytes());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title_id, 0x415607DAu);  // first stored byte 0x41 is the most significant
  EXPECT_EQ(info->media_id, 0x26848425u);
  EXPECT_EQ(info->version, 0x20000400u);
  EXPECT_EQ(info->base_version, 0x10000000u);
  EXPECT_EQ(info->disc_number, 1);
  EXPECT_EQ(info->disc_count, 2);
  EXPECT_EQ(info->original_name, "Tessary_Xenon_fnl.pe");
}

TEST(XexHeader, RejectsDataThatIsNoReadableHeader) {
  const std::string good = Standard().Bytes();
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"23 bytes", good.substr(0, 23)},
      {"lower-case magic", "xex2" + good.substr(4)},
      {"XEX1 magic", "XEX1" + good.substr(4)},
  };
  for (int i = 0; i < 4; ++i) {
    std::string b = good;
    // Changes one byte of the magic at a time, so a comparison that skips one of the four would be
    // noticed.
    b[i] = static_cast<char>(b[i] ^ 0x20);
    cases.push_back({"magic byte flipped", b});
  }
  {
    RawHeader h = Standard();
    // The entry is still in the data, but with a count of 0 it is not looked at, so no execution
    // info is found.
    h.count = 0;
    cases.push_back({"count 0", h.Bytes()});
  }
  {
    RawHeader h;
    h.entries.push_back({cvn::kXexPeNameKey, 32});
    h.tail = PeName("x.pe");
    cases.push_back({"only a PE name", h.Bytes()});
  }
  {
    RawHeader h = Standard();
    // In 32-bit arithmetic 24 + 8 * 0xFFFFFFFF wraps to 16, which would look like a directory that
    // fits.
    h.count = 0xFFFFFFFF;
    cases.push_back({"huge count", h.Bytes()});
  }
  {
    RawHeader h = Standard();
    const std::string b = h.Bytes();
    cases.push_back({"execution info 19 bytes from the end", b.substr(0, h.DirectoryEnd() + 19)});
  }
  {
    RawHeader h = Standard();
    // Adding the record's 20 bytes in 32 bits wraps to 4, so a bounds check on that sum would
    // accept the position.
    h.entries[0].second = 0xFFFFFFF0;
    cases.push_back({"execution info position near 2^32", h.Bytes()});
  }
  for (const Case& c : cases) {
    EXPECT_FALSE(Read(c.bytes)) << c.what;
  }
}

TEST(XexHeader, DirectoryOverflowFailsEvenAfterCompleteExecutionInfo) {
  // The record overlaps the fixed fields (bytes 4-23); the one entry points at it.
  RawHeader h;
  h.entries.push_back({cvn::kXexExecutionInfoKey, 4});
  ASSERT_TRUE(Read(h.Bytes()));
  // The data is 32 bytes long and the second entry needs bytes 32 to 39. A directory that runs
  // past the end makes the whole header unreadable, even though the first entry was good.
  h.count = 2;  // the second entry would start where the data ends
  EXPECT_FALSE(Read(h.Bytes()));
  h.tail = std::string(7, '\0');  // its key fits, its value does not
  EXPECT_FALSE(Read(h.Bytes()));
  // Now the second entry is complete. Its key is 0, which is passed over.
  h.tail = std::string(8, '\0');
  EXPECT_TRUE(Read(h.Bytes()));
}

TEST(XexHeader, ExecutionInfoWithExactlyTwentyBytesLeftIsRead) {
  RawHeader h = Standard();
  // Drops the four filler bytes after the record, leaving 52 bytes, so the record ends exactly
  // where the data does.
  std::string b = h.Bytes().substr(0, h.DirectoryEnd() + 20);
  const auto info = Read(b);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->disc_number, 1);
  EXPECT_EQ(info->disc_count, 2);
  EXPECT_EQ(info->original_name, "");
}

TEST(XexHeader, ShortExecutionInfoIsPassedOverWhenAnotherIsRead) {
  // First entry complete, second points 19 bytes from the end: the first one stays.
  RawHeader h;
  h.entries = {{cvn::kXexExecutionInfoKey, 40}, {cvn::kXexExecutionInfoKey, 0}};
  h.tail = ExecutionInfo(0xA, 0xB, 0xC, 0xD, 7, 8) + "0123456789012345678";
  // The first record fills bytes 40 to 59, and the 19 digits after it are one byte too few for a
  // second.
  h.entries[1].second = static_cast<uint32_t>(40 + 20);
  const auto info = Read(h.Bytes());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title_id, 0xDu);
  EXPECT_EQ(info->disc_count, 8);
}

TEST(XexHeader, LaterEntriesReplaceEarlierOnes) {
  RawHeader h;
  h.entries = {{cvn::kXexExecutionInfoKey, 56},
               {cvn::kXexPeNameKey, 96},
               {cvn::kXexExecutionInfoKey, 76},
               {cvn::kXexPeNameKey, 106}};
  h.tail = ExecutionInfo(1, 1, 1, 1, 1, 1) + ExecutionInfo(2, 3, 4, 5, 6, 7) + PeName("first.pe") +
           Be32(4);  // second name record: length 4, an empty name
  // The positions above are written as plain numbers and hold only while the directory has four
  // entries.
  ASSERT_EQ(h.DirectoryEnd(), 56u);
  const auto info = Read(h.Bytes());
  ASSERT_TRUE(info);
  // XexHeaderInfo starts with the title, while the record stores it fourth, so the second record's
  // 2, 3, 4, 5 appear as 5, 2, 3, 4.
  EXPECT_EQ(*info, (XexHeaderInfo{5, 2, 3, 4, 6, 7, ""}));
}

TEST(XexHeader, UnreadableNamesGiveAnEmptyNameAndStillAResult) {
  struct Case {
    const char* what;
    std::string record;  // appended at the name position; the data ends after it
    std::string expected;
  };
  // The text is length - 4 bytes, cut at the first NUL. For a length of 3 that subtraction would
  // wrap to a huge number, so short lengths have to be caught first. Records here must not be
  // empty, or Standard would leave out the name entry.
  const std::vector<Case> cases = {
      {"length 4", Be32(4), ""},
      {"length one byte past the end", Be32(9) + "abcd", ""},
      {"length below 4", Be32(3) + "abcd", ""},
      {"length field cut", std::string("\0\0", 2), ""},
      {"no NUL: all L-4 bytes", PeName("abc.pe"), "abc.pe"},
      {"NUL then more bytes", PeName(std::string("ab\0cd", 5)), "ab"},
      {"length exactly to the end", Be32(8) + "wxyz", "wxyz"},
      {"huge length", Be32(0xFFFFFFFF) + "abcd", ""},
  };
  for (const Case& c : cases) {
    const auto info = Read(Standard(c.record).Bytes());
    ASSERT_TRUE(info) << c.what;
    EXPECT_EQ(info->original_name, c.expected) << c.what;
  }
  RawHeader h = Standard();
  h.entries.push_back({cvn::kXexPeNameKey, 0xFFFFFFFE});
  // The added entry lengthens the directory by 8 bytes and pushes the record from 32 to 40, so its
  // position must move along.
  h.entries[0].second += 8;
  const auto info = Read(h.Bytes());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->original_name, "");
}

TEST(XexHeader, ReadsTheFixtureGeneratorsHeader) {
  cvn::fixtures::Xex2Options options;
  options.title_id = 0x4156082F;
  options.media_id = 0x39B3E2C9;
  options.original_name = "Pellin-xenon-fin.pe";
  options.file_size = 70000;
  // Ties the generator that other tests build executables with to the reader, since the headers
  // above are laid out independently of it.
  const auto info = Read(cvn::fixtures::MakeXex2Header(options));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title_id, 0x4156082Fu);
  EXPECT_EQ(info->media_id, 0x39B3E2C9u);
  EXPECT_EQ(info->original_name, "Pellin-xenon-fin.pe");
}

}  // namespace
