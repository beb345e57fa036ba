// What the fuzz targets and the test of their found inputs hold a built overlay to: the served
// archive reads back through the reader the game uses, every entry that read in the stored
// archive reading there too, and every replaced one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hd_text/zip_archive.h"

namespace cvn::fuzz {

// The stored archive's bytes below the overlay's base, then the overlay's tail.
inline std::vector<std::uint8_t> ServedBytes(std::span<const std::uint8_t> stored, const zip::Overlay& overlay) {
  std::vector<std::uint8_t> served(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(overlay.base));
  served.resize(served.size() + overlay.size());
  if (overlay.Read(0, std::span<std::uint8_t>(served).subspan(overlay.base)) != overlay.size()) served.clear();
  return served;
}

// `replaced`: the names the replacements gave. Entries that did not read in the stored archive
// (or that the caller left unread) need not read in the served one.
inline bool ServedReadsBack(std::span<const std::uint8_t> stored, const zip::CentralDirectory& directory,
                            const std::vector<bool>& read_when_stored, const std::vector<std::string>& replaced,
                            const zip::Overlay& overlay) {
  std::vector<bool> must_read = read_when_stored;
  must_read.resize(directory.entries.size(), false);
  for (const std::string& name : replaced) {
    if (const zip::CentralEntry* entry = zip::FindEntry(directory.entries, name)) {
      must_read[static_cast<std::size_t>(entry - directory.entries.data())] = true;
    }
  }
  const std::vector<std::uint8_t> served = ServedBytes(stored, overlay);
  const zip::ReadBack read_back = zip::ReadBackServed(directory, zip::MemoryRangeReader(served), served.size(),
                                                      overlay.base, overlay.replaced,
                                                      [&](std::size_t i) { return must_read[i]; });
  return read_back.error == zip::ReadBackError::kNone;
}

}  // namespace cvn::fuzz
