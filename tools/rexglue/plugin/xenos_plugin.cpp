// The GPU plugin of the stand-in kit. Drawing itself is done by the window's OpenGL presenter;
// the plugin answers the loader so that a program fails early when it is missing.
#include "rex/gpu_plugin.h"

extern "C" __attribute__((visibility("default"))) const rex::gpu::RexGpuPluginInfo* rexgpu_plugin_query() {
  static const rex::gpu::RexGpuPluginInfo info{rex::gpu::kPluginInterfaceVersion, "rexgpu-xenos", "0.1.0-standin"};
  return &info;
}
