// The identity a console executable (XEX2) declares in its header: execution info and the
// name of the PE image it was built from. Reads only what it is given; never a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace cvn {

struct XexHeaderInfo {
  uint32_t title_id = 0;
  uint32_t media_id = 0;
  uint32_t version = 0;       // as stored, not split into its parts
  uint32_t base_version = 0;  // as stored
  uint8_t disc_number = 0;
  uint8_t disc_count = 0;
  std::string original_name;  // empty when the header has no readable PE name

  bool operator==(const XexHeaderInfo&) const = default;
};

inline constexpr uint32_t kXexPeNameKey = 0x000183FF;
inline constexpr uint32_t kXexExecutionInfoKey = 0x00040006;
// Bytes of the execution info record that are read (of its 24).
inline constexpr std::size_t kXexExecutionInfoReadSize = 20;

// Any prefix of the executable may be given; everything used must lie inside it. None when
// the data is no XEX2 header, its directory runs past the data, or it has no execution info.
std::optional<XexHeaderInfo> ReadXexHeader(std::span<const uint8_t> data);

}  // namespace cvn
