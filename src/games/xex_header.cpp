#include "games/xex_header.h"

#include <cstring>
#include <string_view>

namespace cvn {
namespace {

constexpr std::size_t kDirectoryCountOffset = 20;
constexpr std::size_t kDirectoryOffset = 24;
constexpr std::size_t kDirectoryEntrySize = 8;

// Whether `count` bytes starting at `offset` lie inside a span of `size` bytes, without
// overflowing for offsets near the top of the range.
bool Fits(std::size_t size, uint64_t offset, uint64_t count) {
  return offset <= size && count <= size - offset;
}

uint32_t LoadBigEndian32(std::span<const uint8_t> data, std::size_t offset) {
  return static_cast<uint32_t>(data[offset]) << 24 | static_cast<uint32_t>(data[offset + 1]) << 16 |
         static_cast<uint32_t>(data[offset + 2]) << 8 | static_cast<uint32_t>(data[offset + 3]);
}

bool HasMagic(std::span<const uint8_t> data) {
  return data.size() >= kDirectoryOffset && std::memcmp(data.data(), "XEX2", 4) == 0;
}

// The PE name record: a length that counts itself, then the name up to the first zero byte.
// Anything unreadable gives an empty name, never a failure.
std::string ReadPeName(std::span<const uint8_t> data, uint32_t position) {
  if (!Fits(data.size(), position, 4)) return {};
  const uint32_t length = LoadBigEndian32(data, position);
  if (length < 4 || !Fits(data.size(), position, length)) return {};
  const char* first = reinterpret_cast<const char*>(data.data()) + position + 4;
  const std::string_view bytes(first, length - 4);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// Fills the six execution-info values; false when fewer than 20 bytes follow the position.
bool ReadExecutionInfo(std::span<const uint8_t> data, uint32_t position, XexHeaderInfo& info) {
  if (!Fits(data.size(), position, kXexExecutionInfoReadSize)) return false;
  info.media_id = LoadBigEndian32(data, position);
  info.version = LoadBigEndian32(data, position + 4);
  info.base_version = LoadBigEndian32(data, position + 8);
  info.title_id = LoadBigEndian32(data, position + 12);
  info.disc_number = data[position + 18];
  info.disc_count = data[position + 19];
  return true;
}

}  // namespace

std::optional<XexHeaderInfo> ReadXexHeader(std::span<const uint8_t> data) {
  if (!HasMagic(data)) return std::nullopt;
  const uint32_t count = LoadBigEndian32(data, kDirectoryCountOffset);
  if (count == 0) return std::nullopt;

  XexHeaderInfo info;
  bool execution_info_found = false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = kDirectoryOffset + kDirectoryEntrySize * i;
    if (!Fits(data.size(), entry, kDirectoryEntrySize)) return std::nullopt;
    const uint32_t key = LoadBigEndian32(data, entry);
    const uint32_t value = LoadBigEndian32(data, entry + 4);
    if (key == kXexPeNameKey) {
      info.original_name = ReadPeName(data, value);
    } else if (key == kXexExecutionInfoKey) {
      execution_info_found = ReadExecutionInfo(data, value, info) || execution_info_found;
    }
  }
  if (!execution_info_found) return std::nullopt;
  return info;
}

}  // namespace cvn
