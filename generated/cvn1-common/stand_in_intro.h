// The first game's intro as the stand-in plays it: the legal screens, the boot script's command,
// the intro's timer until the intro is over, its extra steps and the start menu's "start", and
// later a legal screen, the extra steps and "start" once more. A run without hooks plays the
// host's intro skip itself (`cvn_skip_intro`), from what the skip promises the player rather
// than from the hook that does it. Included by stand_in_frame.h after the edition's
// generated_functions.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "../common/stand_in_work.h"

namespace cvn::generated::frame {

namespace si = cvn::stand_in;

// The intro object (its timer at +36, state byte at +40, flag byte at +48) and the texts the
// intro's steps name, among the game's records.
inline constexpr uint32_t kIntro = si::kRecords + 0x880;
inline constexpr uint32_t kBootText = si::kRecords + 0x800;
inline constexpr uint32_t kStartText = si::kRecords + 0x840, kLegalText = si::kRecords + 0x850,
                          kLegalUkText = si::kRecords + 0x860;
inline constexpr std::string_view kIntroScript = "runscript menus/intro_normal";
inline constexpr std::string_view kOpenStartMenu = "openmenu start";
inline constexpr float kIntroLength = 6.1f, kIntroStepTakenOff = 2.3f;

// The start menu and the objects its routines hand each other.
inline constexpr uint32_t kStartMenu = kStartMenuObjects;
inline constexpr uint32_t kSignIn = kStartMenuObjects + 0x100, kProfile = kStartMenuObjects + 0x180,
                          kSession = kStartMenuObjects + 0x1C0;
inline constexpr uint32_t kPlayer = kStartMenuObjects + 0x200, kPad = kStartMenuObjects + 0x300,
                          kControls = kStartMenuObjects + 0x400, kHud = kStartMenuObjects + 0x500;

// What the game's routines answer, which picks the start step's way: the editions take the two
// ways it forks (the slot that signs in, the extra step C, the last steps Y or Z, whether the
// start menu's own "start" still runs). A flag is r3's lowest byte, so refusals carry high bits.
inline void SetUpIntro(uint8_t* base, bool boot_script_first) {
  const bool base_edition = !boot_script_first;
  for (uint32_t i = 0; i < 0x20; ++i) rex::StoreBE8(base, kBootText + i, i < kIntroScript.size() ? kIntroScript[i] : 0);
  si::PutGuestText(base, kStartText, "start");
  si::PutGuestText(base, kLegalText, "legal_360");
  si::PutGuestText(base, kLegalUkText, "legal_360_uk");
  rex::StoreBEFloat(base, kIntro + 36, kIntroLength);
  rex::StoreBEFloat(base, kConstants.timer_step, kIntroStepTakenOff);
  SetRoutineResult(kIntroA.address, kProfile);
  SetRoutineResult(kIntroB.address, base_edition ? 0x101 : 0x100);
  SetRoutineResult(kStartP.address, kSignIn);
  // The slots before this one refuse; the variants sign in with the last slot, or with none.
  const uint32_t refused = si::Variant() == 0 ? (base_edition ? 2 : 1) : si::Variant() % 2 == 1 ? 3 : 4;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    SetRoutineResult(kStartQ.address, slot < refused ? 0x100 * (slot + 1) : 0x100 * (slot + 1) + 1, slot);
  }
  SetRoutineResult(kStartS1.address, kPlayer);
  SetRoutineResult(kStartS2.address, kPad);
  SetRoutineResult(kStartS3.address, kControls);
  SetRoutineResult(kStartS4.address, kHud);
  SetRoutineResult(kStartV4.address, 0xC0DE5104);
  SetRoutineResult(kStartW2.address, 0x201);
  SetRoutineResult(kStartX1.address, 0x5EED0077);
  SetRoutineResult(kStartX3.address, base_edition ? 0x401 : 0x400);
  SetRoutineResult(kStartR1.address, kSession);
  SetRoutineResult(kStartR2.address, base_edition ? 1 : 0x1000);
}

inline bool FlagOf(const rex::PPCContext& ctx) { return (ctx.r3 & 0xFF) != 0; }

// One start-menu routine, with r3 and r4 set where the step names them and every other register
// as the routine before left it; its r3.
inline uint32_t Step(rex::PPCContext& ctx, uint8_t* base, const GuestFunction& routine) {
  routine.host(ctx, base);
  return si::Low32(ctx.r3);
}
inline uint32_t Step(rex::PPCContext& ctx, uint8_t* base, const GuestFunction& routine, uint32_t r3, uint32_t r4) {
  ctx.r3 = r3;
  ctx.r4 = r4;
  return Step(ctx, base, routine);
}

// What the host promises a player who skips the intro, as a run without hooks keeps it: the
// legal screens before the intro are not shown; the intro is cut short at its timer's first step
// (marked cut and ending, its time less the game's own step) unless the boot script came first,
// whose command then opens the start menu instead; each step of the timer while the setting is on
// marks the intro cut, and until the intro is cut each step that finds the clock moved since the
// skip last shortened it shortens it once more; an intro already marked ended before a step is not
// cut by it; once the intro is cut its extra steps come first; and the start menu's first "start"
// after that signs in the first player slot the game accepts.
class IntroSkipAsMeant {
 public:
  bool on() const { return si::RunsUnhooked() && si::SwitchOn("cvn_skip_intro"); }

  void Timer(rex::PPCContext& ctx, uint8_t* base) {
    const bool skip = on();
    const bool ended_before = (rex::LoadBE8(base, kIntro + 40) & 0x40) != 0;
    if (skip) {
      rex::StoreBE8(base, kIntro + 40, rex::LoadBE8(base, kIntro + 40) | 0x10);
      rex::StoreBE8(base, kIntro + 48, rex::LoadBE8(base, kIntro + 48) | 0x40);
      if (!cut_ && ClockMovedSinceTheSkip(base)) {
        const float shortened = rex::LoadBEFloat(base, kIntro + 36) - rex::LoadBEFloat(base, kConstants.timer_step);
        rex::StoreBEFloat(base, kIntro + 36, shortened);
        clock_left_ = rex::LoadBE32(base, kIntro + 36);
      }
    }
    si::CallWith(ctx, base, kIntroTimer.address, {kIntro});
    // Marked so at this step, the intro ends; one already marked ended before it is not cut.
    if (skip && !ended_before && (rex::LoadBE8(base, kIntro + 40) & 0x40) != 0) cut_ = true;
  }

  // r1 as the caller has it.
  void Boot(rex::PPCContext& ctx, uint8_t* base) {
    if (!on() || cut_) return si::CallWith(ctx, base, kBootCommand.address, {0, kBootText});
    cut_ = true;
    const uint64_t r1 = ctx.r1;
    ctx.r1 = si::Low32(r1) - 16;
    si::PutGuestText(base, si::Low32(ctx.r1), std::string(kOpenStartMenu));
    si::CallWith(ctx, base, kBootCommand.address, {0, si::Low32(ctx.r1)});
    ctx.r1 = r1;
  }

  void ExtraSteps(rex::PPCContext& ctx, uint8_t* base) {
    si::ClearArguments(ctx);
    ctx.r3 = kIntro;
    if (cut_ && !started_) {
      const uint32_t profile = Step(ctx, base, kIntroA);
      ctx.r3 = profile;
      Step(ctx, base, kIntroB);
      if (FlagOf(ctx)) {
        ctx.r3 = profile;
        Step(ctx, base, kIntroC);
      }
      ctx.r3 = kIntro;
    }
    kIntroExtraSteps.body(ctx, base);
  }

  // `r` (r3 to r6) as the start menu passes them.
  void Start(rex::PPCContext& ctx, uint8_t* base, const uint64_t (&r)[4]) {
    si::ClearArguments(ctx);
    ctx.r3 = r[0], ctx.r4 = r[1], ctx.r5 = r[2], ctx.r6 = r[3];
    if (DropsScreen(si::Low32(r[1]))) return;
    if (cut_ && !started_ && si::Low32(r[1]) == kStartText) {
      started_ = true;
      const bool signed_in = SignInFirstAcceptedSlot(ctx, base);
      ctx.r3 = r[0], ctx.r4 = r[1], ctx.r5 = r[2], ctx.r6 = r[3];
      if (signed_in) return;
    }
    kStartCommand.body(ctx, base);
  }

 private:
  // A step with the clock where the skip left it takes nothing more off.
  bool ClockMovedSinceTheSkip(const uint8_t* base) const {
    return !clock_left_ || *clock_left_ != rex::LoadBE32(base, kIntro + 36);
  }

  bool DropsScreen(uint32_t text) const { return !cut_ && (text == kLegalText || text == kLegalUkText); }

  // The start menu's "start" for the first slot its test accepts; false when none is.
  static bool SignInFirstAcceptedSlot(rex::PPCContext& ctx, uint8_t* base) {
    const uint32_t sign_in = Step(ctx, base, kStartP);
    uint32_t slot = 0;
    while (Step(ctx, base, kStartQ, sign_in, slot), !FlagOf(ctx)) {
      if (++slot == 4) return false;
    }
    const uint32_t player = Step(ctx, base, kStartS1), pad = Step(ctx, base, kStartS2),
                   controls = Step(ctx, base, kStartS3), hud = Step(ctx, base, kStartS4);
    Step(ctx, base, kStartT1, player, 1);
    Step(ctx, base, kStartT2, pad, 0);
    Step(ctx, base, kStartT3, pad, 1);
    Step(ctx, base, kStartT4, controls, 0);
    Step(ctx, base, kStartT5, controls, 0);
    Step(ctx, base, kStartV1, Step(ctx, base, kIntroA), slot);
    Step(ctx, base, kStartV2, player, slot);
    Step(ctx, base, kStartV3, player, slot);
    rex::StoreBE32(base, hud + kConstants.v4_result_offset, Step(ctx, base, kStartV4, player, 0));
    Step(ctx, base, kStartW1, controls, slot);
    Step(ctx, base, kStartW2, controls, slot);
    if (FlagOf(ctx)) {
      const uint32_t taken = Step(ctx, base, kStartX1, controls, slot);
      Step(ctx, base, kStartX2, hud, taken);
      Step(ctx, base, kStartX3, controls, slot);
      Step(ctx, base, FlagOf(ctx) ? kStartY : kStartZ, hud, 0x20);
    }
    Step(ctx, base, kStartR2, Step(ctx, base, kStartR1), kConstants.r2_argument);
    return FlagOf(ctx);
  }

  bool cut_ = false, started_ = false;
  std::optional<uint32_t> clock_left_;  // the clock's bits as the skip last left them
};

// A screen or menu the start step opens by name; r3 to r6 what the start menu passes.
inline void OpenByName(rex::PPCContext& ctx, uint8_t* base, IntroSkipAsMeant& skip, uint32_t text) {
  const uint64_t r[4] = {kStartMenu, text, 0x5E55104, 4};
  if (skip.on()) {
    skip.Start(ctx, base, r);
  } else {
    si::CallWith(ctx, base, kStartCommand.address, {r[0], r[1], r[2], r[3]});
  }
  // What the caller finds in its registers afterwards.
  const uint64_t after[4] = {ctx.r3, ctx.r4, ctx.r5, ctx.r6};
  for (uint32_t i = 0; i < 4; ++i) rex::StoreBE32(base, kIntroLog + 4 + 4 * i, si::Low32(after[i]));
}

// The intro object still marks the showing before as ended: its timer runs, once more with the
// clock where the step left it, once after the game moved the clock and once more, and then the
// game starts the intro over, its clock put back by the intro's length. A skip that never takes the step off again, or takes it off a clock it left
// itself, leaves another clock.
inline void ReplayEndedIntro(rex::PPCContext& ctx, uint8_t* base, IntroSkipAsMeant& skip) {
  rex::StoreBE8(base, kIntro + 40, rex::LoadBE8(base, kIntro + 40) | 0x40);
  skip.Timer(ctx, base);
  skip.Timer(ctx, base);
  rex::StoreBEFloat(base, kIntro + 36, rex::LoadBEFloat(base, kIntro + 36) - 1.0f / 30.0f);
  skip.Timer(ctx, base);
  skip.Timer(ctx, base);
  rex::StoreBE8(base, kIntro + 40, rex::LoadBE8(base, kIntro + 40) & ~0x40);
  rex::StoreBEFloat(base, kIntro + 36, rex::LoadBEFloat(base, kIntro + 36) + kIntroLength);
}

inline void IntroWork(rex::PPCContext& ctx, uint8_t* base, bool boot_script_first, uint64_t frame) {
  static IntroSkipAsMeant skip;
  const auto boot = [&] {
    skip.Boot(ctx, base);
    // The frame the host builds for the command it passes lies below the caller's r1.
    si::GameDigest().Fold(base, {{si::Low32(ctx.r1) - 16, 16}});
  };
  if (frame == 0) {
    SetUpIntro(base, boot_script_first);
    ReplayEndedIntro(ctx, base, skip);
    OpenByName(ctx, base, skip, kLegalText);
    OpenByName(ctx, base, skip, kLegalUkText);
    if (boot_script_first) boot();
    skip.Timer(ctx, base);
    if (!boot_script_first) boot();
  } else if (frame < 90) {
    // The intro's clock runs down with the frames.
    rex::StoreBEFloat(base, kIntro + 36, rex::LoadBEFloat(base, kIntro + 36) - 1.0f / 30.0f);
    skip.Timer(ctx, base);
  }
  if (frame == 30 || frame == 150) {
    if (skip.on()) {
      skip.ExtraSteps(ctx, base);
    } else {
      si::CallWith(ctx, base, kIntroExtraSteps.address, {kIntro});
    }
  }
  if (frame == 60) rex::StoreBE8(base, kIntro + 48, 0x40);  // the intro asks to end
  if (frame == 90 || frame == 250) OpenByName(ctx, base, skip, kStartText);
  if (frame == 200) OpenByName(ctx, base, skip, kLegalText);
}

}  // namespace cvn::generated::frame
