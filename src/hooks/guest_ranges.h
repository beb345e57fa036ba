// Guest ranges as host memory. The host view of guest memory is contiguous only between the
// address rule's boundaries: a range that crosses 0xE0000000 goes on 4 KiB further up in the
// host view, and one that runs past 0xFFFFFFFF goes on at guest 0, as guest code stepping its
// address through 32 bits sees it. Every block access of a guest range goes through these
// pieces, so no block runs into the gap page or past the end of the view.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "rex/ppc.h"

namespace cvn::hooks {

// Bytes from `address` up to the next boundary: 0xE0000000 or the top of guest memory.
constexpr uint64_t HostContiguousBytes(uint32_t address) {
  return address < rex::kGuestUpperRegionStart ? uint64_t{rex::kGuestUpperRegionStart} - address
                                               : (uint64_t{1} << 32) - address;
}

// True when [address, address + length) is one piece of host memory.
constexpr bool IsOneHostPiece(uint32_t address, uint32_t length) { return length <= HostContiguousBytes(address); }

// Calls piece(offset, bytes) for the pieces in which two guest ranges of the same length,
// starting at `a` and `b`, lie in host memory together, in guest order; a piece that returns
// false ends the walk. Returns false when a piece did.
template <typename Piece>
inline bool ForEachHostPiece(uint32_t a, uint32_t b, uint32_t length, Piece&& piece) {
  uint32_t offset = 0;
  while (offset < length) {
    const uint32_t bytes = uint32_t(std::min<uint64_t>(
        {uint64_t{length - offset}, HostContiguousBytes(a + offset), HostContiguousBytes(b + offset)}));
    if (!piece(offset, bytes)) return false;
    offset += bytes;
  }
  return true;
}

// Each helper takes one block when the ranges are one piece each, the common case, which the
// compiler folds into an inline move or compare for a length it knows.
inline bool SameGuestBytes(const uint8_t* base, uint32_t a, uint32_t b, uint32_t length) {
  if (IsOneHostPiece(a, length) && IsOneHostPiece(b, length)) {
    return std::memcmp(rex::GuestToHost(base, a), rex::GuestToHost(base, b), length) == 0;
  }
  return ForEachHostPiece(a, b, length, [&](uint32_t offset, uint32_t bytes) {
    return std::memcmp(rex::GuestToHost(base, a + offset), rex::GuestToHost(base, b + offset), bytes) == 0;
  });
}

// Overlap-safe within each piece.
inline void CopyGuestBytes(uint8_t* base, uint32_t destination, uint32_t source, uint32_t length) {
  if (IsOneHostPiece(destination, length) && IsOneHostPiece(source, length)) {
    std::memmove(rex::GuestToHost(base, destination), rex::GuestToHost(base, source), length);
    return;
  }
  ForEachHostPiece(destination, source, length, [&](uint32_t offset, uint32_t bytes) {
    std::memmove(rex::GuestToHost(base, destination + offset), rex::GuestToHost(base, source + offset), bytes);
    return true;
  });
}

// Between a guest range and host bytes of our own.
inline void ReadGuestBytes(const uint8_t* base, uint32_t address, uint8_t* to, uint32_t length) {
  if (IsOneHostPiece(address, length)) {
    std::memcpy(to, rex::GuestToHost(base, address), length);
    return;
  }
  ForEachHostPiece(address, address, length, [&](uint32_t offset, uint32_t bytes) {
    std::memcpy(to + offset, rex::GuestToHost(base, address + offset), bytes);
    return true;
  });
}
inline void WriteGuestBytes(uint8_t* base, uint32_t address, const void* from, uint32_t length) {
  if (IsOneHostPiece(address, length)) {
    std::memcpy(rex::GuestToHost(base, address), from, length);
    return;
  }
  ForEachHostPiece(address, address, length, [&](uint32_t offset, uint32_t bytes) {
    std::memcpy(rex::GuestToHost(base, address + offset), static_cast<const uint8_t*>(from) + offset, bytes);
    return true;
  });
}
inline bool GuestBytesEqual(const uint8_t* base, uint32_t address, const uint8_t* bytes_of_ours, uint32_t length) {
  if (IsOneHostPiece(address, length)) return std::memcmp(bytes_of_ours, rex::GuestToHost(base, address), length) == 0;
  return ForEachHostPiece(address, address, length, [&](uint32_t offset, uint32_t bytes) {
    return std::memcmp(bytes_of_ours + offset, rex::GuestToHost(base, address + offset), bytes) == 0;
  });
}

}  // namespace cvn::hooks
