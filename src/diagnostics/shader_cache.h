// Repair of the GPU plugin's shader and pipeline storage files before the runtime reads them:
// records whose XXH3 checksum does not match their data are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

// One rewritten file.
struct ShaderCacheRepairResult {
  std::string file;  // name without folder
  uint64_t dropped = 0;
  uint64_t kept = 0;
};

// Scans "shaders/shareable" then "shaders/local" below `cache_root` and rewrites every storage
// file that held damaged records; empty when nothing needed repair. Never throws for a folder
// that cannot be listed or a file that cannot be read or rewritten.
std::vector<ShaderCacheRepairResult> RepairShaderCache(const std::filesystem::path& cache_root);

// ---- Pure pieces ----------------------------------------------------------------------------

enum class StorageKind { kNone, kShader, kPipeline };

struct StorageRecordSpan {
  size_t offset = 0;
  size_t length = 0;
};

struct StorageScan {
  StorageKind kind = StorageKind::kNone;  // kNone: not a storage file the repair handles
  size_t header_size = 0;
  std::vector<StorageRecordSpan> kept;  // file order
  uint64_t dropped = 0;
};

// ".xsh" or ".xpso", compared exactly.
bool IsStorageFileName(const std::filesystem::path& name);
// Decides the layout by the magic and checks every record.
StorageScan ScanStorage(std::span<const uint8_t> bytes);
// The header followed by the kept records.
std::vector<uint8_t> BuildRepairedStorage(std::span<const uint8_t> bytes, const StorageScan& scan);
// Name of the temporary file a rewrite goes through; never a storage file name.
std::filesystem::path RepairTempPath(const std::filesystem::path& file);

}  // namespace cvn
