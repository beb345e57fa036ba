// Extracts a synthetic disc image with a game-like tree (4,061 files in 1.8 GB by
// default: thousands of small files, a few large ones) and copies an extracted tree with
// `cp -r` in the same run, alternating which goes first over the rounds after a warm-up round
// that is not counted, then prints the medians, the ratio of each round and the goal: the
// extraction takes no longer than `cp -r` of the tree it makes.
// Usage: disc_extract_bench [GiB] [scratch folder] [buffered] [rounds, at least 5]
// ("buffered", in a build with the test seams, copies without copy_file_range).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "fixtures/disc_image.h"
#include "qlx/xbox360_disc.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::DiscDir;
using cvn::fixtures::DiscNode;
using cvn::fixtures::DiscPatternFile;

constexpr std::uint64_t kMiB = 1 << 20;

// Four large archives take about 70% of the bytes; the rest is spread over folders of
// small and medium files (thousands of them), as on a game disc.
std::vector<DiscNode> GameLikeTree(std::uint64_t total_bytes) {
  std::vector<DiscNode> root;
  std::uint32_t seed = 1;
  const std::uint64_t large = total_bytes * 7 / 10 / 4;
  for (int i = 0; i < 4; ++i) {
    root.push_back(DiscPatternFile("archive" + std::to_string(i) + ".pak", large, seed++));
  }
  std::uint64_t rest = total_bytes - 4 * large;
  for (int folder = 0; rest > 0; ++folder) {
    std::vector<DiscNode> files;
    for (int i = 0; i < 100 && rest > 0; ++i) {
      // Mostly 1-64 KiB, every tenth file up to 2 MiB.
      const std::uint64_t spread = i % 10 == 0 ? 2 * kMiB : 64 * 1024;
      const std::uint64_t size = std::min<std::uint64_t>(rest, 1024 + (seed * 2654435761u) % spread);
      files.push_back(DiscPatternFile("asset_" + std::to_string(i) + ".bin", size, seed++));
      rest -= size;
    }
    root.push_back(DiscDir("data" + std::to_string(folder), {DiscDir("sub", std::move(files))}));
  }
  return root;
}

std::size_t CountFiles(const std::vector<DiscNode>& nodes) {
  std::size_t n = 0;
  for (const DiscNode& node : nodes) n += node.is_directory ? CountFiles(node.children) : 1;
  return n;
}

// Writes the tree's bytes to disk so both timings start from a settled page cache.
void Settle() { ::sync(); }

}  // namespace

int main(int argc, char** argv) {
  const double gib = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 1.8e9 / (1024.0 * 1024 * 1024);
  const fs::path scratch = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "disc_extract_bench";
  const std::uint64_t bytes = std::uint64_t(gib * 1024 * kMiB);
#ifdef CVN_TEST_SEAMS
  if (argc > 3 && std::string(argv[3]) == "buffered") qlx::testing::ForceBufferedDiscCopy(true);
#endif
  fs::remove_all(scratch);
  fs::create_directories(scratch);

  cvn::fixtures::DiscImageDesc desc;
  desc.partition_base = 0xFD90000;
  desc.root = GameLikeTree(bytes);
  const fs::path image = scratch / "game.iso";
  auto start = std::chrono::steady_clock::now();
  cvn::fixtures::WriteDiscImage(image, desc);
  std::printf("image: %.2f GiB, %zu files, written in %.2f s\n", gib, CountFiles(desc.root), cvn::bench::SecondsSince(start));

  const int rounds = std::max(5, argc > 4 ? std::atoi(argv[4]) : 5);
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> done{0}, total{0};
  // cp -r copies a tree of its own, so it does not depend on this round's extraction.
  const fs::path source = scratch / "source";
  if (const std::string result = qlx::ExtractXbox360Disc({cancel, done, total}, image.string(), source.string());
      !result.empty()) {
    std::fprintf(stderr, "extraction failed: %s\n", result.c_str());
    return 1;
  }
  const std::vector<cvn::bench::Contender> contenders = {
      {"extract",
       [&] {
         const auto start = std::chrono::steady_clock::now();
         const std::string result =
             qlx::ExtractXbox360Disc({cancel, done, total}, image.string(), (scratch / "extracted").string());
         if (!result.empty()) std::fprintf(stderr, "extraction: %s\n", result.c_str());
         return result.empty() ? cvn::bench::SecondsSince(start) : -1.0;
       }},
      {"cp -r",
       [&] {
         const auto start = std::chrono::steady_clock::now();
         return cvn::bench::RunProgram({"cp", "-r", source.string(), (scratch / "copied").string()}) ? cvn::bench::SecondsSince(start) : -1.0;
       }},
  };
  const auto times = cvn::bench::RunRoundsAfterWarmUp(contenders, rounds, [&] {
    fs::remove_all(scratch / "extracted");
    fs::remove_all(scratch / "copied");
    Settle();
  });
  if (times.empty()) return 1;
  std::printf("median of %d rounds: extract %.3f s, cp -r %.3f s\n", rounds, cvn::bench::Median(times[0]),
              cvn::bench::Median(times[1]));
  const double ratio = cvn::bench::PrintRatio("extract/cp -r", times[0], times[1]);
  cvn::bench::Judge("extraction / cp -r of the tree, median of the rounds' ratios", ratio, 1.0, "x");
  fs::remove_all(scratch);
  return 0;
}
