#include "hooks/cvn1/intro_skip_hooks.h"

#include <bit>
#include <cstring>

#include "hooks/guest_ranges.h"
#include "rex/stack_check.h"
#include "settings/settings.h"

namespace cvn::cvn1 {
namespace {

constexpr uint32_t kTextLimit = 64;
constexpr uint32_t kTimer = 36;
constexpr uint32_t kStateByte = 40;
constexpr uint32_t kFlagByte = 48;
constexpr uint8_t kCutBit = 0x10;
constexpr uint8_t kDoneBit = 0x40;
constexpr const char* kBootCommand = "runscript menus/intro_normal";
constexpr const char* kStartMenuCommand = "openmenu start";
constexpr uint32_t kStartMenuFrame = 16;  // 14 characters rounded down to 8, plus 8

std::atomic<uint32_t> g_state{0};
std::atomic<uint32_t> g_timer_bits{0};

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t State() { return g_state.load(std::memory_order_relaxed); }
void SetState(IntroSkipState state) { g_state.store(uint32_t(state), std::memory_order_relaxed); }
bool Flag(const rex::PPCContext& ctx) { return (ctx.r3 & 0xFF) != 0; }

void Call(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* routine, uint32_t r3, uint32_t r4) {
  ctx.r3 = r3;
  ctx.r4 = r4;
  routine(ctx, base);
}

// Puts r1 back however the generated body ends.
class KeepR1 {
 public:
  explicit KeepR1(rex::PPCContext& ctx) : ctx_(ctx), r1_(ctx.r1) {}
  ~KeepR1() { ctx_.r1 = r1_; }
  KeepR1(const KeepR1&) = delete;
  KeepR1& operator=(const KeepR1&) = delete;

 private:
  rex::PPCContext& ctx_;
  uint64_t r1_;
};

// The start menu's "start" for the first accepted slot; false when no slot is accepted.
bool RunStartSequence(rex::PPCContext& ctx, uint8_t* base, const IntroSkipBuild& build) {
  const StartCommandRoutines& f = build.start;
  f.p(ctx, base);
  const uint32_t c = Low32(ctx.r3);
  uint32_t slot = 0;
  for (;; ++slot) {
    if (slot == 4) return false;
    Call(ctx, base, f.q, c, slot);
    if (Flag(ctx)) break;
  }
  std::array<uint32_t, 4> s{};
  for (size_t i = 0; i < s.size(); ++i) {
    f.s[i](ctx, base);
    s[i] = Low32(ctx.r3);
  }
  const uint32_t e = s[0], f_object = s[1], g = s[2], h = s[3];
  Call(ctx, base, f.t[0], e, 1);
  Call(ctx, base, f.t[1], f_object, 0);
  Call(ctx, base, f.t[2], f_object, 1);
  Call(ctx, base, f.t[3], g, 0);
  Call(ctx, base, f.t[4], g, 0);
  f.u(ctx, base);
  Call(ctx, base, f.v[0], Low32(ctx.r3), slot);
  Call(ctx, base, f.v[1], e, slot);
  Call(ctx, base, f.v[2], e, slot);
  Call(ctx, base, f.v[3], e, 0);
  rex::StoreBE32(base, h + build.v4_result_offset, Low32(ctx.r3));
  Call(ctx, base, f.w[0], g, slot);
  Call(ctx, base, f.w[1], g, slot);
  if (Flag(ctx)) {
    Call(ctx, base, f.x[0], g, slot);
    const uint32_t t = Low32(ctx.r3);
    Call(ctx, base, f.x[1], h, t);
    Call(ctx, base, f.x[2], g, slot);
    Call(ctx, base, Flag(ctx) ? f.y : f.z, h, 0x20);
  }
  f.r[0](ctx, base);
  Call(ctx, base, f.r[1], Low32(ctx.r3), build.r2_argument);
  return true;
}

}  // namespace

IntroSkipState CurrentIntroSkipState() { return IntroSkipState(State()); }
uint32_t RememberedTimerBits() { return g_timer_bits.load(std::memory_order_relaxed); }
#if defined(CVN_TEST_SEAMS)
void ResetIntroSkipForTest() {
  g_state.store(0);
  g_timer_bits.store(0);
}
#endif

bool SkipIntroSetting() { return __atomic_load_n(&cvn::flags::cvn_skip_intro, __ATOMIC_RELAXED); }

bool GuestTextIs(const uint8_t* base, uint32_t address, const char* text) {
  if (address == 0) return false;
  const char* guest = reinterpret_cast<const char*>(rex::GuestToHost(base, address));
  const size_t length = strnlen(text, kTextLimit);
  return strnlen(guest, kTextLimit) == length && std::memcmp(guest, text, length) == 0;
}

void IntroTimerHook(rex::PPCContext& ctx, uint8_t* base, const IntroSkipBuild& build, rex::PPCFunc* generated) {
  const uint32_t intro = Low32(ctx.r3);
  const uint8_t before = rex::LoadBE8(base, intro + kStateByte);
  const bool skip = SkipIntroSetting();
  if (skip) {
    rex::StoreBE8(base, intro + kStateByte, before | kCutBit);
    rex::StoreBE8(base, intro + kFlagByte, rex::LoadBE8(base, intro + kFlagByte) | kDoneBit);
    const uint32_t timer_bits = rex::LoadBE32(base, intro + kTimer);
    if (State() == 0 && timer_bits != RememberedTimerBits()) {
      const float shifted = std::bit_cast<float>(timer_bits) - rex::LoadBEFloat(base, build.timer_step_address);
      rex::StoreBEFloat(base, intro + kTimer, shifted);
      g_timer_bits.store(std::bit_cast<uint32_t>(shifted), std::memory_order_relaxed);
    }
  }
  generated(ctx, base);
  if (State() == 0 && skip && (before & kDoneBit) == 0 && (rex::LoadBE8(base, intro + kStateByte) & kDoneBit) != 0) {
    SetState(IntroSkipState::kIntroCut);
  }
}

void IntroExtraStepsHook(rex::PPCContext& ctx, uint8_t* base, const IntroSkipBuild& build, rex::PPCFunc* generated) {
  if (State() == uint32_t(IntroSkipState::kIntroCut)) {
    const uint64_t r3 = ctx.r3;
    build.extra_a(ctx, base);
    const uint32_t object = Low32(ctx.r3);
    ctx.r3 = object;
    build.extra_b(ctx, base);
    if (Flag(ctx)) {
      ctx.r3 = object;
      build.extra_c(ctx, base);
    }
    ctx.r3 = r3;
  }
  generated(ctx, base);
}

void BootCommandHook(rex::PPCContext& ctx, uint8_t* base, const IntroSkipBuild& build, rex::PPCFunc* generated) {
  (void)build;
  KeepR1 keep(ctx);
  if (State() == 0 && SkipIntroSetting() && GuestTextIs(base, Low32(ctx.r4), kBootCommand)) {
    SetState(IntroSkipState::kIntroCut);
    const uint32_t frame = Low32(ctx.r1) - kStartMenuFrame;
    rex::ppc::stack_bounds_check(ctx, base, frame);
    ctx.r1 = frame;
    hooks::WriteGuestBytes(base, frame, kStartMenuCommand, uint32_t(std::strlen(kStartMenuCommand) + 1));
    ctx.r4 = frame;
  }
  generated(ctx, base);
}

void StartCommandHook(rex::PPCContext& ctx, uint8_t* base, const IntroSkipBuild& build, rex::PPCFunc* generated) {
  const uint32_t state = State();
  const uint32_t text = Low32(ctx.r4);
  if (state == uint32_t(IntroSkipState::kIntroCut) && GuestTextIs(base, text, "start")) {
    SetState(IntroSkipState::kStartHandled);
    const uint64_t r3 = ctx.r3, r4 = ctx.r4, r5 = ctx.r5, r6 = ctx.r6;
    const bool handled = RunStartSequence(ctx, base, build) && Flag(ctx);
    ctx.r3 = r3;
    ctx.r4 = r4;
    ctx.r5 = r5;
    ctx.r6 = r6;
    if (handled) return;
    return generated(ctx, base);
  }
  if (state == 0 && SkipIntroSetting() && (GuestTextIs(base, text, "legal_360") || GuestTextIs(base, text, "legal_360_uk"))) {
    return;
  }
  generated(ctx, base);
}

}  // namespace cvn::cvn1
