/*
 * Each hook copies the arguments it will report out of the guest registers, runs the wrapped call,
 * then takes the status from r3 and decides whether to log. The copying comes first because the
 * call may overwrite the argument registers, and r3 itself changes from argument to status. Atomic
 * counters cap the routine records, while failed content creates and closes are logged without a
 * cap. Both profile-write hooks go through one logging wrapper, whether the guest's routine is
 * called or rebuilt here.
 */
#include "hooks/save_diagnostics.h"

#include <atomic>

#include <fmt/format.h>

#include "rex/kernel.h"
#include "rex/kernel_exports.h"
#include "rex/logging.h"

namespace cvn::hooks {
namespace {

constexpr uint32_t kStatusSuccess = 0;
// Win32 codes: 122 is ERROR_INSUFFICIENT_BUFFER and 997 is ERROR_IO_PENDING.
constexpr uint32_t kStatusInsufficientBuffer = 122;
constexpr uint32_t kStatusPending = 997;
constexpr uint32_t kTitleSettingBits = 0x3F00;
constexpr uint32_t kMaxResultSettings = 32;
constexpr uint32_t kSettingSize = 40;
constexpr uint32_t kRootNameLimit = 32;
constexpr uint32_t kFileNameLimit = 42;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

bool SucceededOrPending(uint32_t status) { return status == kStatusSuccess || status == kStatusPending; }

// True for the first `limit` calls of a counter.
bool Within(std::atomic<uint32_t>& counter, uint32_t limit) {
  // fetch_add returns the count before this call, so a limit of 12 lets through 0 to 11. Relaxed
  // order is enough, since the counter guards no other data.
  return counter.fetch_add(1, std::memory_order_relaxed) < limit;
}

uint32_t WordAt(const uint8_t* base, uint32_t address) { return address != 0 ? rex::LoadBE32(base, address) : 0; }

std::atomic<bool> g_title_settings_logged{false};

void LogTitleSettings(const uint8_t* base, uint32_t user, uint32_t results, uint32_t asked) {
  // A cheap early exit once the record is out. Two threads may both get past it, and the exchange
  // below then lets just one of them log. An empty list returns before the exchange, so a later
  // read that does hold title settings can still be logged.
  if (g_title_settings_logged.load()) return;
  const std::string list = TitleSettingsList(base, results, asked);
  if (list.empty() || g_title_settings_logged.exchange(true)) return;
  REXLOG_IN("core", spdlog::level::info, "(anonymous namespace)::LogTitleSettings",
            "Profile title settings: user={} {}", user, list);
}

}  // namespace

std::string ReadGuestText(const uint8_t* base, uint32_t address, uint32_t limit) {
  if (address == 0) return "<null>";
  std::string text;
  for (uint32_t i = 0; i < limit; ++i) {
    const char c = static_cast<char>(rex::LoadBE8(base, address + i));
    if (c == '\0') break;
    text += c;
  }
  return text;
}

std::string TitleSettingsList(const uint8_t* base, uint32_t results, uint32_t settings_asked) {
  const uint32_t count = rex::LoadBE32(base, results);
  const uint32_t array = rex::LoadBE32(base, results + 4);
  std::string list;
  // The array is walked only when it starts right behind the 8-byte header, as with results 0x1000
  // and array 0x1008, and holds at most 32 entries. Anything else gives an empty list.
  if (count > kMaxResultSettings || array != results + 8) return list;
  for (uint32_t i = 0; i < settings_asked && i < count; ++i) {
    // For i = 2 and an array at 0x1008, the setting starts at 0x1058 and its id is at 0x1068.
    const uint32_t setting = array + kSettingSize * i;
    const uint32_t id = rex::LoadBE32(base, setting + 16);
    // All six bits must be set: an id ending in 3F01 passes, one ending in 0F01 does not.
    if ((id & kTitleSettingBits) != kTitleSettingBits) continue;
    if (!list.empty()) list += ", ";
    list += fmt::format("{:08X}", id);
    if (rex::LoadBE32(base, setting) != 0) {
      list += fmt::format(" {} bytes", rex::LoadBE32(base, setting + 32));
    } else {
      list += " unset";
    }
  }
  return list;
}

void ProfileReadHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call) {
  static std::atomic<uint32_t> failures{0};
  const uint32_t user = Low32(ctx.r4);
  const uint32_t asked = Low32(ctx.r5);
  const uint32_t results = Low32(ctx.r8);
  call(ctx, base);
  const uint32_t status = Low32(ctx.r3);
  if (status == kStatusSuccess) {
    // A pending read is left out, because its results may not be written yet.
    if (results != 0) LogTitleSettings(base, user, results, asked);
  } else if (status != kStatusInsufficientBuffer && status != kStatusPending && Within(failures, 12)) {
    REXLOG_IN("core", spdlog::level::warn, symbol, "Profile settings read failed: user={} settings={} status={}", user,
              asked, status);
  }
}

namespace {

// Kept outside the template, where a static would be separate for each lambda type; this way both
// write hooks share one limit.
std::atomic<uint32_t> g_profile_write_failures{0};

// Reads the first setting's id, runs the write and logs a failure.
template <typename Write>
void LoggedProfileWrite(rex::PPCContext& ctx, uint8_t* base, const char* symbol, Write&& write) {
  const uint32_t user = Low32(ctx.r3);
  const uint32_t count = Low32(ctx.r4);
  const uint32_t settings = Low32(ctx.r5);
  // The id sits at offset 16, as in a read's results. With no settings, 0 is logged instead.
  const uint32_t first = count != 0 && settings != 0 ? rex::LoadBE32(base, settings + 16) : 0;
  write();
  const uint32_t status = Low32(ctx.r3);
  if (!SucceededOrPending(status) && Within(g_profile_write_failures, 12)) {
    REXLOG_IN("core", spdlog::level::warn, symbol,
              "Profile settings write failed: user={} settings={} first={:08X} status={}", user, count, first, status);
  }
}

// Keeps the three arguments in r29 to r31 across the XUID call, which may overwrite r3 to r5.
// Guest code expects those registers preserved, so they are saved before being set and restored at
// the end. The write's status stays in r3 for the logging wrapper.
void RunProfileWriteRoutine(rex::PPCContext& ctx, uint8_t* base, const ProfileWriteRoutine& routine) {
  ctx.r12 = ctx.lr;  // the caller's link, for the save routine
  CallGuest(ctx, base, routine.save_registers);
  const uint64_t caller_sp = ctx.r1;
  const uint32_t frame = Low32(caller_sp) - kProfileWriteFrame;
  // The back chain: the lowest word of a PowerPC frame holds the caller's stack pointer.
  rex::StoreBE32(base, frame, Low32(caller_sp));
  ctx.r1 = frame;
  ctx.r31 = ctx.r3;  // user
  ctx.r30 = ctx.r4;  // number of settings
  ctx.r29 = ctx.r5;  // settings
  // r3 still holds the user, so only the output address needs setting.
  ctx.r4 = frame + kProfileWriteXuidSlot;
  ctx.lr = routine.xuid_link;
  __imp__XamUserGetXUID(ctx, base);
  ctx.r3 = 0;  // this title
  ctx.r4 = ctx.r31;
  ctx.r5 = ctx.r30;
  ctx.r6 = ctx.r29;
  ctx.r7 = 0;  // no overlapped block
  ctx.lr = routine.write_link;
  __imp__XamUserWriteProfileSettings(ctx, base);
  // The save routine ran with the caller's stack pointer, so the restore routine needs the same r1
  // to find the saved values.
  ctx.r1 = caller_sp;
  routine.restore_registers(ctx, base);
}

}  // namespace

void ProfileWriteHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call) {
  LoggedProfileWrite(ctx, base, symbol, [&] { call(ctx, base); });
}

void ProfileWriteRoutineHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol,
                             const ProfileWriteRoutine& routine) {
  LoggedProfileWrite(ctx, base, symbol, [&] { RunProfileWriteRoutine(ctx, base, routine); });
}

void ContentCreateHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call) {
  static std::atomic<uint32_t> calls{0};
  const uint32_t user = Low32(ctx.r3);
  const std::string root = ReadGuestText(base, Low32(ctx.r4), kRootNameLimit);
  const uint32_t data = Low32(ctx.r5);
  const uint32_t device = WordAt(base, data);
  const uint32_t type = data != 0 ? rex::LoadBE32(base, data + 4) : 0;
  const std::string file = data != 0 ? ReadGuestText(base, data + 264, kFileNameLimit) : std::string();
  // Only the low four bits are reported: 0x12 shows as 2.
  const uint32_t flags = Low32(ctx.r6) & 0xF;
  const uint32_t disposition_address = Low32(ctx.r7);
  call(ctx, base);
  const uint32_t status = Low32(ctx.r3);
  // Every call is counted, failures included. After the first 24, successes return here before any
  // text is formatted, and failures go on to be logged.
  const bool early = Within(calls, 24);
  if (!early && SucceededOrPending(status)) return;
  const std::string text =
      fmt::format("user={} root={} device={} type={} file={} flags={} status={} disposition={}", user, root, device,
                  type, file, flags, status, WordAt(base, disposition_address));
  if (SucceededOrPending(status)) {
    REXLOG_IN("core", spdlog::level::info, symbol, "Content create: {}", text);
  } else {
    REXLOG_IN("core", spdlog::level::warn, symbol, "Content create failed: {}", text);
  }
}

void ContentCloseHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call) {
  static std::atomic<uint32_t> calls{0};
  const std::string root = ReadGuestText(base, Low32(ctx.r3), kRootNameLimit);
  call(ctx, base);
  const uint32_t status = Low32(ctx.r3);
  if (!SucceededOrPending(status)) {
    // Failures are tested first and so never use up the 24 records for successful closes.
    REXLOG_IN("core", spdlog::level::warn, symbol, "Content close failed: root={} status={}", root, status);
  } else if (Within(calls, 24)) {
    REXLOG_IN("core", spdlog::level::info, symbol, "Content close: root={} status={}", root, status);
  }
}

void ContentEnumerateHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call) {
  static std::atomic<uint32_t> calls{0};
  const uint32_t user = Low32(ctx.r3);
  const uint32_t device = Low32(ctx.r4);
  const uint32_t type = Low32(ctx.r5);
  const uint32_t handle_address = Low32(ctx.r9);
  call(ctx, base);
  const uint32_t status = Low32(ctx.r3);
  if (!Within(calls, 12)) return;
  // -1 means that no count could be read, which keeps it apart from an enumerator with 0 items.
  int64_t items = -1;
  rex::system::KernelState* kernel = rex::system::kernel_state();
  // The handle is looked up only after plain success, since a pending call may not have stored it
  // yet.
  if (status == kStatusSuccess && handle_address != 0 && kernel != nullptr) {
    rex::system::XObject* object = kernel->object_table()->LookupObject(rex::LoadBE32(base, handle_address), false);
    if (object != nullptr) {
      if (object->type() == rex::system::XObject::kTypeEnumerator) {
        if (const auto* enumerator = dynamic_cast<const rex::system::XEnumerator*>(object)) {
          items = enumerator->item_count();
        }
      }
      // Gives back the reference taken by the lookup, whatever type the object turned out to be.
      object->Release();
    }
  }
  REXLOG_IN("core", spdlog::level::info, symbol, "Content enumerate: user={} device={} type={} status={} items={}",
            user, device, type, status, items);
}

void DeviceSelectorHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call) {
  static std::atomic<uint32_t> calls{0};
  const uint32_t user = Low32(ctx.r3);
  const uint32_t type = Low32(ctx.r4);
  const uint32_t device_address = Low32(ctx.r7);
  call(ctx, base);
  const uint32_t status = Low32(ctx.r3);
  if (!Within(calls, 12)) return;
  // The chosen device is read after the call; while the status is pending, the word may not hold
  // the choice yet.
  REXLOG_IN("core", spdlog::level::info, symbol, "Content device selector: user={} type={} status={} device={}", user,
            type, status, WordAt(base, device_address));
}

}  // namespace cvn::hooks
