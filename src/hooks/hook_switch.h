// Hook switches: boolean settings flags, one byte each, that a switchable hook reads at every
// call. Off means the hook calls the generated function it replaces and does nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rex/cvar.h"

namespace cvn::hooks {

struct HookSwitchSpec {
  const char* name;
  const char* help;
  bool default_on;
};

// The byte a switch text stores: 1 for exactly "1", "yes" or "true", otherwise 0. Only 0 and 1
// are ever stored, so "on when set" and "on when 1" agree.
uint8_t HookSwitchByte(std::string_view text);

// One switch, registered at construction (static initialisation) for the object's lifetime.
class HookSwitch {
 public:
  explicit HookSwitch(const HookSwitchSpec& spec);
  HookSwitch(const HookSwitch&) = delete;
  HookSwitch& operator=(const HookSwitch&) = delete;

  // Read without a lock or ordering: a change takes effect at some next call.
  bool on() const { return byte() == 1; }
  uint8_t byte() const { return byte_.load(std::memory_order_relaxed); }
  const HookSwitchSpec& spec() const { return spec_; }
  // Empty when the registry refused the flag; the byte then keeps its default.
  const std::string& registered_name() const { return registrar_.name(); }

 private:
  static rex::cvar::FlagEntry Entry(const HookSwitchSpec& spec, std::atomic<uint8_t>* byte);

  const HookSwitchSpec& spec_;
  std::atomic<uint8_t> byte_;
  static_assert(sizeof(std::atomic<uint8_t>) == 1, "a switch is one byte");
  rex::cvar::FlagRegistrar registrar_;
};

// The switches shared by both games' hook sets, in registration order within each group.
inline constexpr HookSwitchSpec kLockfreeRefcountSwitch{
    "cvn_lockfree_refcount",
    "Update engine reference counts without the recompiler's global interrupt lock", true};
inline constexpr HookSwitchSpec kNativeEngineHelpersSwitch{
    "cvn_native_engine_helpers", "Run small engine matrix compare, mask and index helpers natively",
    true};
inline constexpr HookSwitchSpec kNativeMemmoveSwitch{
    "cvn_native_memmove",
    "Run the game's memmove as the host memmove where both ranges are flat guest memory", true};

inline constexpr HookSwitchSpec kD3dHookSwitches[] = {
    {"cvn_skip_redundant_vertex_declaration",
     "Drop a vertex declaration set that repeats the current one", true},
    {"cvn_skip_redundant_vertex_shader", "Drop a vertex shader set that repeats the current one", true},
    {"cvn_skip_redundant_pixel_shader", "Drop a pixel shader set that repeats the current one", true},
    {"cvn_skip_redundant_stream_source",
     "Drop a stream source set that repeats the current buffer, offset and stride", true},
    {"cvn_skip_redundant_render_state",
     "Drop the dirty marking of a render state set that leaves the state as it was", true},
    {"cvn_skip_redundant_texture_state",
     "Drop the dirty marking of a texture or sampler state set that leaves the fetch constant as it "
     "was",
     true},
    {"cvn_skip_redundant_shader_constants",
     "Mark only the shader constant blocks whose values a constant set actually changes", false},
    {"cvn_native_register_upload",
     "Copy dirty registers and shader constants into the command buffer natively", true},
};

// The memory hooks' switch, registered by the same code in every game program with hooks.
struct MemoryHookSwitches {
  HookSwitch native_memmove{kNativeMemmoveSwitch};
};

// The Direct3D hooks' switches, in the order of kD3dHookSwitches.
struct D3dHookSwitches {
  HookSwitch skip_redundant_vertex_declaration{kD3dHookSwitches[0]};
  HookSwitch skip_redundant_vertex_shader{kD3dHookSwitches[1]};
  HookSwitch skip_redundant_pixel_shader{kD3dHookSwitches[2]};
  HookSwitch skip_redundant_stream_source{kD3dHookSwitches[3]};
  HookSwitch skip_redundant_render_state{kD3dHookSwitches[4]};
  HookSwitch skip_redundant_texture_state{kD3dHookSwitches[5]};
  HookSwitch skip_redundant_shader_constants{kD3dHookSwitches[6]};
  HookSwitch native_register_upload{kD3dHookSwitches[7]};
};

}  // namespace cvn::hooks
