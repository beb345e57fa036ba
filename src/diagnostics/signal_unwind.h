// Stack walks inside signal handlers (the crash report and the hitch sampler). libunwind would
// ask the dynamic loader for each frame's unwind table, taking the loader's lock, which the
// interrupted thread may hold. Instead every loaded module's table is registered with libunwind
// beforehand, outside any handler; libunwind consults that list first. A frame outside the
// registered modules (code loaded since, or a damaged stack) is walked by its frame pointers,
// each step read through a system call that fails instead of faulting.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace cvn::unwind {

// The binary search table of a module's ".eh_frame_hdr" section in the one form libunwind
// searches (data-relative signed 32-bit pairs): its address and number of entries.
struct EhFrameTable {
  uint64_t table = 0;
  uint64_t entries = 0;
};
// `header` points at `size` readable bytes of the section.
std::optional<EhFrameTable> ParseEhFrameHeader(const uint8_t* header, size_t size);

// Registers the tables of the modules loaded since the last call and withdraws those of the
// modules unloaded since. Outside signal handlers only; idempotent.
void PrepareUnwindTables();

// Whether `ip` lies in a module whose table is registered and still mapped as registered.
// Safe in a signal handler.
bool UnwindTableCovers(uint64_t ip);
// Whether `ip` lies in the code of a module known at the last preparation. Safe in a handler.
bool InKnownCode(uint64_t ip);

// Where a walk puts its frames. `count` rises frame by frame, so a walk cut short by a fault
// keeps what it found.
struct FrameSink {
  uint64_t* frames = nullptr;
  size_t capacity = 0;
  volatile size_t* count = nullptr;
};

// Walks the stack into `sink`: the interrupted code of a signal when `interrupted` is given
// (its first frame is the interrupted instruction), else the caller's own stack, through the
// signal frame and beyond. Async-signal-safe once PrepareUnwindTables has run.
void WalkStack(ucontext_t* interrupted, const FrameSink& sink);

// The frame-pointer walk alone, from a frame whose saved frame pointer is at `frame_pointer`
// and whose stack pointer is `stack_pointer`; return addresses outside known code end it.
void WalkFramePointers(uint64_t frame_pointer, uint64_t stack_pointer, const FrameSink& sink);

}  // namespace cvn::unwind
