// ReplaceIgbImage on a 64 MiB atlas archive against a memcpy of the same bytes into a fresh
// allocation (the copy the rewrite cannot avoid), and ReadEntry's inflate against zlib's
// inflate and CRC-32 called directly into a new buffer (the same work; `unzip -p`, a process
// around the same zlib, is slower). Each time is the median of the repetitions after a first
// run that is not counted. Goals: the rewrite at most 1.5x the fresh copy, ReadEntry at most
// 1.1x zlib called directly and no slower than `unzip -p`.
// Usage: bench_hd_text_formats [MiB] [repetitions]
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

// Descriptions name only the fields they set; g++ 12 warns about the rest.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "bench_rounds.h"
#include "fixtures/igb_builder.h"
#include "fixtures/zip_writer.h"
#include "hd_text/hd_text_igb.h"
#include "hd_text/zip_archive.h"


namespace {

template <typename F>
double BestSeconds(int repetitions, F&& run) {
  return cvn::bench::MedianSecondsAfterWarmUp(repetitions, std::forward<F>(run));
}

// Mostly transparent texels with glyph-like runs: compresses the way font atlases do.
std::vector<std::uint8_t> AtlasLikeBytes(std::size_t n) {
  std::vector<std::uint8_t> out(n, 0);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n;) {
    x = x * 1664525u + 1013904223u;
    const std::size_t run = 64 + (x >> 20) % 512;
    const bool ink = (x >> 8) % 4 == 0;
    for (std::size_t k = 0; k < run && i < n; ++k, ++i) {
      out[i] = ink ? static_cast<std::uint8_t>(0xFF - (k * 7 + (x >> 3)) % 96) : 0;
    }
  }
  return out;
}

bool InflateDirectly(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& out) {
  z_stream s{};
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
  s.next_in = const_cast<Bytef*>(stream.data());
  s.avail_in = static_cast<uInt>(stream.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&s, Z_FINISH);
  inflateEnd(&s);
  return status == Z_STREAM_END && s.total_out == out.size();
}

void BenchIgb(std::size_t mib, int repetitions) {
  // A square RGBA image of about `mib` MiB.
  std::uint32_t side = 1;
  while (std::uint64_t{side} * side * 4 * 4 <= (std::uint64_t{mib} << 20)) side *= 2;
  const auto archive = cvn::fixtures::BuildIgb(cvn::fixtures::MakeAtlasIgbDesc(
                                                   {.width = side, .height = side}))
                           .bytes;
  const auto pixels = cvn::fixtures::IgbPatternPixels(std::uint64_t{side} * side * 4, 3);
  std::vector<std::uint8_t> copy(archive.size());
  std::size_t sink = 0;

  const double replace = BestSeconds(repetitions, [&] {
    const auto out = cvn::hd_text::ReplaceIgbImage(archive, side, side, pixels);
    sink += out ? out->size() : 0;
  });
  const double memcpy_time = BestSeconds(repetitions, [&] {
    std::memcpy(copy.data(), archive.data(), archive.size());
    sink += copy[copy.size() / 2];
  });
  // The rewrite's output is a new allocation: a copy into fresh pages is its like.
  const double fresh_memcpy = BestSeconds(repetitions, [&] {
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[archive.size()]);
    std::memcpy(fresh.get(), archive.data(), archive.size());
    sink += fresh[archive.size() / 2];
  });
  const double parse = BestSeconds(repetitions, [&] {
    sink += cvn::hd_text::ParseIgbImage(archive) ? 1 : 0;
  });
  fmt::print("ReplaceIgbImage  {:7.1f} MiB archive ({}x{}): {:8.2f} ms\n",
             archive.size() / 1048576.0, side, side, replace * 1e3);
  fmt::print("  of which ParseIgbImage:                    {:8.2f} ms\n", parse * 1e3);
  fmt::print("memcpy           into a warm buffer:         {:8.2f} ms\n", memcpy_time * 1e3);
  fmt::print("memcpy           into a fresh allocation:    {:8.2f} ms\n", fresh_memcpy * 1e3);
  fmt::print("ratio ReplaceIgbImage / memcpy warm: {:.2f}, / memcpy fresh: {:.2f}  (sink {})\n",
             replace / memcpy_time, replace / fresh_memcpy, sink % 10);
  cvn::bench::Judge("ReplaceIgbImage / memcpy into a fresh allocation", replace / fresh_memcpy, 1.5, "x");
  fmt::print("\n");
}

void BenchInflate(std::size_t mib, int repetitions) {
  const auto contents = AtlasLikeBytes(mib << 20);
  const std::string name = "textures/fonts/bench.igb";
  const auto zip = cvn::fixtures::BuildZip({.entries = {{.name = name, .data = contents, .method = 8}}});
  const auto dir = cvn::zip::ReadCentralDirectory(cvn::zip::MemoryRangeReader(zip.bytes), zip.bytes.size());
  if (!dir) {
    cvn::bench::CannotMeasure("ReadEntry", "the bench archive is unreadable");
    return;
  }
  const auto& entry = dir->entries[0];
  const auto stream = cvn::fixtures::RawDeflate(contents);
  std::vector<std::uint8_t> out(contents.size());
  std::size_t sink = 0;

  const double read_entry = BestSeconds(repetitions, [&] {
    const auto bytes = cvn::zip::ReadEntry(cvn::zip::MemoryRangeReader(zip.bytes), entry);
    sink += bytes ? bytes->size() : 0;
  });
  const double direct = BestSeconds(repetitions, [&] { sink += InflateDirectly(stream, out); });
  // ReadEntry also checks the CRC-32 and fills a new buffer of the declared size.
  const double direct_full = BestSeconds(repetitions, [&] {
    std::vector<std::uint8_t> fresh(contents.size());
    sink += InflateDirectly(stream, fresh);
    sink += crc32(0, fresh.data(), static_cast<uInt>(fresh.size())) & 1;
  });
  fmt::print("entry: {} MiB, deflated to {:.1f} MiB\n", mib, stream.size() / 1048576.0);
  fmt::print("ReadEntry (inflate + CRC-32): {:8.2f} ms  {:7.1f} MiB/s\n", read_entry * 1e3,
             mib / read_entry);
  fmt::print("zlib inflate directly:        {:8.2f} ms  {:7.1f} MiB/s\n", direct * 1e3, mib / direct);
  fmt::print("zlib inflate + crc32, new buffer: {:5.2f} ms  {:7.1f} MiB/s\n", direct_full * 1e3,
             mib / direct_full);
  fmt::print("ratio ReadEntry / zlib inflate: {:.2f}, / zlib inflate + crc32 + new buffer: {:.2f}\n",
             read_entry / direct, read_entry / direct_full);
  cvn::bench::Judge("ReadEntry / zlib inflate + crc32 into a new buffer", read_entry / direct_full, 1.1, "x");

  const auto path = std::filesystem::temp_directory_path() / fmt::format("cvn_bench_{}.zip", getpid());
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(zip.bytes.data()), static_cast<std::streamsize>(zip.bytes.size()));
  }
  bool unzipped = true;
  const double unzip = BestSeconds(repetitions, [&] {
    unzipped = cvn::bench::RunProgram({"unzip", "-p", path.string(), name}) && unzipped;
  });
  std::filesystem::remove(path);
  if (!unzipped) {
    cvn::bench::CannotMeasure("ReadEntry / unzip -p", "unzip is not on this machine or failed");
  } else {
    fmt::print("unzip -p (process, to /dev/null): {:8.2f} ms\n", unzip * 1e3);
    fmt::print("ratio ReadEntry / unzip -p: {:.2f}  (sink {})\n", read_entry / unzip, sink % 10);
    cvn::bench::Judge("ReadEntry / unzip -p", read_entry / unzip, 1.0, "x");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
  BenchIgb(mib, repetitions);
  BenchInflate(mib, repetitions);
  return cvn::bench::ExitStatus();
}
