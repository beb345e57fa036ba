// The second game's Direct3D state hooks against their reference bodies on the same recorded
// call sequences, one frame's worth each:
// - uploads: per draw, a few plain register runs, one to three ALU constant blocks and one to
//   three fetch constants, into a command buffer with room;
// - filters: declaration, shader, stream, texture and shader-constant sets drawn from small
//   pools, so that about 70 % repeat what is bound (a set repeats when the game rebinds per
//   draw what the previous draw already used);
// - setters: the 96 table-driven setters, 75 % of the sets repeating the row's last value, mixed
//   and then each row on its own;
// - a frame: per draw, the filter and setter sets, then the draw's uploads of what is dirty, so
//   that the filters show in the uploads they spare; and the hooked frame with the filters off.
// Rounds alternate the order after a warm-up round; figures are medians. A setter row's two sides
// take turns pass by pass and each round keeps each side's fastest pass. Goals: at least 3x for
// uploads and the frame, 0.95x for every native setter row with the filters off and on; at
// least 0.90x for every filter (it adds its compare to each set, and saves its upload later);
// the wrapper rows do extra work by design (they compare, then clear dirty bits), so they are
// judged by what they save on the frame. The exit status is 1 when a figure misses its goal.
// Usage: bench_d3d_state_hooks_cvn2 [rounds [family name part]]
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../d3d_state_bench.h"
#include "generated/cvn2/generated_functions.h"
#include "hooks/cvn2/d3d_state_hooks.h"
#include "rex/cvar.h"
#include "rex/memory.h"

namespace {


constexpr uint32_t kDevice = 0x40100000;
constexpr uint32_t kDeviceSize = 12800;
constexpr uint32_t kBuffer = 0x41000000;
constexpr uint32_t kSources = 0x42000000;
constexpr uint32_t kResources = 0x43000000;
constexpr uint32_t kStack = 0x7F000000;

using cvn::bench::Call;
using cvn::bench::Family;
using cvn::bench::Pick;

class Bench {
 public:
  explicit Bench(uint8_t* base) : base_(base) {}

  void Store32(uint32_t address, uint32_t value) { rex::StoreBE32(base_, address, value); }
  void Store16(uint32_t address, uint16_t value) { rex::StoreBE16(base_, address, value); }
  uint32_t Load32(uint32_t address) const { return rex::LoadBE32(base_, address); }

  void Prepare() {
    std::mt19937 random(22);
    for (uint32_t i = 0; i < kDeviceSize; i += 4) Store32(kDevice + i, random());
    for (uint32_t i = 0; i < 0x10000; i += 4) Store32(kSources + i, random());
    for (uint32_t i = 0; i < 0x40000; i += 4) Store32(kResources + i, random());
    Store32(kDevice + 48, kBuffer);
    Store32(kDevice + 52, kBuffer + (16u << 20));
    Store32(kDevice + 56, kBuffer + (16u << 20));
    Store32(kDevice + 10908, 0x1234);  // use stamp
    rex::StoreBE8(base_, kDevice + 10942, 0);
    for (uint32_t s = 0; s < 4; ++s) BuildShader(Shader(s, true), 872, s);
    for (uint32_t s = 0; s < 4; ++s) BuildShader(Shader(s, false), 40, s + 4);
    for (uint32_t d = 0; d < 3; ++d) Store32(Declaration(d) + 48, 1);
    std::memcpy(snapshot_, rex::GuestToHost(base_, kDevice), kDeviceSize);
  }
  void Restore() { std::memcpy(rex::GuestToHost(base_, kDevice), snapshot_, kDeviceSize); }

  static uint32_t Shader(uint32_t i, bool vertex) { return kResources + (vertex ? 0 : 0x8000) + 0x1000 * i; }
  static uint32_t Declaration(uint32_t i) { return kResources + 0x10000 + 0x100 * i; }
  static uint32_t VertexBuffer(uint32_t i) { return kResources + 0x11000 + 0x100 * i; }
  static uint32_t Texture(uint32_t i) { return kResources + 0x12000 + 0x100 * i; }
  static uint32_t ConstantSource(uint32_t i) { return kResources + 0x20000 + 0x1000 * i; }

  // A constant block of two fetch-constant entries (section 2) and two masked words (section 3).
  void BuildShader(uint32_t shader, uint32_t header, uint32_t salt) {
    Store32(shader + header + 20, 0x40);
    const uint32_t block = shader + header + 0x40;
    uint32_t p = block + 20;
    Store16(p + 2, 0);  // empty section 1
    p += 4;
    for (uint32_t k = 0; k < 2; ++k) {
      Store16(p, uint16_t(24 * (2 * k + salt % 2)));
      Store16(p + 2, 6);
      for (uint32_t w = 0; w < 6; ++w) Store32(p + 4 + 4 * w, 0x1000 * salt + w);
      p += 28;
    }
    Store16(p + 2, 0);
    p += 4;
    Store16(p, 24 * 20);
    Store16(p + 2, 4);
    Store32(p + 4, 0xFFFF0000);
    Store32(p + 8, 0x00000001);
    Store32(p + 12, 0xFFFFFFFF);
    Store32(p + 16, 0);
    p += 20;
    Store16(p + 2, 0);
    p += 4;
    Store32(block + 16, p - (block + 20));
  }


 private:
  uint8_t* base_;
  uint8_t snapshot_[kDeviceSize];
};

std::vector<Family> UploadFamilies(std::mt19937& random) {
  Family registers{"upload registers", {}, 3.0}, alu{"upload ALU constants", {}, 3.0},
      fetch{"upload fetch constants", {}, 3.0};
  for (int draw = 0; draw < 500; ++draw) {
    uint64_t plain = 0;
    for (int run = 0; run < 3; ++run) plain |= ((uint64_t{1} << (1 + random() % 6)) - 1) << (random() % 56);
    registers.calls.push_back({sub_829D8C18, __imp__sub_829D8C18, plain, 0x2000 + 64 * (random() % 8), kSources, 0});
    const uint64_t blocks = ((uint64_t{1} << (1 + random() % 3)) - 1) << (61 - random() % 16);
    alu.calls.push_back({sub_829D8FB0, __imp__sub_829D8FB0, blocks, 0x4000, kSources + 0x4000, 0});
    uint64_t fetches = 0;
    for (uint32_t n = 1 + random() % 3; n > 0; --n) fetches |= 0x8000000000000000ull >> (random() % 26);
    fetch.calls.push_back({sub_829D8E58, __imp__sub_829D8E58, fetches, 0, 0, 0});
  }
  return {registers, alu, fetch};
}

// A draw's end as the texture filter meets it: the fetch constants' dirty bits start again from 0.
void ClearTextureMask(rex::PPCContext&, uint8_t* base) { rex::StoreBE64(base, kDevice + 24, 0); }

std::vector<Family> FilterFamilies(std::mt19937& random) {
  using cvn::bench::kFilterRowGoal;
  Family declaration{"filter vertex declaration", {}, kFilterRowGoal},
      shaders{"filter shaders", {}, kFilterRowGoal}, streams{"filter stream source", {}, kFilterRowGoal},
      textures{"filter texture", {}, kFilterRowGoal}, constants{"filter shader constants", {}, kFilterRowGoal};
  uint32_t last_declaration = 0, last_vertex = 0, last_pixel = 0, last_buffer[4] = {}, last_texture[8] = {},
           last_constants = 0;
  for (int draw = 0; draw < 1000; ++draw) {
    declaration.calls.push_back({sub_829C1DB8, __imp__sub_829C1DB8,
                                 Bench::Declaration(Pick(random, last_declaration, 3, 0.7)), 0, 0, 0});
    shaders.calls.push_back(
        {sub_829C1BE8, __imp__sub_829C1BE8, Bench::Shader(Pick(random, last_vertex, 4, 0.7), true), 0, 0, 0});
    shaders.calls.push_back(
        {sub_829C1A28, __imp__sub_829C1A28, Bench::Shader(Pick(random, last_pixel, 4, 0.7), false), 0, 0, 0});
    const uint32_t stream = random() % 4;
    streams.calls.push_back({sub_829BE740, __imp__sub_829BE740, stream,
                             Bench::VertexBuffer(Pick(random, last_buffer[stream], 4, 0.7)), 0, 32});
    const uint32_t sampler = random() % 8;
    textures.calls.push_back({sub_829C6108, __imp__sub_829C6108, sampler,
                              Bench::Texture(Pick(random, last_texture[sampler], 4, 0.6)),
                              0x8000000000000000ull >> (sampler + 32), 0});
    const uint32_t set = Pick(random, last_constants, 3, 0.5);
    constants.calls.push_back({sub_829C16E0, __imp__sub_829C16E0, 16 * set, Bench::ConstantSource(set), 16,
                               0xF000000000000000ull >> (4 * set)});
  }
  return {declaration, shaders, streams, textures, constants};
}

Family SetterFamily(std::mt19937& random) {
  struct Row {
    rex::PPCFunc* native;
    rex::PPCFunc* reference;
    bool texture;
  };
  std::vector<Row> rows;
#define CVN2_BENCH_ROW(row, name) rows.push_back({name, __imp__##name, row >= 108});
  CVN2_D3D_SETTER_FUNCTIONS(CVN2_BENCH_ROW)
#undef CVN2_BENCH_ROW
  std::vector<uint32_t> last(rows.size() * 16, 0);
  // Wrapper and native rows mixed: judged row by row below.
  Family setters{"table-driven setters", {}, 0, "row by row below"};
  for (int i = 0; i < 4000; ++i) {
    const size_t r = random() % rows.size();
    const uint32_t f = random() % 16;
    uint32_t& value = last[r * 16 + (rows[r].texture ? f : 0)];
    if (random() % 4 == 0) value = random() % 4;
    setters.calls.push_back(rows[r].texture ? Call{rows[r].native, rows[r].reference, f, value, 0, 0}
                                            : Call{rows[r].native, rows[r].reference, value, 0, 0, 0});
  }
  return setters;
}

// A draw: the dirty registers, fetch constants and vertex constants go into the command buffer
// and the masks start again from 0, as the game's draw does after its sets.
template <rex::PPCFunc* Registers, rex::PPCFunc* Fetch, rex::PPCFunc* Alu>
void Draw(rex::PPCContext& ctx, uint8_t* base) {
  const uint64_t registers = rex::LoadBE64(base, kDevice + 16);
  const uint64_t fetch = rex::LoadBE64(base, kDevice + 24) << 32;
  const uint64_t alu = rex::LoadBE64(base, kDevice + 0);
  ctx.r3 = kDevice;
  ctx.r4 = registers;
  ctx.r5 = 0x2000;
  ctx.r6 = kDevice + 10420;
  Registers(ctx, base);
  ctx.r3 = kDevice;
  ctx.r4 = fetch;
  Fetch(ctx, base);
  ctx.r3 = kDevice;
  ctx.r4 = alu;
  ctx.r5 = 0x4000;
  ctx.r6 = kDevice + 1920;
  Alu(ctx, base);
  for (uint32_t mask : {0u, 8u, 16u, 24u, 32u}) rex::StoreBE64(base, kDevice + mask, 0);
  // The write pointer starts again so that the buffer never fills.
  rex::StoreBE32(base, kDevice + 48, kBuffer);
}

// A frame: per draw, the sets of the filter and setter sequences, then the draw's uploads.
Family FrameFamily(const std::vector<Family>& filters, const Family& setters) {
  Family frame{"frame: sets and uploads", {}, 3.0};
  size_t next[8] = {};
  const size_t setter_share = setters.calls.size() / 1000;
  for (int draw = 0; draw < 1000; ++draw) {
    for (size_t f = 0; f < filters.size(); ++f) {
      const size_t per_draw = filters[f].calls.size() / 1000;
      for (size_t k = 0; k < per_draw; ++k) frame.calls.push_back(filters[f].calls[next[f]++]);
    }
    for (size_t k = 0; k < setter_share; ++k) frame.calls.push_back(setters.calls[next[7]++]);
    frame.calls.push_back({Draw<sub_829D8C18, sub_829D8E58, sub_829D8FB0>,
                           Draw<__imp__sub_829D8C18, __imp__sub_829D8E58, __imp__sub_829D8FB0>, 0, 0, 0, 0});
  }
  return frame;
}

std::vector<cvn::bench::SetterRowBench> SetterRows() {
  std::vector<cvn::bench::SetterRowBench> rows;
  const auto table = cvn::cvn2::StateSetterRows();
#define CVN2_BENCH_ROW(row, name)                                                                      \
  rows.push_back({fmt::format("{} {}", row, #name), name, __imp__##name, row >= 108,                   \
                  table[row - 32].form == cvn::hooks::SetterForm::kWrapper});
  CVN2_D3D_SETTER_FUNCTIONS(CVN2_BENCH_ROW)
#undef CVN2_BENCH_ROW
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string_view only = argc > 2 ? argv[2] : "";
  std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
  if (!memory) {
    cvn::bench::CannotMeasure("every figure", "no guest memory could be mapped");
    return cvn::bench::ExitStatus();
  }
  rex::cvar::SetFlagByName("cvn_skip_redundant_shader_constants", "true");
  Bench bench(memory->virtual_membase());
  bench.Prepare();
  std::mt19937 random(2026);
  std::vector<Family> families = UploadFamilies(random);
  const std::vector<Family> filters = FilterFamilies(random);
  for (const Family& f : filters) families.push_back(f);
  families.push_back(cvn::bench::TextureAfterDrawFamily(filters[3], ClearTextureMask));
  families.push_back(SetterFamily(random));
  families.push_back(FrameFamily(filters, families.back()));

  const cvn::bench::CallTimer timer{memory->virtual_membase(), {kStack, kDevice}, [&] { bench.Restore(); }};
  return cvn::bench::PrintAll("Corvane 2 (cvn2)", families, SetterRows(), timer, rounds, only);
}
