/*
 * Collects the code addresses of a call stack into the caller's buffer, through libunwind where a
 * module's table is registered and by frame pointers elsewhere. The work has two halves:
 * PrepareUnwindTables lists the loaded modules under a mutex and registers their tables, and
 * WalkStack later reads that list without a lock, so it can run in a signal handler. They meet in
 * `segments`, where a slot counts once its `ready` flag is set. Prepare before the first walk and
 * again after modules come or go, since the frame-pointer walk stops at code that is not listed.
 */
#include "diagnostics/signal_unwind.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <link.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace cvn::unwind {
namespace {

// DWARF pointer encodings of the header fields.
constexpr uint8_t kEncodingOmit = 0xFF;
constexpr uint8_t kTableEncoding = 0x3B;  // data-relative, signed 32-bit: what libunwind searches
constexpr size_t kHeaderFixed = 4;
// Two signed 32-bit values: a function's start and the place of its frame description.
constexpr size_t kTableEntrySize = 8;
// Bytes of the header compared in a handler to tell the registered module from a later one.
constexpr size_t kHeaderFingerprint = 12;

// Slots are never reused: a handler may read a slot while the preparation withdraws it.
constexpr size_t kMaxSegments = 1024;
// A frame-pointer chain longer than this (bytes between two frames) is not a chain.
constexpr uint64_t kMaxFrameSpan = 16 * 1024 * 1024;

// One executable segment of a loaded module. A handler may read the plain fields only after seeing
// `ready` at 1, so they are filled before that and left alone afterwards. `info` stays linked
// inside libunwind while registered and must not move.
struct Segment {
  std::atomic<int> ready{0};  // 1 while registered and not withdrawn
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t header = 0;  // 0: the module has no table libunwind can use
  uint8_t fingerprint[kHeaderFingerprint] = {};
  bool registered = false;
  unw_dyn_info_t info{};
};

Segment segments[kMaxSegments];
std::atomic<size_t> segment_count{0};
std::mutex prepare_mutex;  // preparations only; handlers never take it
std::atomic<uint64_t> page_size{4096};  // sysconf is no call for a handler

// Size in bytes of a value in `encoding` (its low four bits); 0 for those the header never uses.
size_t EncodedSize(uint8_t encoding) {
  // The mask removes the bits that say what the value is relative to: 0x1B becomes 0x0B, four
  // bytes. Variable-length forms fall through to 0, and the parser then refuses the header.
  switch (encoding & 0x0F) {
    case 0x00: return 8;  // absolute pointer
    case 0x02:
    case 0x0A: return 2;
    case 0x03:
    case 0x0B: return 4;
    case 0x04:
    case 0x0C: return 8;
    default: return 0;
  }
}

uint64_t ReadUnsigned(const uint8_t* at, size_t size) {
  uint64_t value = 0;
  std::memcpy(&value, at, size);  // x86-64: little-endian like the section
  return value;
}

// Reads `size` bytes at `address` without faulting: false when they are not readable.
bool SafeRead(uint64_t address, void* out, size_t size) {
  // The kernel does the copying, so a bad address comes back as an error or a short count instead
  // of a signal.
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(size);
}

// mincore fails for an unmapped page and wants an aligned address: with 4096-byte pages 0x12345 is
// asked as 0x12000. Whether the page is in memory does not matter, so `resident` is ignored.
bool PageMapped(uint64_t address) {
  const uint64_t page = page_size.load(std::memory_order_relaxed);
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(address & ~(page - 1)), 1, &resident) == 0;
}

struct SeenModules {
  size_t count = 0;
  uint64_t headers[kMaxSegments];
  uint64_t starts[kMaxSegments];
};

// Withdrawn slots do not match, so a module loaded again at its old address gets a new slot.
bool AlreadyKnown(uint64_t start, uint64_t header) {
  const size_t count = segment_count.load();
  for (size_t i = 0; i < count; ++i) {
    if (segments[i].ready.load() == 1 && segments[i].start == start && segments[i].header == header) return true;
  }
  return false;
}

void AddSegment(uint64_t start, uint64_t end, uint64_t header, const std::optional<EhFrameTable>& table) {
  const size_t index = segment_count.load();
  if (index >= kMaxSegments) return;
  Segment& s = segments[index];
  s.start = start;
  s.end = end;
  // A module without a usable table still gets its slot, so that frame-pointer walks accept its
  // code.
  s.header = table ? header : 0;
  if (table) {
    // Stays inside the header: one that parsed has at least 4 fixed bytes, a 2-byte count and one
    // 8-byte entry, 14 in all.
    std::memcpy(s.fingerprint, reinterpret_cast<const void*>(header), kHeaderFingerprint);
    s.info = unw_dyn_info_t{};
    s.info.start_ip = start;
    s.info.end_ip = end;
    s.info.format = UNW_INFO_FORMAT_REMOTE_TABLE;
    s.info.u.rti.segbase = header;
    s.info.u.rti.table_data = table->table;
    // Counted in words, not bytes: 100 entries are 800 bytes, or 100 words of 8.
    s.info.u.rti.table_len = table->entries * kTableEntrySize / sizeof(unw_word_t);
    _U_dyn_register(&s.info);
    s.registered = true;
  }
  // The flag and then the count go last, so a handler that sees either finds the slot complete.
  s.ready.store(1, std::memory_order_release);
  segment_count.store(index + 1, std::memory_order_release);
}

int NoteModule(dl_phdr_info* info, size_t, void* data) {
  auto* seen = static_cast<SeenModules*>(data);
  uint64_t header = 0;
  size_t header_size = 0;
  // A pass of its own, because the table's header may be listed after the code segments that need
  // it.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type == PT_GNU_EH_FRAME) {
      header = info->dlpi_addr + p.p_vaddr;
      header_size = p.p_memsz;
    }
  }
  const std::optional<EhFrameTable> table =
      header != 0 ? ParseEhFrameHeader(reinterpret_cast<const uint8_t*>(header), header_size) : std::nullopt;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD || (p.p_flags & PF_X) == 0) continue;
    const uint64_t start = info->dlpi_addr + p.p_vaddr;
    // Must equal what AddSegment stores; otherwise AlreadyKnown would miss the slot and each
    // preparation would use up another one.
    const uint64_t used_header = table ? header : 0;
    if (seen->count < kMaxSegments) {
      seen->headers[seen->count] = used_header;
      seen->starts[seen->count] = start;
      ++seen->count;
    }
    if (!AlreadyKnown(start, used_header)) AddSegment(start, start + p.p_memsz, header, table);
  }
  return 0;
}

void WithdrawUnloaded(const SeenModules& seen) {
  const size_t count = segment_count.load();
  for (size_t i = 0; i < count; ++i) {
    Segment& s = segments[i];
    if (s.ready.load() != 1) continue;
    bool present = false;
    for (size_t j = 0; j < seen.count && !present; ++j) present = seen.starts[j] == s.start && seen.headers[j] == s.header;
    if (present) continue;
    // Cleared before libunwind lets the table go, so that new lookups already pass the slot by.
    // The addresses stay in place for a handler that is still reading them.
    s.ready.store(0, std::memory_order_release);
    if (s.registered) _U_dyn_cancel(&s.info);
    s.registered = false;
  }
}

// `end` is exclusive. The pointer stays valid because slots are static, but the segment may be
// withdrawn after the return.
const Segment* SegmentOf(uint64_t ip) {
  const size_t count = segment_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    const Segment& s = segments[i];
    if (s.ready.load(std::memory_order_acquire) == 1 && ip >= s.start && ip < s.end) return &s;
  }
  return nullptr;
}

// Returns whether room is left, not whether the address was stored: with capacity 2 the second
// push stores its address and returns false.
bool Push(const FrameSink& sink, uint64_t ip) {
  const size_t at = *sink.count;
  if (at >= sink.capacity) return false;
  sink.frames[at] = ip;
  // Keeps the compiler from raising the count before the address is in place, so a handler that
  // interrupts here sees no unfilled entry.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  *sink.count = at + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return at + 1 < sink.capacity;
}

}  // namespace

// Checks the header and finds its search table; the frame pointer field is skipped, not read. With
// encodings 0x1B and 0x03 the table starts at 4 + 4 + 4 = 12, so a 52-byte header has room for (52
// - 12) / 8 = 5 entries and a larger count is refused. Dividing the room avoids the overflow that
// multiplying a damaged count could cause.
std::optional<EhFrameTable> ParseEhFrameHeader(const uint8_t* header, size_t size) {
  if (header == nullptr || size < kHeaderFixed || header[0] != 1) return std::nullopt;
  const uint8_t frame_encoding = header[1];
  const uint8_t count_encoding = header[2];
  if (count_encoding == kEncodingOmit || header[3] != kTableEncoding) return std::nullopt;
  const size_t frame_size = frame_encoding == kEncodingOmit ? 0 : EncodedSize(frame_encoding);
  const size_t count_size = EncodedSize(count_encoding);
  if ((frame_size == 0 && frame_encoding != kEncodingOmit) || count_size == 0) return std::nullopt;
  const size_t table_offset = kHeaderFixed + frame_size + count_size;
  if (table_offset > size) return std::nullopt;
  const uint64_t entries = ReadUnsigned(header + kHeaderFixed + frame_size, count_size);
  if (entries == 0 || entries > (size - table_offset) / kTableEntrySize) return std::nullopt;
  return EhFrameTable{reinterpret_cast<uint64_t>(header + table_offset), entries};
}

// Not for a handler: it takes a mutex, which also guards the static `seen`. Modules are noted
// before the withdrawal, which drops the slots this pass did not see.
void PrepareUnwindTables() {
  std::lock_guard lock(prepare_mutex);
  page_size.store(uint64_t(sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
  static SeenModules seen;  // large: kept off the stack
  seen.count = 0;
  dl_iterate_phdr(&NoteModule, &seen);
  WithdrawUnloaded(seen);
}

// The module may have been unloaded since the preparation and another mapped in its place, so the
// header is probed, copied and compared with the stored bytes before libunwind is let near the
// table.
bool UnwindTableCovers(uint64_t ip) {
  const Segment* s = SegmentOf(ip);
  if (s == nullptr || s->header == 0 || !PageMapped(s->header)) return false;
  uint8_t now[kHeaderFingerprint];
  if (!SafeRead(s->header, now, sizeof(now))) return false;
  return std::memcmp(now, s->fingerprint, sizeof(now)) == 0;
}

bool InKnownCode(uint64_t ip) { return SegmentOf(ip) != nullptr; }

// Stores callers only; the address of the starting frame must already be in the sink. Each frame
// must lie at or above the end of the last pair read, so the chain cannot loop: a frame at 0x1010
// moves the floor to 0x1020. The order of the tests matters, as the subtraction would wrap for a
// frame below the floor.
void WalkFramePointers(uint64_t frame_pointer, uint64_t stack_pointer, const FrameSink& sink) {
  uint64_t frame = frame_pointer;
  uint64_t floor = stack_pointer;
  while (*sink.count < sink.capacity) {
    if (frame == 0 || frame % 8 != 0 || frame < floor || frame - floor > kMaxFrameSpan) return;
    uint64_t saved[2] = {0, 0};  // the caller's frame pointer, the return address
    if (!SafeRead(frame, saved, sizeof(saved))) return;
    if (!InKnownCode(saved[1]) || !Push(sink, saved[1])) return;
    floor = frame + sizeof(saved);
    frame = saved[0];
  }
}

void WalkStack(ucontext_t* interrupted, const FrameSink& sink) {
  if (sink.frames == nullptr || sink.count == nullptr || sink.capacity == 0) return;
  unw_context_t own;
  unw_cursor_t cursor;
  int status = 0;
  if (interrupted != nullptr) {
    // The flag says that the address is the interrupted instruction itself and not a return
    // address, which libunwind would look up one byte earlier.
    status = unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(interrupted), UNW_INIT_SIGNAL_FRAME);
  } else {
    status = unw_getcontext(&own) == 0 ? unw_init_local(&cursor, &own) : -1;
  }
  // Without a cursor the interrupted registers still allow a frame-pointer walk; a walk of the own
  // stack has none to fall back on.
  if (status != 0) {
    if (interrupted == nullptr) return;
    const greg_t* regs = interrupted->uc_mcontext.gregs;
    if (Push(sink, uint64_t(regs[REG_RIP]))) WalkFramePointers(uint64_t(regs[REG_RBP]), uint64_t(regs[REG_RSP]), sink);
    return;
  }
  for (;;) {
    unw_word_t ip = 0;
    unw_word_t sp = 0;
    unw_word_t fp = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) return;
    // Read before the step, because both fallbacks below continue from this frame. A register that
    // cannot be read stays 0, and a zero frame pointer ends the fallback at once.
    unw_get_reg(&cursor, UNW_REG_SP, &sp);
    unw_get_reg(&cursor, UNW_X86_64_RBP, &fp);
    if (!Push(sink, uint64_t(ip))) return;
    // Code whose table is not registered would send libunwind to the loader.
    if (!UnwindTableCovers(uint64_t(ip))) return WalkFramePointers(fp, sp, sink);
    // Also asked before the step, which moves the cursor on to the caller.
    const bool signal_frame = unw_is_signal_frame(&cursor) > 0;
    const int step = unw_step(&cursor);
    if (step == 0) return;  // the outermost frame
    if (step < 0) return WalkFramePointers(fp, sp, sink);
    unw_word_t next_sp = 0;
    // Apart from the jump off the signal stack, a stack that does not grow outwards is damaged.
    if (unw_get_reg(&cursor, UNW_REG_SP, &next_sp) != 0 || (!signal_frame && next_sp <= sp)) return;
  }
}

}  // namespace cvn::unwind
