// libFuzzer target: ZIP central directory, entry reading and the overlay, over one buffer; and
// the reader as the update package uses it (ZIP64 taken, entries unpacked from held bytes).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_hd_text/read_back_oracle.h"
#include "hd_text/zip_archive.h"

namespace {

// The same buffer is read twice, under two sets of rules. First it is unpacked as a package, with
// ZIP64 allowed and limits on entry count and size. Then it is taken as a stored archive: its
// entries are read, up to two are replaced, and the overlay built from that must read back. A
// buffer refused at any stage just ends that stage, while a broken promise traps.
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
  std::vector<std::string> replaced_names;
  std::vector<bool> read_when_stored;
  for (const auto& entry : directory->entries) {
    const bool small = entry.uncompressed_size <= (1u << 24);  // keep each run fast
    const auto contents = small ? cvn::zip::ReadEntry(reader, entry) : std::nullopt;
    if (contents && contents->size() != entry.uncompressed_size) __builtin_trap();
    // One flag per entry, in directory order, since the read-back check looks them up by index.
    // Entries over 16 MiB count as unread, so they are not required to read later unless replaced.
    read_when_stored.push_back(contents.has_value());
    if (replacements.size() < 2) {
      // Three bytes whatever the old size, so entries usually change length.
      replacements.push_back({entry.name, {1, 2, 3}});
      replaced_names.push_back(entry.name);
    }
  }
  const auto overlay = cvn::zip::BuildOverlay(*directory, replacements);
  if (!overlay) return 0;
  if (!cvn::fuzz::ServedReadsBack(archive, *directory, read_when_stored, replaced_names, *overlay)) __builtin_trap();
  return 0;
}
