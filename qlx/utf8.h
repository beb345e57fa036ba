// UTF-8 decoding and encoding, the one decoder of the toolkit and the programs. Header-only, so
// the update client's readers and the ZIP reader, which build without the rest of the toolkit,
// share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlx {

inline constexpr char32_t kUtf8Replacement = 0xFFFD;

// What counts as a character.
enum class Utf8Form {
  // Unicode's well-formed UTF-8: no overlong form, no encoded surrogate, nothing above U+10FFFF.
  kStrict,
  // The byte framing alone: a lead byte (C0 to F7) and as many continuation bytes as it
  // announces. For readers whose consumers only need well-framed text (the release feed).
  kLax,
};

// Decodes one character at `pos`. On an ill-formed sequence returns U+FFFD and advances over its
// maximal valid prefix (at least one byte), as Unicode recommends.
inline char32_t DecodeUtf8(std::string_view s, std::size_t& pos, bool& ok, Utf8Form form = Utf8Form::kStrict) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const bool strict = form == Utf8Form::kStrict;
  const unsigned char b0 = byte(pos);
  ok = true;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= (strict ? 0xC2 : 0xC0) && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (strict && b0 == 0xE0) lo = 0xA0;  // overlong
    if (strict && b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= (strict ? 0xF4 : 0xF7)) {
    need = 3;
    cp = b0 & 0x07;
    if (strict && b0 == 0xF0) lo = 0x90;  // overlong
    if (strict && b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    ++pos;
    ok = false;
    return kUtf8Replacement;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    const unsigned char lower = k == 0 ? lo : 0x80;
    const unsigned char upper = k == 0 ? hi : 0xBF;
    if (i >= s.size() || byte(i) < lower || byte(i) > upper) {
      pos = i;
      ok = false;
      return kUtf8Replacement;
    }
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  pos = i;
  return cp;
}

inline bool IsValidUtf8(std::string_view text, Utf8Form form = Utf8Form::kStrict) {
  bool ok = true;
  for (std::size_t pos = 0; pos < text.size();) {
    DecodeUtf8(text, pos, ok, form);
    if (!ok) return false;
  }
  return true;
}

// The length of the longest start of `text` that is whole, well-formed characters and at most
// `limit` bytes long: a text cut there never ends inside a character.
inline std::size_t Utf8PrefixLength(std::string_view text, std::size_t limit) {
  std::size_t kept = 0;
  bool ok = true;
  for (std::size_t pos = 0; pos < text.size();) {
    DecodeUtf8(text, pos, ok);
    if (!ok || pos > limit) break;
    kept = pos;
  }
  return kept;
}

inline void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace qlx
