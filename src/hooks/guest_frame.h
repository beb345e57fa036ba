// A hook's guest stack frame, built the way guest code builds one before it calls guest
// routines: r1 lowered by the frame size with the old r1 stored big-endian at the new r1 (back
// chain). r1 and LR are put back however the hook ends, a guest exception included.
#pragma once

#include <cstdint>

#include "rex/ppc.h"

namespace cvn::hooks {

class GuestFrame {
 public:
  GuestFrame(rex::PPCContext& ctx, uint8_t* base, uint32_t size) : ctx_(ctx), r1_(ctx.r1), lr_(ctx.lr) {
    const uint32_t frame = static_cast<uint32_t>(ctx.r1) - size;
    rex::StoreBE32(base, frame, static_cast<uint32_t>(ctx.r1));
    ctx.r1 = frame;
  }
  ~GuestFrame() {
    ctx_.r1 = r1_;
    ctx_.lr = lr_;
  }
  GuestFrame(const GuestFrame&) = delete;
  GuestFrame& operator=(const GuestFrame&) = delete;

 private:
  rex::PPCContext& ctx_;
  uint64_t r1_;
  uint64_t lr_;
};

// A guest routine a hook calls, and the link value it sets first.
struct GuestRoutine {
  rex::PPCFunc* function;
  uint32_t link;
};

inline void CallGuest(rex::PPCContext& ctx, uint8_t* base, const GuestRoutine& routine) {
  ctx.lr = routine.link;
  routine.function(ctx, base);
}

}  // namespace cvn::hooks
