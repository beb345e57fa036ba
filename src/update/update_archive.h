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

// The whole archive file, refused above the archive limit.
bool ReadUpdateArchive(const std::filesystem::path& archive, const ArchiveLimits& limits,
                       std::vector<std::uint8_t>& bytes, std::string& error);

// Unpacks archive bytes already in memory (the very bytes whose digest was checked).
bool ExtractUpdateArchiveBytes(std::span<const std::uint8_t> archive, const std::filesystem::path& staging,
                               const ArchiveLimits& limits, std::string& error);

// ReadUpdateArchive, then ExtractUpdateArchiveBytes.
bool ExtractUpdateArchive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                          const ArchiveLimits& limits, std::string& error);

}  // namespace qlx::update
