// Every size limit on the way of a rebuilt atlas, from the rebuild to the reader of the served
// archive, follows from the largest enlarged atlas side, so that no step refuses what another
// has accepted.
#pragma once

#include <cstdint>

namespace cvn::hd_text {

// An enlarged side may not exceed this many pixels.
inline constexpr std::uint64_t kMaxAtlasSide = 8192;

// The largest atlas's pixels, 4 bytes each.
inline constexpr std::uint64_t kMaxAtlasPixelBytes = kMaxAtlasSide * kMaxAtlasSide * 4;

// What an atlas's IGB archive holds besides its pixels (its header, directory, objects and the
// padding of its memory blocks): a few KiB in the game's own, so a MiB leaves ample room.
inline constexpr std::uint64_t kAtlasArchiveRoom = 1ull << 20;

// The largest atlas archive, stored or rebuilt: the largest entry of the font archive.
inline constexpr std::uint64_t kMaxAtlasArchiveBytes = kMaxAtlasPixelBytes + kAtlasArchiveRoom;

}  // namespace cvn::hd_text
