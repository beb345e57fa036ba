#pragma once

// Guest kernel exports that host code calls in place of a guest import: the Xam calls of the
// save and title-exit paths, and the video swap. Each Xam export has the form of a generated
// function: arguments in r3 upward, status in r3 (0 success, 997 pending, 122 buffer too small).

#include <atomic>
#include <cstdint>
#include <functional>

#include "rex/ppc.h"

namespace rex {

// A big-endian value in guest memory, as a typed view of its bytes.
template <typename T>
struct be {
  T raw;
  T get() const { return ByteSwap(raw); }
  void set(T value) { raw = ByteSwap(value); }
};

}  // namespace rex

namespace rex::kernel {

inline constexpr uint32_t kXStatusSuccess = 0;
inline constexpr uint32_t kXStatusInsufficientBuffer = 122;
inline constexpr uint32_t kXStatusPending = 997;
inline constexpr uint32_t kXStatusInvalidParameter = 87;
inline constexpr uint32_t kXStatusNoSuchUser = 1317;
inline constexpr uint32_t kStandInUsers = 4;
inline constexpr uint64_t kStandInXuidBase = 0x0009000000000001ull;

// Asks the runtime to end the title; the stand-in runtime stops its guest loop. Null: none.
void SetTerminateTitleHandler(std::function<void()> handler);
// Times the guest asked to end the title, for tests.
uint64_t TerminateTitleRequests();

}  // namespace rex::kernel

namespace rex::kernel::xboxkrnl {

// A guest pointer argument: the host address (null for guest address 0) and the guest address.
template <typename T>
struct MappedPtr {
  T* host = nullptr;
  uint32_t guest = 0;
};

// The arguments of one swap as the kernel received them.
struct SwapCall {
  MappedPtr<void> buffers[5];
  MappedPtr<be<uint32_t>> words[5];
};

// Presents a guest frame. The stand-in counts the swap and hands it to the swap observer.
void VdSwap_entry(MappedPtr<void> ring_buffer, MappedPtr<void> fetch_constant,
                  MappedPtr<void> reserved2, MappedPtr<void> reserved3, MappedPtr<void> reserved4,
                  MappedPtr<be<uint32_t>> front_buffer, MappedPtr<be<uint32_t>> texture_format,
                  MappedPtr<be<uint32_t>> color_space, MappedPtr<be<uint32_t>> width,
                  MappedPtr<be<uint32_t>> height);

// Called on the swapping thread after each swap. Null: none.
void SetSwapObserver(std::function<void(const SwapCall&)> observer);
uint64_t SwapCount();

}  // namespace rex::kernel::xboxkrnl

// r3 user, r4 device, r5 content type, r6 flags, r7 items wanted, r8 buffer-size address,
// r9 handle address. The stand-in has no content: the enumerator it opens holds no items.
PPC_EXTERN_FUNC(__imp__XamContentCreateEnumerator);
// r3 root name address (0 fails), r4 overlapped address.
PPC_EXTERN_FUNC(__imp__XamContentClose);
// r3 user, r4 content type, r5 flags, r6 bytes requested, r7 device address, r8 overlapped
// address. The stand-in picks device 1 at once; with an overlapped block the call is pending.
PPC_EXTERN_FUNC(__imp__XamShowDeviceSelectorUI);
// No arguments; never fails.
PPC_EXTERN_FUNC(__imp__XamLoaderTerminateTitle);
// r3 user index, r4 address of the 8-byte XUID. The stand-in has users 0 to 3 signed in, each
// with XUID kStandInXuidBase + index; another index fails with 1317 (no such user).
PPC_EXTERN_FUNC(__imp__XamUserGetXUID);
// r3 title id, r4 user index, r5 number of settings, r6 settings address, r7 overlapped address.
// No settings or no address fails with 87, a user the stand-in lacks with 1317; with an
// overlapped block the call is pending.
PPC_EXTERN_FUNC(__imp__XamUserWriteProfileSettings);
// r3 guest event: resets the runtime's event object that backs it (a signal word of 0 at +4).
// The stand-in counts its calls.
PPC_EXTERN_FUNC(__imp__KeResetEvent);
namespace rex::kernel {
uint64_t ResetEventCalls();
}  // namespace rex::kernel
