#include "update/update_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include "qlx/ascii.h"
#include "qlx/file_io.h"
#include "qlx/update/staging.h"
#include "qlx/zip/zip_reader.h"

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

// The package is a plain ZIP archive or a ZIP64 one; no entry may declare more than all
// entries together may unpack to.
qlx::zip::ReaderLimits ReaderLimitsFor(const ArchiveLimits& limits) {
  return {.zip64 = true, .max_entries = limits.max_entries, .max_entry_bytes = limits.max_unpacked_bytes};
}

// What an entry is, by its name and its data: a folder attribute (DOS 0x10, or a Unix folder
// mode) on an entry with data is a tool's mistake, since a folder holds no bytes, and decides
// only for an empty entry whose name ends without a slash.
enum class EntryKind { kFile, kFolder, kFolderWithData };
EntryKind KindOfEntry(const qlx::zip::CentralEntry& entry) {
  const bool named_folder = !entry.name.empty() && entry.name.back() == '/';
  const bool has_data = entry.uncompressed_size != 0;
  if (named_folder) return has_data ? EntryKind::kFolderWithData : EntryKind::kFolder;
  const bool marked_folder = (entry.external_attributes & 0x10) != 0 || (entry.external_attributes >> 28) == 0x4;
  return marked_folder && !has_data ? EntryKind::kFolder : EntryKind::kFile;
}

bool IsSymbolicLink(const qlx::zip::CentralEntry& entry) { return (entry.external_attributes >> 28) == 0xA; }

std::string DirectoryError(qlx::zip::DirectoryReadError error) {
  switch (error) {
    case qlx::zip::DirectoryReadError::kTooManyEntries: return "The update archive holds too many files.";
    case qlx::zip::DirectoryReadError::kBadDirectory: return "The update archive is damaged.";
    default: return "The downloaded update is not a valid ZIP archive.";
  }
}

std::string EntryError(qlx::zip::EntryReadError error) {
  switch (error) {
    case qlx::zip::EntryReadError::kEncrypted:
    case qlx::zip::EntryReadError::kUnsupportedMethod: return "The update archive uses an unsupported entry.";
    default: return "The update archive is damaged.";
  }
}

// By name, not by the archive's modes: many tools store none, and a program installed without
// its execute bits leaves an installation that cannot start, nor run its next update.
mode_t FileMode(const std::string& path, const std::vector<std::string>& programs) {
  return InstalledFileMode(std::find(programs.begin(), programs.end(), path) != programs.end());
}

// 0 when the file is written whole with its mode, else the error number of the step that failed
// (a full disk shows here, at the write or at the close).
int WriteTarget(const fs::path& target, std::span<const std::uint8_t> contents, mode_t mode) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int failure = 0;
  errno = 0;
  if (!qlx::WriteAll(fd, contents.data(), contents.size())) failure = errno != 0 ? errno : EIO;
  if (failure == 0 && ::fchmod(fd, mode) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

struct ArchiveProgress {
  explicit ArchiveProgress(const std::vector<std::string>& program_files) : programs(program_files) {}
  const std::vector<std::string>& programs;
  std::set<std::string> seen;  // lower-cased paths, files and folders
  std::uint64_t total = 0;     // bytes unpacked so far
  std::vector<std::uint8_t> scratch;
};

bool MakeStagingFolder(const fs::path& staging, std::string& error) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec || !fs::is_directory(staging, ec)) {
    error = "Cannot create the update staging folder.";
    return false;
  }
  return true;
}

bool FitsTheArchiveLimit(std::uint64_t size, const ArchiveLimits& limits, std::string& error) {
  if (size <= limits.max_archive_bytes) return true;
  error = "The downloaded update is too large.";
  return false;
}

// The whole file, read once into memory that nothing fills beforehand.
bool ReadArchiveFile(const fs::path& archive, const ArchiveLimits& limits, std::unique_ptr<std::uint8_t[]>& bytes,
                     std::size_t& size, std::string& error) {
  error = "Cannot read the downloaded update.";
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok && !FitsTheArchiveLimit(static_cast<std::uint64_t>(info.st_size), limits, error)) ok = false;
  if (ok) {
    size = static_cast<std::size_t>(info.st_size);
    bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::size_t got = 0;
    while (ok && got < size) {
      const ssize_t n = ::read(fd, bytes.get() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (ok) error.clear();
  return ok;
}

// One entry through the path rules and limits, then written below the staging folder.
bool StageEntry(std::span<const std::uint8_t> zip, const qlx::zip::CentralEntry& entry, const fs::path& staging,
                const ArchiveLimits& limits, ArchiveProgress& progress, std::string& error) {
  if (entry.name.empty()) {
    error = "The update archive holds an entry without a name.";
    return false;
  }
  std::string path;
  std::string reason;
  if (!CheckRelativePath(entry.name, path, &reason)) {
    error = "The update archive contains an unsafe path (" + reason + ").";
    return false;
  }
  if (IsProtectedPath(path)) {
    error = "The update archive contains a protected path: " + path + ".";
    return false;
  }
  if (!progress.seen.insert(qlx::LowerAscii(path)).second) {
    error = "The update archive contains the same path twice: " + path + ".";
    return false;
  }
  switch (KindOfEntry(entry)) {
    case EntryKind::kFolder:
      return true;  // folders come as the parents of files
    case EntryKind::kFolderWithData:
      error = "The update archive contains a folder entry that holds data: " + entry.name + ".";
      return false;
    case EntryKind::kFile:
      break;
  }
  if (!qlx::zip::IsSupportedEntry(entry)) {
    error = EntryError(qlx::zip::EntryReadError::kUnsupportedMethod);
    return false;
  }
  if (IsSymbolicLink(entry)) {
    error = "The update archive contains a symbolic link: " + path + ".";
    return false;
  }
  if (entry.uncompressed_size > limits.max_unpacked_bytes ||
      entry.uncompressed_size > limits.max_unpacked_bytes - progress.total) {
    error = "The update archive is too large when unpacked.";
    return false;
  }
  std::span<const std::uint8_t> contents;
  if (const auto failure = qlx::zip::UnpackEntry(zip, entry, ReaderLimitsFor(limits), progress.scratch, contents);
      failure != qlx::zip::EntryReadError::kNone) {
    error = EntryError(failure);
    return false;
  }
  const fs::path target = staging / fs::path(path);
  if (!IsInsideFolder(target, staging)) {
    error = "The update archive contains a path outside the staging folder.";
    return false;
  }
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    error = "Cannot create the update staging folder.";
    return false;
  }
  if (const int failure = WriteTarget(target, contents, FileMode(path, progress.programs)); failure != 0) {
    error = "Cannot write the update file " + path + " (" + std::strerror(failure) + ").";
    return false;
  }
  progress.total += entry.uncompressed_size;
  return true;
}

}  // namespace

bool ExtractUpdateArchiveBytes(std::span<const std::uint8_t> zip, const fs::path& staging, const ArchiveLimits& limits,
                               const std::vector<std::string>& programs, std::string& error) {
  error.clear();
  if (!MakeStagingFolder(staging, error) || !FitsTheArchiveLimit(zip.size(), limits, error)) return false;
  qlx::zip::DirectoryReadResult read =
      qlx::zip::ReadCentralDirectoryDetailed(qlx::zip::MemoryRangeReader(zip), zip.size(), ReaderLimitsFor(limits));
  if (!read.directory) {
    error = DirectoryError(read.error);
    return false;
  }
  ArchiveProgress progress(programs);
  for (const qlx::zip::CentralEntry& entry : read.directory->entries) {
    if (!StageEntry(zip, entry, staging, limits, progress, error)) return false;
  }
  return true;
}

bool ExtractUpdateArchive(const fs::path& archive, const fs::path& staging, const ArchiveLimits& limits,
                          const std::vector<std::string>& programs, std::string& error) {
  error.clear();
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  return MakeStagingFolder(staging, error) && ReadArchiveFile(archive, limits, bytes, size, error) &&
         ExtractUpdateArchiveBytes(std::span<const std::uint8_t>(bytes.get(), size), staging, limits, programs, error);
}

}  // namespace qlx::update
