// libFuzzer target: the whole font archive rebuild over one buffer taken as the archive. Entries
// declaring more than 1 MiB are skipped so that each run stays short.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_hd_text/read_back_oracle.h"
#include "hd_text/hd_text_rebuild.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  const auto reader = cvn::zip::MemoryRangeReader(archive);
  const auto directory = cvn::zip::ReadCentralDirectory(reader, size);
  if (!directory) return 0;
  std::vector<bool> read_when_stored;
  for (const auto& entry : directory->entries) {
    if (entry.uncompressed_size > (1u << 20)) return 0;
    read_when_stored.push_back(cvn::zip::ReadEntry(reader, entry).has_value());
  }
  const auto result = cvn::hd_text::RebuildAtlases(reader, size, "ui/fonts/fonts_360_HD.xmlb", 2);
  if (result.overlay.has_value() == result.error.empty()) {
    if (!result.overlay) return 0;
  } else {
    __builtin_trap();  // an overlay exactly when there is no error
  }
  std::vector<std::string> replaced_names;
  for (const auto& atlas : result.atlases) replaced_names.push_back(cvn::hd_text::FontTextureEntryName(atlas.texture));
  if (!cvn::fuzz::ServedReadsBack(archive, *directory, read_when_stored, replaced_names, *result.overlay)) {
    __builtin_trap();
  }
  return 0;
}
