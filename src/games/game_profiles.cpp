/*
 * Decides whether a folder or a disc image holds one of the known releases, by comparing it with a
 * fixed table of profiles. A folder check goes from cheap to costly: it finds the executable,
 * reads the header, matches the identity, compares the size, then the SHA-256, and last the sizes
 * of the companion files. The first step that fails sets the status and ends the check. A disc
 * image can be judged before extraction from the sizes its folder entries list. Both ways look
 * names up by the same rule, so a disc and the copy made from it resolve to the same files.
 */
#include "games/game_profiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "qlx/ascii.h"
#include "qlx/file_read.h"
#include "qlx/file_util.h"
#include "qlx/update/sha256.h"
#include "qlx/xbox360_disc.h"
#include "rex/logging.h"

#if defined(CVN_PINNED_DIGESTS_HEADER)
#include "games/pinned_digests.h"  // written by the test build
#endif
#ifndef CVN_SHA256_CVN1
#define CVN_SHA256_CVN1 ""
#endif
#ifndef CVN_SHA256_CVN1_GOLD
#define CVN_SHA256_CVN1_GOLD ""
#endif
#ifndef CVN_SHA256_CVN2
#define CVN_SHA256_CVN2 ""
#endif

namespace cvn {
namespace fs = std::filesystem;

namespace {

// Sizes are compared for equality, so a file that is longer than listed fails the check just as a
// truncated one does. Names are relative to the game folder, and their order decides which file is
// reported first.
constexpr ExpectedFile kGoldFiles[] = {
    {"build.ini", 198}, {"cvndlc_content.zip", 44616523}, {"cvndlc_titleupdate.zip", 2161587}};
constexpr ExpectedFile kBaseFiles[] = {{"build.ini", 198}, {"engine.ini", 502}};
constexpr ExpectedFile kSecondFiles[] = {{"build.xml", 220}, {"version.xml", 143}};

// The entry of `directory` named `name`, exactly or else ignoring ASCII case.
std::optional<fs::path> FindChildIgnoringCase(const fs::path& directory, const fs::path& name) {
  const fs::path exact = directory / name;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as the entry here.
  // InspectGameFolder follows it later and treats it as no executable.
  if (fs::exists(fs::symlink_status(exact, ec))) return exact;
  std::vector<fs::path> matches;
  const std::string wanted = name.string();
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (qlx::EqualsIgnoringAsciiCase(it->path().filename().string(), wanted)) {
      matches.push_back(it->path());
    }
  }
  if (matches.empty()) return std::nullopt;
  // Directory order is unspecified, so taking the smallest path keeps the answer the same on every
  // run. With both "Default.xex" and "DEFAULT.XEX" present, the second wins, since 'E' sorts
  // before 'e'. MatchDiscEntry must keep the same rule.
  return *std::min_element(matches.begin(), matches.end());
}

// Files of a folder the user chose: a FIFO named like a game file must not block the check.
qlx::Descriptor OpenGameFile(const fs::path& path) {
  return qlx::Descriptor(qlx::OpenUserFile(path.string(), qlx::UserFileAccess::kRead));
}

// The first 64 KiB of the executable (less when it is shorter); none on any read error.
std::optional<std::vector<uint8_t>> ReadHeaderBytes(const fs::path& file) {
  const qlx::Descriptor f = OpenGameFile(file);
  if (f.get() < 0) return std::nullopt;
  std::vector<uint8_t> bytes(kXexHeaderReadSize);
  const ssize_t n = qlx::ReadFull(f.get(), bytes);
  if (n < 0) return std::nullopt;
  // A file shorter than the buffer is not an error: the vector shrinks to the bytes read, so the
  // header parser never sees the zero padding behind them.
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

// All three fields must agree. The two Corvane releases share title id 0x415607DA and the image
// name, so only the media id tells them apart.
const GameProfile* MatchIdentity(const XexHeaderInfo& xex, std::span<const GameProfile> profiles) {
  for (const GameProfile& profile : profiles) {
    if (profile.title_id == xex.title_id && profile.media_id == xex.media_id &&
        profile.image_name == xex.original_name) {
      return &profile;
    }
  }
  return nullptr;
}

// Asked only after MatchIdentity has failed, to tell another release of a known game
// (DifferentVersion) from something else altogether (Unrecognized).
bool AnyProfileHasTitle(uint32_t title_id, std::span<const GameProfile> profiles) {
  return std::any_of(profiles.begin(), profiles.end(),
                     [&](const GameProfile& p) { return p.title_id == title_id; });
}

// Once per release and process: the user learns it from the log, without a line per check.
void LogUnpinnedDigestOnce(const GameProfile& profile, const std::string& sha256) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> logged;
  {
    // The lock covers only the set; it is released before the log call. The insertion itself is
    // the test, so of two threads checking the same release at once just one goes on to log.
    const std::lock_guard<std::mutex> lock(mutex);
    if (!logged.emplace(profile.profile_id).second) return;
  }
  REXLOG_WARN("core",
              "The content digest of {} is not pinned in this build: its files are checked on identity, "
              "size and expected files only (default.xex SHA-256 {})",
              profile.title, sha256);
}

// The entry of a disc folder that a copy of it has under `name`: the exact name, else the
// first in name order that equals it ignoring ASCII case, as FindChildIgnoringCase finds it.
const qlx::XdvdfsEntry* MatchDiscEntry(const std::vector<qlx::XdvdfsEntry>& entries, std::string_view name) {
  const qlx::XdvdfsEntry* match = nullptr;
  for (const qlx::XdvdfsEntry& entry : entries) {
    if (!qlx::IsExtractableXdvdfsName(entry.name)) continue;
    if (entry.name == name) return &entry;
    // Keeps the smallest inexact match while the loop goes on, because an exact name further down
    // the listing still takes precedence.
    if (qlx::EqualsIgnoringAsciiCase(entry.name, name) && (match == nullptr || entry.name < match->name)) match = &entry;
  }
  return match;
}

// Sizes of a disc image's files by their path below its root, from its folder entries.
class DiscFolders {
 public:
  explicit DiscFolders(const qlx::XdvdfsVolume& volume) : volume_(volume) {}

  // None when there is no such file.
  std::optional<uint64_t> FileSize(std::string_view relative) {
    // The sector and size pair names the folder being searched. It starts at the root and moves
    // down one folder for each path element, until the last element has to be a file.
    uint32_t sector = volume_.root_sector;
    uint32_t size = volume_.root_size;
    const fs::path path{std::string(relative)};
    for (auto element = path.begin(); element != path.end(); ++element) {
      if (element->empty() || *element == ".") continue;
      const qlx::XdvdfsEntry* entry = MatchDiscEntry(Listing(sector, size), element->string());
      if (entry == nullptr) return std::nullopt;
      if (std::next(element) == path.end()) {
        if (entry->is_directory) return std::nullopt;
        return entry->size;
      }
      if (!entry->is_directory) return std::nullopt;
      sector = entry->sector;
      size = entry->size;
    }
    // Reached when the path ends without naming a file, as an empty path or one with a trailing
    // separator does.
    return std::nullopt;
  }

 private:
  const std::vector<qlx::XdvdfsEntry>& Listing(uint32_t sector, uint32_t size) {
    // Each folder is read from the image once, and whatever the listing yielded is kept, even if
    // that is nothing. Map nodes do not move, so references to earlier listings stay valid as more
    // are added.
    auto [it, added] = listings_.try_emplace({sector, size});
    if (added) qlx::ListXdvdfsDirectory(volume_, sector, size, it->second);
    return it->second;
  }

  // Held by reference: the volume must outlive this object.
  const qlx::XdvdfsVolume& volume_;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<qlx::XdvdfsEntry>> listings_;
};

}  // namespace

// The order matters: ProfileForGame falls back to index 1, so the base game's row has to stay
// second.
const std::array<GameProfile, 3> kGameProfiles = {{
    {"cvn-gold-x360", "Corvane Gold Edition", 0x415607DA, 0x5A20A6D4, "Tessary_Xenon_fnl.pe",
     3981312, CVN_SHA256_CVN1_GOLD, kGoldFiles, 5949759828},
    {"cvn-x360", "Corvane", 0x415607DA, 0x26848425, "Tessary_Xenon_fnl.pe", 3850240,
     CVN_SHA256_CVN1, kBaseFiles, 5862081806},
    {"cvn2-x360", "Corvane 2", 0x4156082F, 0x39B3E2C9, "Pellin-xenon-fin.pe", 12664832,
     CVN_SHA256_CVN2, kSecondFiles, 7079485383},
}};

const GameProfile* FindProfile(std::string_view profile_id) {
  for (const GameProfile& profile : kGameProfiles) {
    if (profile.profile_id == profile_id) return &profile;
  }
  return nullptr;
}

const GameProfile& ProfileForGame(const GameDefinition& game) {
  const GameProfile* profile = FindProfile(game.profile_id);
  // Every row of the game table names one of the three; the base game's is the safe answer.
  return profile ? *profile : kGameProfiles[1];
}

std::string_view GameFilesStatusWord(GameFilesStatus status) {
  switch (status) {
    case GameFilesStatus::Missing: return "missing";
    case GameFilesStatus::ReadError: return "read error";
    case GameFilesStatus::Unrecognized: return "unrecognized";
    case GameFilesStatus::DifferentVersion: return "different version";
    case GameFilesStatus::Incomplete: return "incomplete";
    case GameFilesStatus::Valid: return "valid";
  }
  return "unknown";
}

// Resolves one element at a time, so each folder on the way may differ in case too. The result
// carries the spelling found on disk, not the one asked for.
std::optional<fs::path> FindEntryIgnoringCase(const fs::path& folder, const fs::path& relative) {
  fs::path current = folder;
  for (const fs::path& element : relative) {
    if (element.empty() || element == ".") continue;
    const auto next = FindChildIgnoringCase(current, element);
    if (!next) return std::nullopt;
    current = *next;
  }
  return current;
}

// An empty result means the file could not be opened or read. The digest is upper case, as are
// those ExecutableDigests hands over, so either can be compared with the pinned text directly.
std::string HashFileSha256(const fs::path& file) {
  const qlx::Descriptor f = OpenGameFile(file);
  if (f.get() < 0) return {};
  const std::optional<std::string> digest = qlx::update::Sha256OfDescriptor(f.get());
  return digest ? qlx::UpperAscii(*digest) : std::string();
}

// Reports the name as the profile spells it. For the base game, a correct build.ini and an
// engine.ini of 500 bytes instead of 502 give "engine.ini".
std::string FirstMissingOrChangedFile(const fs::path& folder, std::span<const ExpectedFile> files) {
  for (const ExpectedFile& file : files) {
    const auto path = FindEntryIgnoringCase(folder, fs::path(file.relative_name));
    std::error_code ec;
    const uint64_t size = path ? fs::file_size(*path, ec) : 0;
    if (!path || ec || size != file.size) return std::string(file.relative_name);
  }
  return {};
}

GameFilesCheck InspectGameFolder(const fs::path& folder, std::span<const GameProfile> profiles,
                                 const WrittenDigests& written) {
  GameFilesCheck check;
  if (folder.empty()) return check;

  const auto xex_path = FindEntryIgnoringCase(folder, "default.xex");
  std::error_code ec;
  if (!xex_path) return check;
  const fs::file_status xex_status = fs::status(*xex_path, ec);
  if (ec || !fs::exists(xex_status)) return check;  // a link to nothing is no executable either
  if (!fs::is_regular_file(xex_status)) {
    // No executable either, but the finding says what stands in its place.
    check.detail = fs::is_directory(xex_status) ? "is a folder" : "is not a regular file";
    return check;
  }

  check.default_xex_size = fs::file_size(*xex_path, ec);
  if (ec) {
    check.default_xex_size = kUnknownFileSize;
    check.status = GameFilesStatus::ReadError;
    return check;
  }

  const auto header = ReadHeaderBytes(*xex_path);
  if (!header) {
    check.status = GameFilesStatus::ReadError;
    return check;
  }
  check.xex = ReadXexHeader(*header);
  if (!check.xex || profiles.empty()) {
    check.status = GameFilesStatus::Unrecognized;
    return check;
  }

  check.profile = MatchIdentity(*check.xex, profiles);
  if (!check.profile) {
    check.status = AnyProfileHasTitle(check.xex->title_id, profiles)
                       ? GameFilesStatus::DifferentVersion
                       : GameFilesStatus::Unrecognized;
    return check;
  }
  // Compared before hashing, so an executable of the wrong length is refused without reading it
  // whole.
  if (check.default_xex_size != check.profile->default_xex_size) {
    check.status = GameFilesStatus::DifferentVersion;
    return check;
  }

  // The digests are keyed by full path, so one is reused only if the extraction wrote this very
  // path with the same spelling. Otherwise the file is read and hashed here.
  const auto known = written.find(*xex_path);
  check.sha256 = known != written.end() ? known->second : HashFileSha256(*xex_path);
  if (check.sha256.empty()) {
    check.status = GameFilesStatus::ReadError;
    return check;
  }
  // A release whose digest this build does not pin is judged on everything else its profile
  // holds; a pinned digest must match.
  if (check.profile->expected_sha256.empty()) {
    check.digest_unpinned = true;
    LogUnpinnedDigestOnce(*check.profile, check.sha256);
  } else if (check.sha256 != check.profile->expected_sha256) {
    check.status = GameFilesStatus::DifferentVersion;
    return check;
  }

  check.detail = FirstMissingOrChangedFile(folder, check.profile->expected_files);
  check.status = check.detail.empty() ? GameFilesStatus::Valid : GameFilesStatus::Incomplete;
  return check;
}

GameFilesCheck CheckGameFolder(const GameDefinition& game, const fs::path& folder,
                               const WrittenDigests& written) {
  // Only the game's own profile is offered. A Gold Edition folder checked as the base game is
  // therefore DifferentVersion, as they share a title id, while a Corvane 2 folder is
  // Unrecognized.
  return InspectGameFolder(folder, std::span<const GameProfile>(&ProfileForGame(game), 1), written);
}

GameFilesCheck CheckListedSizes(const GameProfile& profile, const ListedFileSize& size_of) {
  GameFilesCheck check;
  check.status = GameFilesStatus::Valid;
  check.profile = &profile;
  // A disc without the executable is the later check's to name.
  const std::optional<uint64_t> xex_size = size_of("default.xex");
  if (xex_size && *xex_size != profile.default_xex_size) {
    check.default_xex_size = *xex_size;
    check.status = GameFilesStatus::DifferentVersion;
    return check;
  }
  for (const ExpectedFile& file : profile.expected_files) {
    // A file the disc does not list yields an empty optional, which is unequal to any size, so
    // missing and changed files take the same branch.
    if (size_of(file.relative_name) != file.size) {
      check.status = GameFilesStatus::Incomplete;
      check.detail = std::string(file.relative_name);
      return check;
    }
  }
  return check;
}

GameFilesCheck CheckDiscSizes(const GameProfile& profile, const fs::path& image) {
  qlx::XdvdfsVolume volume;
  if (!qlx::OpenXdvdfsVolume(volume, image.string())) {
    // Valid here means only that no objection was found. An image whose volume cannot be opened is
    // left to the extraction and to the check of the extracted copy.
    GameFilesCheck unread;
    unread.status = GameFilesStatus::Valid;
    unread.profile = &profile;
    return unread;
  }
  DiscFolders folders(volume);
  // The lookups for one profile share the cached root listing: the Gold Edition asks for four
  // files and the root folder is read once.
  return CheckListedSizes(profile, [&folders](std::string_view name) { return folders.FileSize(name); });
}

}  // namespace cvn
