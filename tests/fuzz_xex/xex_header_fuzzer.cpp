// libFuzzer target for the XEX2 header reader: any bytes must give a result or none, never a
// read outside the data (ASan) or undefined behaviour (UBSan).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "games/xex_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto info = cvn::ReadXexHeader(std::span<const std::uint8_t>(data, size));
  // A name is read from inside the data, so it can never be longer than it.
  if (info && info->original_name.size() > size) std::abort();
  return 0;
}
