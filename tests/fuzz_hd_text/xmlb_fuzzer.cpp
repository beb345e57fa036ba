// libFuzzer target: XMLB font list and font table readers.
#include <cstddef>
#include <cstdint>

#include "hd_text/hd_text_fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> document(data, size);
  (void)cvn::hd_text::ParseFontList(document);
  (void)cvn::hd_text::ParseFontTable(document);
  // The tree reader from any position, as a caller walking its own records would.
  if (size >= 28) {
    auto cursor = cvn::hd_text::MakeXmlbCursor(document);
    std::uint32_t next = 0;
    const std::uint32_t position = data[24] | (data[25] << 8) | (data[26] << 16) |
                                   (static_cast<std::uint32_t>(data[27]) << 24);
    (void)cvn::hd_text::ReadXmlbNode(cursor, position, 0, next);
  }
  return 0;
}
