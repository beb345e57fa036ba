/*
 * Checks how a plugin's plain name becomes a shared-library file and what comes back when that
 * file loads or does not. The tests hand a name and a folder to the loader and read a result that
 * carries a plugin or an error text. Names with a path in them are refused before a file name is
 * made, and the failure tests look for a telling fragment of the error.
 */
#include "rex/gpu_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(GpuPlugin, FileNameTable) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"rexgpu-xenos", "rexgpu-xenos.so"},
      {"other", "other.so"},
      {"", ""},
      {"..", ""},
      {"../rexgpu-xenos", ""},
      {"sub/rexgpu-xenos", ""},
      {"sub\\rexgpu-xenos", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rex::gpu::PluginFileName(c.name), c.file) << c.name;
}

TEST(GpuPlugin, LoadsTheXenosPluginFromTheBinFolder) {
  rex::gpu::LoadPluginResult result = rex::gpu::LoadPlugin("rexgpu-xenos", CVN_BIN_DIR);
  // An ASSERT, because the lines below go through the plugin pointer and a failed load has to end
  // the test here.
  ASSERT_NE(result.plugin, nullptr) << result.error;
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.plugin->name(), "rexgpu-xenos");
  EXPECT_FALSE(result.plugin->version().empty());
  EXPECT_EQ(result.plugin->path(), fs::path(CVN_BIN_DIR) / "rexgpu-xenos.so");
}

TEST(GpuPlugin, AWrongNameFailsWithTheFileItLookedFor) {
  rex::gpu::LoadPluginResult result = rex::gpu::LoadPlugin("rexgpu-missing", CVN_BIN_DIR);
  EXPECT_EQ(result.plugin, nullptr);
  EXPECT_NE(result.error.find("rexgpu-missing.so"), std::string::npos) << result.error;

  result = rex::gpu::LoadPlugin("../rexgpu-xenos", CVN_BIN_DIR);
  EXPECT_EQ(result.plugin, nullptr);
  EXPECT_NE(result.error, "");
}

TEST(GpuPlugin, AFileThatIsNotAPluginFails) {
  std::string pattern = (fs::temp_directory_path() / "rex_gpu_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
  const fs::path folder = mkdtemp(pattern.data());
  // The unnamed stream is destroyed at the end of this statement, which closes the file before the
  // loader opens it.
  std::ofstream(folder / "broken.so") << "not an ELF file";
  rex::gpu::LoadPluginResult result = rex::gpu::LoadPlugin("broken", folder);
  EXPECT_EQ(result.plugin, nullptr);
  EXPECT_NE(result.error.find("could not be loaded"), std::string::npos) << result.error;
  fs::remove_all(folder);
}

TEST(GpuPlugin, ASharedLibraryWithoutTheEntryFails) {
  const fs::path folder = "/usr/lib/x86_64-linux-gnu";
  if (!fs::exists(folder / "libz.so")) GTEST_SKIP() << "no libz.so to load";
  rex::gpu::LoadPluginResult result = rex::gpu::LoadPlugin("libz", folder);
  EXPECT_EQ(result.plugin, nullptr);
  EXPECT_NE(result.error.find("rexgpu_plugin_query"), std::string::npos) << result.error;
}

}  // namespace
