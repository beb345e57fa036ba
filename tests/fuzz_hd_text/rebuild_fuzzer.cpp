// libFuzzer target: the whole font archive rebuild over one buffer taken as the archive. Entries
// declaring more than 1 MiB are skipped so that each run stays short.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hd_text/hd_text_rebuild.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  const auto reader = cvn::zip::MemoryRangeReader(archive);
  const auto directory = cvn::zip::ReadCentralDirectory(reader, size);
  if (!directory) return 0;
  for (const auto& entry : directory->entries) {
    if (entry.uncompressed_size > (1u << 20)) return 0;
  }
  const auto result = cvn::hd_text::RebuildAtlases(reader, size, "ui/fonts/fonts_360_HD.xmlb", 2);
  if (result.overlay.has_value() == result.error.empty()) {
    if (!result.overlay) return 0;
  } else {
    __builtin_trap();  // an overlay exactly when there is no error
  }
  std::vector<std::uint8_t> served(data, data + result.overlay->base);
  served.resize(served.size() + result.overlay->size());
  if (result.overlay->Read(0, std::span<std::uint8_t>(served).subspan(result.overlay->base)) != result.overlay->size()) {
    __builtin_trap();
  }
  const auto again = cvn::zip::ReadCentralDirectory(cvn::zip::MemoryRangeReader(served), served.size());
  if (!again || !cvn::zip::SameEntriesServed(*directory, *again, result.overlay->replaced)) __builtin_trap();
  return 0;
}
