// The build record of a program's generated code: the image values of its game edition, its
// guest function table and its own game. Each program defines GetRecompiledImage once (its
// edition's hooks, from the image the generated code brings, or the bundle launcher's empty
// record).
#pragma once

#include <cstdint>
#include <optional>

#include "core/game_table.h"
#include "rex/runtime.h"

namespace cvn {

struct RecompiledImage {
  rex::PPCImageInfo image;
  uint8_t has_generated_code = 0;
  std::optional<GameId> own_game;
  // The generated bodies of the hooked guest functions, {guest address, __imp__ body}, ended by
  // {0, 0}: what runs when no hook is registered. Null: none.
  const rex::PPCFuncMapping* generated_bodies = nullptr;
};

// A function-local static of the program, set once and never changed.
const RecompiledImage& GetRecompiledImage();

// A game program's record, made once from the image and the generated bodies its edition's
// generated code brings: what the edition's GetRecompiledImage returns.
template <const rex::PPCImageInfo& kImage, GameId kGame, const rex::PPCFuncMapping* kGeneratedBodies>
const RecompiledImage& EditionRecord() {
  static const RecompiledImage record{kImage, 1, kGame, kGeneratedBodies};
  return record;
}

// The guest function the kit stand-in runs as the game's frame, once per frame, where the real
// kit would run the game from its entry point; none in a program without generated code.
std::optional<uint32_t> StandInGuestEntry();

}  // namespace cvn
