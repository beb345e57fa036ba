/*
 * Decides which relative paths an update may carry and checks a staging folder on disk against
 * those rules. Text checks come first: CheckRelativePath normalises a path, and the protected-name
 * and updater-name tests then work on that normalised form. ValidateStagingFolder confirms the
 * folder exists, walks it once for types, paths and sizes, then looks for the required files.
 * ListStagingFiles walks it again with the same path rules to produce the list of files. Failures
 * travel back as false or an empty result with the text in `error`.
 */
#include "qlx/update/staging.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "qlx/ascii.h"

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

// Both limits count bytes, so a UTF-8 name with multi-byte letters reaches them with fewer
// characters.
constexpr std::size_t kMaxPathBytes = 1024;
constexpr std::size_t kMaxSegmentBytes = 255;

// Entries must be lower case, because IsProtectedPath lowers the path before comparing. They match
// whole segments at any depth: "data/Cache/x.bin" is protected, "cached/x.bin" is not.
constexpr std::array<std::string_view, 15> kProtectedNames = {
    "dlc",       "game",     "logs",        "save",          "cache",
    "saves",     "content",  "415607da",    "4156082f",      "user_data",
    "default.xex", "settings.toml", "settings.toml.bak", "game_settings.toml", "user_data.migrating"};

// Compared with the text from the last dot on, so "a.tar.gz" is caught by ".gz". Entries need the
// dot and lower case.
constexpr std::array<std::string_view, 18> kProtectedExtensions = {
    ".7z",  ".gz",  ".xex", ".xsh", ".sav", ".log", ".dmp", ".pdb",  ".ilk",
    ".obj", ".bak", ".tmp", ".zip", ".iso", ".rar", ".tar", ".xpso", ".appimage"};

bool Fail(std::string* reason, const char* text) {
  if (reason != nullptr) *reason = text;
  return false;
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up are not taken for control characters.
// Slashes are absent because the caller has already split on them.
bool IsInvalidCharacter(unsigned char c) {
  return c < 0x20 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

// Windows device names stay reserved whatever extension follows, so only the part before the first
// dot counts: "NUL.tar.gz" gives "nul" and is refused. "com1" to "com9" are refused, while "com0"
// and "com10" pass.
bool IsReservedStem(std::string_view segment) {
  const std::string stem = LowerAscii(segment.substr(0, segment.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// The reason a segment other than "." is refused, or nullptr.
const char* SegmentFault(std::string_view segment) {
  // Tested before the ending rule below, which would also refuse ".." but with a less telling
  // reason.
  if (segment == "..") return "path traversal";
  if (segment.empty()) return "empty path segment";
  if (segment.size() > kMaxSegmentBytes) return "path segment too long";
  for (char c : segment) {
    if (IsInvalidCharacter(static_cast<unsigned char>(c))) return "invalid character in path";
  }
  // Windows drops trailing dots and spaces, so "a." and "a" would name the same file there.
  if (segment.back() == '.' || segment.back() == ' ') return "invalid path segment ending";
  if (IsReservedStem(segment)) return "reserved path name";
  return nullptr;
}

// Walks the staging folder without following links; `visit` gets each entry with its own type.
template <typename Visit>
bool WalkStaging(const fs::path& staging, std::string& error, Visit visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(staging, fs::directory_options::none, ec);
  // A failing increment sets `ec` and ends the loop, so the check after the loop tells a broken
  // walk from a finished one.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    if (type_error) {
      error = "Cannot read the update staging folder.";
      return false;
    }
    // The visitor has already put its own reason in `error`; it must not be overwritten here.
    if (!visit(*it, status)) return false;
  }
  if (ec) {
    error = "Cannot read the update staging folder.";
    return false;
  }
  return true;
}

std::string RelativeUtf8(const fs::path& path, const fs::path& staging) {
  return path.lexically_relative(staging).generic_string();
}

}  // namespace

// Works segment by segment: "a\.\b/" becomes "a/./b" and yields "a/b". On failure `normalized` may
// hold the segments accepted so far ("a/../b" leaves "a"), so use it only after true.
bool CheckRelativePath(std::string_view entry, std::string& normalized, std::string* reason) {
  normalized.clear();
  if (entry.empty()) return Fail(reason, "empty path");
  if (entry.front() == '/' || entry.front() == '\\') return Fail(reason, "absolute path");
  if (entry.size() >= 2 && entry[1] == ':') return Fail(reason, "drive-qualified path");
  std::string path(entry);
  std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return Fail(reason, "empty path");
  if (path.size() > kMaxPathBytes) return Fail(reason, "path too long");
  std::size_t start = 0;
  for (;;) {
    // For the last segment find returns npos, which min turns into the path's size.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = std::string_view(path).substr(start, end - start);
    const bool last = end == path.size();
    if (segment == ".") {
      // An inner "." is dropped, but a final one is refused. A path such as "./" therefore fails,
      // and success guarantees a non-empty `normalized`.
      if (last) return Fail(reason, "empty path segment");
    } else if (const char* fault = SegmentFault(segment)) {
      return Fail(reason, fault);
    } else {
      if (!normalized.empty()) normalized.push_back('/');
      normalized.append(segment);
    }
    if (last) return true;
    start = end + 1;
  }
}

// Expects CheckRelativePath's output, since only '/' separates segments here. Names are tested on
// every segment, extensions on the file name alone.
bool IsProtectedPath(std::string_view normalized) {
  const std::string lower = LowerAscii(normalized);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(lower.find('/', start), lower.size());
    const std::string_view segment = std::string_view(lower).substr(start, end - start);
    if (std::find(kProtectedNames.begin(), kProtectedNames.end(), segment) != kProtectedNames.end()) return true;
    if (end == lower.size()) break;
    start = end + 1;
  }
  const std::size_t dot = lower.rfind('.');
  const std::size_t slash = lower.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return false;
  const std::string_view extension = std::string_view(lower).substr(dot);
  return std::find(kProtectedExtensions.begin(), kProtectedExtensions.end(), extension) != kProtectedExtensions.end();
}

// Looks at the last component only and ignores letter case; the two suffixes mark the copies made
// beside a target and the files set aside.
bool IsUpdaterOwnName(std::string_view normalized) {
  const std::size_t slash = normalized.rfind('/');
  const std::string name = LowerAscii(slash == std::string_view::npos ? normalized : normalized.substr(slash + 1));
  const auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return name.rfind(".qlx-update", 0) == 0 || ends_with(".qlx-new") || ends_with(".qlx-old");
}

// Compares whole components rather than text, so "/opt/app2" is not inside "/opt/app". A path that
// cannot be resolved counts as outside.
bool IsInsideFolder(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path canonical_folder = fs::weakly_canonical(folder, ec);
  if (ec || canonical_folder.empty()) return false;
  const fs::path canonical_path = fs::weakly_canonical(path, ec);
  if (ec || canonical_path.empty()) return false;
  auto p = canonical_path.begin();
  for (auto f = canonical_folder.begin(); f != canonical_folder.end(); ++f, ++p) {
    // A folder written as "/opt/app/" iterates with an empty last component, which no path below
    // it would match.
    if (f->empty() && std::next(f) == canonical_folder.end()) return true;  // a trailing separator
    if (p == canonical_path.end() || *p != *f) return false;
  }
  return true;
}

// Uses lstat so that a link to a regular file is judged as a link and gives false.
bool IsPlainFile(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// ---- The staging folder's checks, in the order ValidateStagingFolder runs them ----------------

namespace {

bool StagingFolderExists(const fs::path& staging, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(staging, ec) && !ec) return true;
  error = "The update staging folder is missing.";
  return false;
}

// Why an entry of this type may not be staged; nullptr for a folder or a regular file.
const char* EntryTypeFault(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
    case fs::file_type::regular:
      return nullptr;
    case fs::file_type::symlink:
      return "The update staging folder contains a symbolic link.";
    default:
      return "The update staging folder contains an unsupported file.";
  }
}

// Why a staged file's path may not be installed; empty when it may.
std::string StagedPathFault(const std::string& relative) {
  std::string normalized;
  std::string reason;
  if (!CheckRelativePath(relative, normalized, &reason)) {
    return "The update staging folder contains an unsafe path (" + reason + ").";
  }
  if (IsProtectedPath(normalized)) return "The update staging folder contains a protected path: " + normalized + ".";
  if (IsUpdaterOwnName(normalized)) {
    return "The update staging folder contains a name the updater uses: " + normalized + ".";
  }
  return {};
}

// The staged files counted and their sizes added up, within kMaxStagedBytes.
struct StagedTotal {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

bool AddStagedFile(const fs::directory_entry& entry, StagedTotal& total, std::string& error) {
  std::error_code size_error;
  const std::uint64_t size = entry.file_size(size_error);
  if (size_error) {
    error = "Cannot read the update staging folder.";
    return false;
  }
  // Subtracting keeps the sum from overflowing: `total.bytes` never exceeds the limit, so the
  // difference cannot wrap. With 1,000,000,000 bytes counted, a file of up to 73,741,824 still
  // fits.
  if (size > kMaxStagedBytes - total.bytes) {
    error = "The update staging folder is too large.";
    return false;
  }
  total.bytes += size;
  ++total.files;
  return true;
}

// Only folders and regular files, with safe unprotected paths, within the size limit, and at
// least one file.
bool StagedEntriesAreSafe(const fs::path& staging, std::string& error) {
  StagedTotal total;
  const bool walked = WalkStaging(staging, error, [&](const fs::directory_entry& entry, const fs::file_status& status) {
    if (const char* fault = EntryTypeFault(status.type())) {
      error = fault;
      return false;
    }
    // A folder adds nothing to the totals, and its name is checked as part of the path of each
    // file below it.
    if (status.type() == fs::file_type::directory) return true;
    // An empty fault text means the path is acceptable and leaves `error` clear for the size
    // check.
    error = StagedPathFault(RelativeUtf8(entry.path(), staging));
    return error.empty() && AddStagedFile(entry, total, error);
  });
  if (!walked) return false;
  if (total.files != 0) return true;
  error = "The update archive is empty.";
  return false;
}

bool RequiredFilesAreStaged(const fs::path& staging, const std::vector<std::string>& required_files,
                            std::string& error) {
  for (const std::string& required : required_files) {
    std::string normalized;
    if (!CheckRelativePath(required, normalized, nullptr)) {
      error = "The updater requires an invalid file: " + required + ".";
      return false;
    }
    const fs::path file = staging / normalized;
    // Containment resolves links in the parent folders, while the plain-file test refuses a link
    // in the last component; both are needed.
    if (!IsInsideFolder(file, staging) || !IsPlainFile(file)) {
      error = "The update is missing " + normalized + ".";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ValidateStagingFolder(const fs::path& staging, const std::vector<std::string>& required_files,
                           std::string& error) {
  error.clear();
  // Stops at the first failure, so `error` names one cause. The existence check goes first because
  // a missing folder would otherwise be reported as unreadable.
  return StagingFolderExists(staging, error) && StagedEntriesAreSafe(staging, error) &&
         RequiredFilesAreStaged(staging, required_files, error);
}

std::vector<std::string> ListStagingFiles(const fs::path& staging, std::string& error) {
  error.clear();
  std::vector<std::string> files;
  const bool walked = WalkStaging(staging, error, [&](const fs::directory_entry& entry, const fs::file_status& status) {
    if (status.type() != fs::file_type::regular) return true;
    std::string normalized;
    if (!CheckRelativePath(RelativeUtf8(entry.path(), staging), normalized, nullptr) || IsProtectedPath(normalized) ||
        IsUpdaterOwnName(normalized)) {
      error = "The update staging folder contains an unsafe path.";
      return false;
    }
    files.push_back(std::move(normalized));
    return true;
  });
  // Files gathered before a failure are dropped, so a caller never gets a partial list.
  if (!walked) return {};
  // Directory order is unspecified; sorting makes the list the same for the same files.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qlx::update
