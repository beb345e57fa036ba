// libFuzzer target: ZIP central directory, entry reading and the overlay, over one buffer; and
// the reader as the update package uses it (ZIP64 taken, entries unpacked from held bytes).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hd_text/zip_archive.h"

namespace {

void UnpackAsThePackageIs(std::span<const std::uint8_t> archive) {
  const qlx::zip::ReaderLimits limits{.zip64 = true, .max_entries = 4096, .max_entry_bytes = 1u << 24};
  const auto directory = qlx::zip::ReadCentralDirectory(qlx::zip::MemoryRangeReader(archive), archive.size(), limits);
  if (!directory) return;
  std::vector<std::uint8_t> scratch;
  for (const auto& entry : directory->entries) {
    std::span<const std::uint8_t> contents;
    if (qlx::zip::UnpackEntry(archive, entry, limits, scratch, contents) == qlx::zip::EntryReadError::kNone &&
        contents.size() != entry.uncompressed_size) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  UnpackAsThePackageIs(archive);
  const auto reader = cvn::zip::MemoryRangeReader(archive);
  const auto directory = cvn::zip::ReadCentralDirectory(reader, size);
  if (!directory) return 0;
  std::vector<cvn::zip::Replacement> replacements;
  for (const auto& entry : directory->entries) {
    if (entry.uncompressed_size > (1u << 24)) continue;  // keep each run fast
    const auto contents = cvn::zip::ReadEntry(reader, entry);
    if (contents && contents->size() != entry.uncompressed_size) __builtin_trap();
    if (replacements.size() < 2) replacements.push_back({entry.name, {1, 2, 3}});
  }
  const auto overlay = cvn::zip::BuildOverlay(*directory, replacements);
  if (!overlay) return 0;
  std::vector<std::uint8_t> served(data, data + overlay->base);
  served.resize(served.size() + overlay->size());
  if (overlay->Read(0, std::span<std::uint8_t>(served).subspan(overlay->base)) != overlay->size()) __builtin_trap();
  const auto again = cvn::zip::ReadCentralDirectory(cvn::zip::MemoryRangeReader(served), served.size());
  if (!again || !cvn::zip::SameEntriesServed(*directory, *again, overlay->replaced)) __builtin_trap();
  return 0;
}
