// What the host changes in the game on purpose (the players' names, the menu's online entries),
// as a run without hooks plays it in the host's place, so that its guest state is the one the
// host means the game to have. Written from what the host promises the player, apart from the
// hooks that do it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rex/cvar.h"
#include "rex/memory.h"

namespace cvn::stand_in {

inline constexpr size_t kNameSlotSize = 16;
using NameSlot = std::array<uint8_t, kNameSlotSize>;

// Bytes of `text` from `at` that form one well-formed UTF-8 character, 0 when none does.
inline size_t Utf8CharacterAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return uint8_t(text[i]); };
  const uint8_t first = byte(at);
  if (first < 0x80) return 1;
  size_t size = 0;
  uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (first >= 0xC2 && first <= 0xDF) size = 2;
  else if (first == 0xE0) size = 3, low = 0xA0;
  else if (first == 0xED) size = 3, high = 0x9F;
  else if (first >= 0xE1 && first <= 0xEF) size = 3;
  else if (first == 0xF0) size = 4, low = 0x90;
  else if (first >= 0xF1 && first <= 0xF3) size = 4;
  else if (first == 0xF4) size = 4, high = 0x8F;
  else return 0;
  if (at + size > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < size; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return size;
}

// The name the launcher gave local player `player` (0 to 3), as the game's 16-byte slot: whole
// characters of at most 15 bytes, zeros after. None when the player keeps the game's own name.
inline std::optional<NameSlot> CustomPlayerName(uint32_t player) {
  const std::string value = rex::cvar::GetFlagByName("local_player_" + std::to_string(player + 1) + "_name");
  if (value.empty() || value == "Player " + std::to_string(player + 1)) return std::nullopt;
  size_t kept = 0;
  while (kept < value.size()) {
    const size_t size = Utf8CharacterAt(value, kept);
    if (size == 0 || kept + size > kNameSlotSize - 1) break;
    kept += size;
  }
  NameSlot slot{};
  std::memcpy(slot.data(), value.data(), kept);
  return slot;
}

// The second game's menu texts: its two online entries read as ways out of the game. Each entry
// is matched whole, from up to 14 bytes before the loaded block (an entry the block starts in the
// middle of) to its end; blocks of 0x20001 bytes or more, or that did not move on, stay as loaded.
inline void RenameOnlineMenuEntries(uint8_t* base, uint32_t start, uint32_t end) {
  static constexpr char kLive[] = "\x04\x00\x00\x00\x0AXbox LIVE";     // and a zero byte
  static constexpr char kQuit[] = "\x04\x00\x00\x00\x0AQuit Game";
  static constexpr char kOnline[] = "\x00\x00\x00\x0BPlay Online";
  static constexpr char kExit[] = "\x00\x00\x00\x0B" "Exit Game  ";
  constexpr uint32_t kEntry = 15;
  if (end <= start || end - start > 0x20000) return;
  const uint32_t from = start >= kEntry ? start - (kEntry - 1) : start;
  const auto matches = [&](uint32_t at, const char* entry) {
    for (uint32_t i = 0; i < kEntry; ++i) {
      if (rex::LoadBE8(base, at + i) != uint8_t(entry[i])) return false;
    }
    return true;
  };
  for (const auto& [found, written] : {std::pair{kLive, kQuit}, std::pair{kOnline, kExit}}) {
    for (uint32_t at = from; end - at >= kEntry && at < end;) {
      if (!matches(at, found)) {
        ++at;
        continue;
      }
      for (uint32_t i = 0; i < kEntry; ++i) rex::StoreBE8(base, at + i, uint8_t(written[i]));
      at += kEntry;
    }
  }
}

// The frame rate the player chose as the host reads it: any rate not offered counts as 60, 0 is
// unlimited.
inline int ChosenFrameRate() {
  static constexpr int kOffered[] = {30, 60, 90, 120, 144, 165, 240, 0};
  const std::string text = rex::cvar::GetFlagByName("cvn_frame_rate");
  int rate = 60;
  for (int offered : kOffered) {
    if (text == std::to_string(offered)) rate = offered;
  }
  return rate;
}

// Both games run at 30 frames a second of their own; at that rate the host gives the first game the
// interval of 31 a second, so that its own limiter never holds a frame the vertical blanks let go.
inline constexpr int kNativeFrameRate = 30, kFirstGameNativeIntervalRate = 31;

// The frame interval the first game's options hold once the host has set its frame limiter to the
// player's frame rate (0 leaves the game unlimited).
inline float FrameIntervalAsMeant() {
  const int chosen = ChosenFrameRate();
  const int rate = chosen == kNativeFrameRate ? kFirstGameNativeIntervalRate : chosen;
  return rate >= 1 ? 1.0f / float(rate) : 0.0f;
}

// What the first game's present callback receives once the host has let a rate above the native
// one (or an unlimited one) through: the base build's callback is told 100 (no vertical blank to
// wait for), the gold build's loses its count of vertical blanks (bits 0xF00). At the native rate
// it gets the game's own argument.
enum class UncappedPresent { kCountOf100, kNoVerticalBlankBits };
inline uint64_t PresentArgumentAsMeant(uint64_t argument, UncappedPresent uncapped) {
  const int chosen = ChosenFrameRate();
  if (chosen != 0 && chosen <= kNativeFrameRate) return argument;
  return uncapped == UncappedPresent::kCountOf100 ? 100 : argument & ~uint64_t{0xF00};
}

// The second game's render size: a 1280x720 back buffer widened to the canvas of the chosen
// aspect ratio and, with the upscaler on, drawn smaller by its quality's scale.
struct RenderSize {
  uint32_t width, height;
  bool operator==(const RenderSize&) const = default;
};

inline uint32_t CanvasWidthOfChoice() {
  static constexpr std::pair<std::string_view, uint32_t> kCanvases[] = {
      {"16:9", 1280}, {"16:10", 1152}, {"21:9", 1680}, {"32:9", 2560}, {"4:3", 960}, {"5:4", 896}};
  const std::string choice = rex::cvar::GetFlagByName("cvn_aspect_ratio");
  for (const auto& [key, width] : kCanvases) {
    if (key == choice) return width;
  }
  return 1280;
}

inline double UpscalerScale() {
  if (rex::cvar::GetFlagByName("cvn_upscaler") != "fsr") return 1.0;
  const std::string quality = rex::cvar::GetFlagByName("cvn_upscale_quality");
  return quality == "quality" ? 1.5 : quality == "balanced" ? 1.7 : quality == "performance" ? 2.0 : 1.0;
}

inline uint32_t NearestStep(double value, uint32_t step) {
  return std::max<uint32_t>(step, uint32_t(std::floor(value / step + 0.5)) * step);
}

inline RenderSize DrawnSize() {
  const uint32_t canvas = CanvasWidthOfChoice();
  const double scale = UpscalerScale();
  if (scale == 1.0) return {canvas, 720};
  return {NearestStep(canvas / scale, 16), NearestStep(720 / scale, 8)};
}

// The back buffer the game sets up (only its own 1280x720 changes) and the device's (only when
// the back buffer became other than the canvas, and then only from the canvas size).
inline RenderSize BackBufferAsMeant(RenderSize chosen) {
  return chosen == RenderSize{1280, 720} ? DrawnSize() : chosen;
}
inline RenderSize DeviceBackBufferAsMeant(RenderSize device) {
  const RenderSize drawn = DrawnSize(), canvas{CanvasWidthOfChoice(), 720};
  return drawn != canvas && device == canvas ? drawn : device;
}
inline double DisplayAspectAsMeant(double aspect) {
  const uint32_t canvas = CanvasWidthOfChoice();
  return canvas != 1280 && aspect == double(16.0f / 9.0f) ? canvas / 720.0 : aspect;
}

}  // namespace cvn::stand_in
