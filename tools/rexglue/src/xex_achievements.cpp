// The stand-in achievement table of a default.xex (layout in rex/achievements.h). Reads only
// inside the given bytes: the file comes from the user's game folder.
#include <fmt/format.h>

#include "rex/achievements.h"

namespace rex::system {
namespace {

constexpr uint32_t kXexMagic = 0x58455832;  // "XEX2"
constexpr size_t kXexHeaderFixedSize = 0x18;
constexpr uint32_t kMaxXexHeaderCount = 4096;

// Most significant byte first: 00 00 01 02 gives 258.
uint32_t LoadBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A bounded reader over the table block.
struct BlockReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  bool U32(uint32_t* v) {
    // at never exceeds the size, so the subtraction cannot wrap, whereas at + 4 would need its own
    // overflow check.
    if (bytes.size() - at < 4) return false;
    *v = LoadBE32(bytes.data() + at);
    at += 4;
    return true;
  }
  // Reads a two-byte big-endian length and then that many bytes, with no terminator: 00 03 is
  // followed by three characters.
  bool Text(std::string* text) {
    if (bytes.size() - at < 2) return false;
    const size_t length = size_t(bytes[at]) << 8 | bytes[at + 1];
    at += 2;
    if (length > kMaxXexAchievementText || bytes.size() - at < length) return false;
    text->assign(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
    return true;
  }
};

}  // namespace

// Returns nullopt when the bytes are no XEX2 file, the header is cut short or it lists no table. A
// table that is present but broken gives an empty list with *error set, so callers can tell the
// two apart.
std::optional<std::vector<AchievementInfo>> ReadXexAchievementTable(std::span<const uint8_t> bytes,
                                                                    std::string* error) {
  auto refuse = [error](std::string text) {
    if (error) *error = std::move(text);
    return std::optional<std::vector<AchievementInfo>>(std::vector<AchievementInfo>{});
  };
  if (error) error->clear();
  if (bytes.size() < kXexHeaderFixedSize || LoadBE32(bytes.data()) != kXexMagic) return std::nullopt;
  const uint32_t count = LoadBE32(bytes.data() + 0x14);
  if (count > kMaxXexHeaderCount) return std::nullopt;
  std::optional<uint32_t> offset;
  for (uint32_t i = 0; i < count && !offset; ++i) {
    // Header entries are pairs of a 4-byte key and a 4-byte value, so entry 2 starts at 0x18 + 16
    // = 0x28. The first matching key wins.
    const uint64_t at = kXexHeaderFixedSize + uint64_t(i) * 8;
    if (at + 8 > bytes.size()) return std::nullopt;
    if (LoadBE32(bytes.data() + at) == kXexAchievementTableKey) offset = LoadBE32(bytes.data() + at + 4);
  }
  if (!offset) return std::nullopt;
  // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap around. The 12
  // bytes hold the size, the mark and the entry count.
  if (uint64_t(*offset) + 12 > bytes.size()) return refuse("the achievement table lies outside the file");
  const uint32_t size = LoadBE32(bytes.data() + *offset);
  if (size < 12 || uint64_t(*offset) + size > bytes.size()) return refuse("the achievement table's size is wrong");
  // Starts at 4, behind the size field. The size is at least 12, so the next two reads cannot
  // fail.
  BlockReader reader{bytes.subspan(*offset, size), 4};
  uint32_t magic = 0;
  uint32_t entries = 0;
  reader.U32(&magic);
  reader.U32(&entries);
  if (magic != kXexAchievementTableMagic) return refuse("the achievement table has no ACH1 mark");
  if (entries > kMaxXexAchievements) return refuse(fmt::format("the achievement table lists {} entries", entries));
  std::vector<AchievementInfo> list;
  for (uint32_t i = 0; i < entries; ++i) {
    AchievementInfo info;
    if (!reader.U32(&info.id) || !reader.U32(&info.gamerscore) || !reader.Text(&info.name) ||
        !reader.Text(&info.description) || !reader.Text(&info.locked_description)) {
      return refuse(fmt::format("achievement entry {} runs past the table", i));
    }
    // The first entry with a given id is kept and later ones are dropped without an error.
    bool duplicate = false;
    for (const AchievementInfo& other : list) duplicate = duplicate || other.id == info.id;
    if (!duplicate) list.push_back(std::move(info));
  }
  return list;
}

}  // namespace rex::system
