// The supported console releases and the check that tells whether a folder holds a complete,
// unaltered copy of one of them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/game_table.h"
#include "games/xex_header.h"

namespace cvn {

struct ExpectedFile {
  std::string_view relative_name;  // relative to the game folder
  uint64_t size;
};

struct GameProfile {
  std::string_view profile_id;
  std::string_view title;
  uint32_t title_id;
  uint32_t media_id;
  std::string_view image_name;  // the executable header's original_name
  uint64_t default_xex_size;
  // 64 upper-case hex digits; empty when this build pins none: then identity, size and expected
  // files decide alone.
  std::string_view expected_sha256;
  std::span<const ExpectedFile> expected_files;
  uint64_t extracted_size;  // what an installed copy occupies
};

// Gold edition, base game, second game. The digests are build settings (CVN_SHA256_*); test
// builds pin those of the release fixtures.
extern const std::array<GameProfile, 3> kGameProfiles;

// The profile whose id is the game's profile_id.
const GameProfile& ProfileForGame(const GameDefinition& game);
const GameProfile* FindProfile(std::string_view profile_id);

enum class GameFilesStatus : uint32_t {
  Missing = 0,
  ReadError = 1,
  Unrecognized = 2,
  DifferentVersion = 3,
  Incomplete = 4,
  Valid = 5,
};

// The status's word in log lines; "unknown" outside the enumeration.
std::string_view GameFilesStatusWord(GameFilesStatus status);

inline constexpr uint64_t kUnknownFileSize = ~uint64_t{0};
inline constexpr std::size_t kXexHeaderReadSize = 65536;

struct GameFilesCheck {
  GameFilesStatus status = GameFilesStatus::Missing;
  // Set as soon as the executable's identity matches, whatever the later tests find.
  const GameProfile* profile = nullptr;
  std::optional<XexHeaderInfo> xex;
  uint64_t default_xex_size = 0;  // kUnknownFileSize when the size query failed
  std::string sha256;             // computed only once identity and size matched
  // Incomplete: the first missing or changed expected file; Missing: what default.xex is
  // instead of a file ("is a folder", "is not a regular file"), empty when there is none.
  std::string detail;
  // The profile pins no digest, so the content was not compared (logged once per release).
  bool digest_unpinned = false;
};

// SHA-256 digests (64 upper-case hex digits) of files taken as they were written, by path: the
// check takes a file's digest from here instead of reading the file once more.
using WrittenDigests = std::map<std::filesystem::path, std::string>;

// Never fails: every outcome is a status. The profiles must outlive the result. A profile
// without a digest is checked on identity, executable size and expected files.
GameFilesCheck InspectGameFolder(const std::filesystem::path& folder,
                                 std::span<const GameProfile> profiles,
                                 const WrittenDigests& written = {});
// InspectGameFolder with the game's own profile alone.
GameFilesCheck CheckGameFolder(const GameDefinition& game, const std::filesystem::path& folder,
                               const WrittenDigests& written = {});

// Size of a file by its path below a disc's root; none when there is no such file.
using ListedFileSize = std::function<std::optional<uint64_t>(std::string_view relative_name)>;
// What the sizes a disc lists tell before anything is extracted: DifferentVersion when
// default.xex has another size than the release's (a disc without one is left to the check of
// the extracted files), Incomplete with the file as the profile spells it when an expected file
// is missing or has another size, else Valid.
GameFilesCheck CheckListedSizes(const GameProfile& profile, const ListedFileSize& size_of);
// CheckListedSizes over a disc image's folder entries, its files matched as a copy's are (the
// exact name, else ignoring ASCII case); Valid when the image cannot be read, which the
// extraction then names.
GameFilesCheck CheckDiscSizes(const GameProfile& profile, const std::filesystem::path& image);

// SHA-256 of the whole file in 64 upper-case hex digits; empty when it cannot be read to its end.
std::string HashFileSha256(const std::filesystem::path& file);

// The first expected file (as the profile spells it) that is missing or has another size.
std::string FirstMissingOrChangedFile(const std::filesystem::path& folder,
                                      std::span<const ExpectedFile> files);

// Game files copied from Windows keep their spelling, and Windows ignores letter case: an entry
// with exactly this relative name wins, otherwise each element is matched ASCII
// case-insensitively (the first match in name order). None when some element has no match.
std::optional<std::filesystem::path> FindEntryIgnoringCase(const std::filesystem::path& folder,
                                                           const std::filesystem::path& relative);

}  // namespace cvn
