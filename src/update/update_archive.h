// Unpacking a verified update package (a ZIP archive) into the staging folder, entry by entry
// under the path rules and the limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "qlx/update/update_config.h"

namespace qlx::update {

// Inclusive limits: a value equal to the limit passes.
struct ArchiveLimits {
  std::uint64_t max_unpacked_bytes = 0x40000000;
  std::uint64_t max_entries = 4096;
  std::uint64_t max_archive_bytes = static_cast<std::uint64_t>(kMaxArchiveBytes);  // what the check offers
};

// Unpacks archive bytes held in memory: the download passes the very bytes whose digest it
// checked, so nothing is read back from the disk between the check and the unpacking.
// `programs` (normalised relative paths) are staged executable whatever modes the archive
// stores, every other file without execute bits: a package made by a tool that keeps no Unix
// modes must still install programs that run.
bool ExtractUpdateArchiveBytes(std::span<const std::uint8_t> archive, const std::filesystem::path& staging,
                               const ArchiveLimits& limits, const std::vector<std::string>& programs,
                               std::string& error);

// The archive file read whole into memory, then ExtractUpdateArchiveBytes.
bool ExtractUpdateArchive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                          const ArchiveLimits& limits, const std::vector<std::string>& programs,
                          std::string& error);

}  // namespace qlx::update
