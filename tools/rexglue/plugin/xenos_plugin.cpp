// The GPU plugin of the stand-in kit. Drawing itself is done by the window's OpenGL presenter;
// the plugin answers the loader so that a program fails early when it is missing, and keeps the
// shader and pipeline storage files of the game below its cache folder, as the real plugin
// does once it has translated the game's first shaders.
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rex/gpu_plugin.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kShaderRecords = 6;
constexpr uint32_t kPipelineRecords = 4;
constexpr uint32_t kStorageVersion = 1;

void PutLE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
void PutLE64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// A translated shader's words: what they are matters to nobody but the plugin.
uint32_t ShaderWord(uint32_t title_id, uint32_t shader, uint32_t word) {
  return uint32_t(XXH3_64bits_withSeed(&word, sizeof(word), (uint64_t(title_id) << 32) | shader));
}

// "XESH", a header word, then per shader: checksum, word count (bit 31 a flag), words.
std::vector<uint8_t> ShaderStorage(uint32_t title_id) {
  std::vector<uint8_t> out = {'X', 'E', 'S', 'H'};
  PutLE32(out, kStorageVersion);
  for (uint32_t shader = 0; shader < kShaderRecords; ++shader) {
    const uint32_t words = 4 + 3 * shader;
    std::vector<uint8_t> data;
    for (uint32_t w = 0; w < words; ++w) PutLE32(data, ShaderWord(title_id, shader, w));
    PutLE64(out, XXH3_64bits(data.data(), data.size()));
    PutLE32(out, words | (shader % 2 == 1 ? 0x80000000u : 0));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// "XEPS", an 8-byte header, then per pipeline: checksum and a 64-byte description.
std::vector<uint8_t> PipelineStorage(uint32_t title_id) {
  std::vector<uint8_t> out = {'X', 'E', 'P', 'S'};
  PutLE32(out, kStorageVersion);
  PutLE32(out, title_id);
  for (uint32_t pipeline = 0; pipeline < kPipelineRecords; ++pipeline) {
    std::vector<uint8_t> description;
    for (uint32_t w = 0; w < 16; ++w) PutLE32(description, ShaderWord(title_id, 0x100 + pipeline, w));
    PutLE64(out, XXH3_64bits(description.data(), description.size()));
    out.insert(out.end(), description.begin(), description.end());
  }
  return out;
}

// A storage file the plugin already has is read back as it is (the next start's repair sees to
// damage); a missing one is written through a temporary file.
bool KeepOrWrite(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  if (fs::exists(file, error)) return true;
  const fs::path temporary = file.string() + ".writing";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) return false;
  }
  fs::rename(temporary, file, error);
  if (error) fs::remove(temporary, error);
  return !error;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const rex::gpu::RexGpuPluginInfo* rexgpu_plugin_query() {
  static const rex::gpu::RexGpuPluginInfo info{rex::gpu::kPluginInterfaceVersion, "rexgpu-xenos", "0.1.0-standin"};
  return &info;
}

extern "C" __attribute__((visibility("default"))) int rexgpu_plugin_store_pipelines(const char* shareable_folder,
                                                                                    uint32_t title_id) {
  if (shareable_folder == nullptr || *shareable_folder == '\0') return 0;
  const fs::path folder = shareable_folder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return 0;
  char name[16];
  std::snprintf(name, sizeof(name), "%08X", title_id);
  const bool shaders = KeepOrWrite(folder / (std::string(name) + ".xsh"), ShaderStorage(title_id));
  const bool pipelines = KeepOrWrite(folder / (std::string(name) + ".rtv.d3d12.xpso"), PipelineStorage(title_id));
  return shaders && pipelines ? 1 : 0;
}
