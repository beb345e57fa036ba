/*
 * Drops damaged records from shader and pipeline storage files and keeps those whose checksum
 * matches. A file is read whole into memory, scanned into a list of intact byte ranges, rebuilt
 * from its header and those ranges, and then swapped in for the old one. Files with nothing to
 * drop are not written. One that fails on the way is left out of the results and the next is
 * tried.
 */
#include "diagnostics/shader_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include <xxhash.h>

#include "qlx/file_read.h"
#include "qlx/file_replace.h"
#include "rex/logging.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;

constexpr size_t kShaderHeaderSize = 8;
// Eight checksum bytes, then the four-byte count of data words; the data follows.
constexpr size_t kShaderRecordHeaderSize = 12;
constexpr size_t kPipelineHeaderSize = 12;
// Eight checksum bytes plus the 64-byte description they cover.
constexpr size_t kPipelineRecordSize = 72;
constexpr size_t kPipelineDescriptionSize = 64;
// Covers the four bytes that HasMagic compares without looking at the length.
constexpr size_t kShortestStorageFile = 8;
constexpr uint32_t kRecordFlagBit = 0x80000000u;

// Builds the value from little-endian bytes, so neither the host's byte order nor alignment
// matters: 10 02 00 00 gives 0x210. The caller must make sure that four bytes exist at `at`.
uint32_t LoadU32(std::span<const uint8_t> bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
  return value;
}

uint64_t LoadU64(std::span<const uint8_t> bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
  return value;
}

// Five elements because a four-letter literal brings its terminating null, which is not compared.
bool HasMagic(std::span<const uint8_t> bytes, const char (&magic)[5]) {
  return std::memcmp(bytes.data(), magic, 4) == 0;
}

bool ChecksumMatches(std::span<const uint8_t> bytes, size_t checksum_at, size_t data_at, size_t data_size) {
  return XXH3_64bits(bytes.data() + data_at, data_size) == LoadU64(bytes, checksum_at);
}

// Records vary in length, so each is found through the count in the one before it. The loop relies
// on 12 header bytes being readable at `offset`: the size test ensures that for the first record,
// the test at the end of the loop for later ones.
void ScanShaderRecords(std::span<const uint8_t> bytes, StorageScan& scan) {
  const uint64_t size = bytes.size();
  if (size < kShaderHeaderSize + kShaderRecordHeaderSize) {
    scan.kind = StorageKind::kNone;
    return;
  }
  uint64_t offset = kShaderHeaderSize;
  for (;;) {
    // 64-bit: a count near 2^31 words would overflow a 32-bit end.
    const uint64_t words = LoadU32(bytes, offset + 8) & ~kRecordFlagBit;
    // A count word of 0x80000010 loses its top bit and leaves 16 words, or 64 data bytes, so a
    // record at 8 ends at 84.
    const uint64_t end = offset + kShaderRecordHeaderSize + 4 * words;
    // The count reaches past the end of the file, so nothing tells where another record would
    // start: all the rest counts as one dropped record.
    if (end > size) {
      ++scan.dropped;
      return;
    }
    if (ChecksumMatches(bytes, offset, offset + kShaderRecordHeaderSize, 4 * words)) {
      scan.kept.push_back({offset, end - offset});
    } else {
      // The count still leads on to the next record, so damage confined to the data costs this
      // record alone.
      ++scan.dropped;
    }
    if (end + kShaderRecordHeaderSize > size) return;
    offset = end;
  }
}

void ScanPipelineRecords(std::span<const uint8_t> bytes, StorageScan& scan) {
  const size_t size = bytes.size();
  if (size < kPipelineHeaderSize) {
    scan.kind = StorageKind::kNone;
    return;
  }
  // Records of fixed size need no count: after a damaged one the next still starts 72 bytes on.
  for (size_t offset = kPipelineHeaderSize; offset + kPipelineRecordSize <= size; offset += kPipelineRecordSize) {
    if (ChecksumMatches(bytes, offset, offset + 8, kPipelineDescriptionSize)) {
      scan.kept.push_back({offset, kPipelineRecordSize});
    } else {
      ++scan.dropped;
    }
  }
  // A cut last record is dropped too: 166 bytes are the header, two records (144) and 10 bytes
  // over, which alone cause a rewrite.
  if ((size - kPipelineHeaderSize) % kPipelineRecordSize != 0) ++scan.dropped;
}

struct StorageFile {
  std::vector<uint8_t> bytes;
  mode_t mode = 0644;
};

// Regular files only: a link could make the rewrite land outside the cache folder. Anything
// that cannot be opened or read counts as no file.
std::optional<StorageFile> ReadStorageFile(const fs::path& path) {
  const qlx::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  // Asked of the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  StorageFile file;
  file.mode = info.st_mode & 07777;
  file.bytes.resize(static_cast<size_t>(info.st_size));
  const ssize_t filled = qlx::ReadFull(fd.get(), file.bytes);
  if (filled < 0) return std::nullopt;
  // The file may have shrunk since fstat; without this cut the zeros left in the buffer would be
  // scanned as records.
  file.bytes.resize(static_cast<size_t>(filled));
  return file;
}

// The good records must survive a crash mid-write: write beside the file, then rename over it.
// Empty on success, else the reason.
std::string ReplaceFileContents(const fs::path& path, std::span<const uint8_t> contents, mode_t mode) {
  qlx::ReplaceOptions options;
  options.temporary = RepairTempPath(path);
  options.create_mode = 0600;
  options.mode = mode;
  const std::string_view bytes(reinterpret_cast<const char*>(contents.data()), contents.size());
  const qlx::ReplaceResult result = qlx::ReplaceFileDurably(path, bytes, options);
  return result.replaced() ? std::string() : std::strerror(result.error);
}

// An empty result means that no rewrite took place, whether the file was unreadable, of another
// kind, intact or impossible to replace.
std::optional<ShaderCacheRepairResult> RepairStorageFile(const fs::path& path) {
  const std::optional<StorageFile> file = ReadStorageFile(path);
  if (!file) return std::nullopt;
  const StorageScan scan = ScanStorage(file->bytes);
  if (scan.kind == StorageKind::kNone || scan.dropped == 0) return std::nullopt;
  // With every record damaged this is the bare header, and the file is rewritten as that.
  const std::vector<uint8_t> repaired = BuildRepairedStorage(file->bytes, scan);
  const std::string error = ReplaceFileContents(path, repaired, file->mode);
  if (!error.empty()) {
    REXLOG_WARN("core", "Shader cache {}: could not rewrite ({})", path.filename().string(), error);
    return std::nullopt;
  }
  return ShaderCacheRepairResult{path.filename().string(), scan.dropped, scan.kept.size()};
}

// Looks at the folder's own entry and not through a link, so a linked folder is skipped just like
// a missing one, without a warning.
bool IsRealFolder(const fs::path& folder) {
  std::error_code ec;
  return fs::symlink_status(folder, ec).type() == fs::file_type::directory;
}

void RepairFolder(const fs::path& folder, std::vector<ShaderCacheRepairResult>& results) {
  if (!IsRealFolder(folder)) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const fs::directory_iterator end;
  while (!ec && it != end) {
    const fs::path path = it->path();
    if (IsStorageFileName(path.filename())) {
      try {
        if (auto result = RepairStorageFile(path)) results.push_back(std::move(*result));
      } catch (const std::exception& e) {  // a file too large to hold, for one
        REXLOG_WARN("core", "Shader cache {}: skipped ({})", path.filename().string(), e.what());
      }
    }
    // The repair renames files in the folder being listed, so a rewritten one can turn up again;
    // its second scan finds nothing to drop.
    it.increment(ec);
  }
  // A listing error must not stop the game from starting: the rest of this folder is skipped.
  if (ec) {
    REXLOG_WARN("core", "Shader cache: skipped folder {} ({})", folder.string(), ec.message());
  }
}

}  // namespace

bool IsStorageFileName(const fs::path& name) {
  const std::string extension = name.extension().string();
  return extension == ".xsh" || extension == ".xpso";
}

StorageScan ScanStorage(std::span<const uint8_t> bytes) {
  StorageScan scan;
  if (bytes.size() < kShortestStorageFile) return scan;
  if (HasMagic(bytes, "XESH")) {
    scan.kind = StorageKind::kShader;
    scan.header_size = kShaderHeaderSize;
    ScanShaderRecords(bytes, scan);
  } else if (HasMagic(bytes, "XEPS")) {
    scan.kind = StorageKind::kPipeline;
    scan.header_size = kPipelineHeaderSize;
    ScanPipelineRecords(bytes, scan);
  }
  // A scanner may refuse the file after the header size was set; the reset makes all refusals look
  // alike.
  if (scan.kind == StorageKind::kNone) scan = StorageScan{};
  return scan;
}

// `scan` must come from these same bytes, since its offsets are used as they are. A kNone scan
// gives an empty result, so test the kind before writing it out.
std::vector<uint8_t> BuildRepairedStorage(std::span<const uint8_t> bytes, const StorageScan& scan) {
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(scan.header_size));
  for (const StorageRecordSpan& record : scan.kept) {
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(record.offset);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(record.length));
  }
  return out;
}

// Appends to the whole name: "a.xsh" becomes "a.xsh.repair.tmp", whose extension is ".tmp", so a
// leftover is not taken for a storage file.
fs::path RepairTempPath(const fs::path& file) {
  fs::path temp = file;
  temp += ".repair.tmp";
  return temp;
}

std::vector<ShaderCacheRepairResult> RepairShaderCache(const fs::path& cache_root) {
  std::vector<ShaderCacheRepairResult> results;
  for (const char* name : {"shareable", "local"}) {
    RepairFolder(cache_root / "shaders" / name, results);
  }
  return results;
}

}  // namespace cvn
