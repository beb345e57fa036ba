// 1. Extracts a synthetic disc image with a game-like tree (4,061 files in 1.8 GB by default:
//    thousands of small files, a few large ones) and copies an extracted tree with `cp -r` in
//    the same run. Goal: the extraction takes no longer than `cp -r` of the tree it makes.
// 2. Extracts an image of 30,000 small files (300 folders of 100 files of 0.5-8 KiB by default) against
//    `tar -x` of an archive of the same tree and `cp -r` of it, measuring each one's time and
//    processor time (user and system, every thread). `tar -x` is the closest peer to
//    extract-xiso, the usual tool, which is no Debian package: one program reading one archive
//    and writing every file of it on one thread. Goals: processor time at most 1.3x tar's, time no
//    longer than tar's.
// Where an `extract-xiso` is on PATH, it extracts the same images in both parts as one more
// peer, with the goal of taking no longer than it; the bench says which one it found, or that
// it found none on PATH.
// Both alternate their contenders over the rounds after a warm-up round that is not counted,
// then print the medians, the ratio of each round and PASS or MISS for each goal.
// Usage: disc_extract_bench [GiB] [scratch folder] [buffered] [rounds, at least 5] [small files]
//        [small files per folder]
// ("buffered", in a build with the test seams, copies without copy_file_range).
// Exits non-zero when a goal is missed or cannot be measured.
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

// `count` files of 0.5-8 KiB in folders of `per_folder`.
std::vector<DiscNode> SmallFilesTree(std::size_t count, std::size_t per_folder) {
  std::vector<DiscNode> root;
  std::uint32_t seed = 1;
  for (std::size_t folder = 0; folder * per_folder < count; ++folder) {
    std::vector<DiscNode> files;
    for (std::size_t i = 0; i < per_folder && folder * per_folder + i < count; ++i) {
      const std::uint64_t size = 512 + (seed * 2654435761u) % (7 * 1024 + 512);
      files.push_back(DiscPatternFile("file_" + std::to_string(i) + ".dat", size, seed++));
    }
    root.push_back(DiscDir("folder" + std::to_string(folder), std::move(files)));
  }
  return root;
}

std::atomic<bool> g_cancel{false};
std::atomic<std::int64_t> g_done{0}, g_total{0};

bool Extract(const fs::path& image, const fs::path& target) {
  const std::string result = qlx::ExtractXbox360Disc({g_cancel, g_done, g_total}, image.string(), target.string());
  if (!result.empty()) std::fprintf(stderr, "extraction: %s\n", result.c_str());
  return result.empty();
}

// The extract-xiso on PATH; empty when there is none.
std::string g_extract_xiso;

std::size_t CountRegularFiles(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    count += it->is_regular_file(ec) ? 1 : 0;
  }
  return count;
}

// extract-xiso of `image` into `target`; false when it failed or left fewer files than the disc
// holds (a peer that did not do the work times nothing).
bool RunExtractXiso(const fs::path& image, const fs::path& target, std::size_t files, double* cpu_seconds = nullptr) {
  fs::create_directories(target);
  return cvn::bench::RunProgram({g_extract_xiso, "-x", image.string(), "-d", target.string()}, nullptr, cpu_seconds) &&
         CountRegularFiles(target) >= files;
}

fs::path WriteImage(const fs::path& image, std::vector<DiscNode> tree) {
  cvn::fixtures::DiscImageDesc desc;
  desc.partition_base = 0xFD90000;
  desc.root = std::move(tree);
  cvn::fixtures::WriteDiscImage(image, desc);
  return image;
}

int BenchLargeTree(const fs::path& scratch, double gib, int rounds) {
  const std::uint64_t bytes = std::uint64_t(gib * 1024 * kMiB);
  std::vector<DiscNode> tree = GameLikeTree(bytes);
  const std::size_t files = CountFiles(tree);
  const auto start = std::chrono::steady_clock::now();
  const fs::path image = WriteImage(scratch / "game.iso", std::move(tree));
  std::printf("image: %.2f GiB, %zu files, written in %.2f s\n", gib, files, cvn::bench::SecondsSince(start));

  // cp -r copies a tree of its own, so it does not depend on this round's extraction.
  const fs::path source = scratch / "source";
  if (!Extract(image, source)) {
    cvn::bench::CannotMeasure("extraction / cp -r", "the first extraction failed");
    return 1;
  }
  std::vector<cvn::bench::Contender> contenders = {
      {"extract",
       [&] {
         const auto start = std::chrono::steady_clock::now();
         return Extract(image, scratch / "extracted") ? cvn::bench::SecondsSince(start) : -1.0;
       }},
      {"cp -r",
       [&] {
         const auto start = std::chrono::steady_clock::now();
         return cvn::bench::RunProgram({"cp", "-r", source.string(), (scratch / "copied").string()}) ? cvn::bench::SecondsSince(start) : -1.0;
       }},
  };
  if (!g_extract_xiso.empty()) {
    contenders.push_back({"extract-xiso", [&] {
                            const auto start = std::chrono::steady_clock::now();
                            return RunExtractXiso(image, scratch / "xiso", files) ? cvn::bench::SecondsSince(start)
                                                                                   : -1.0;
                          }});
  }
  const auto times = cvn::bench::RunRoundsAfterWarmUp(contenders, rounds, [&] {
    fs::remove_all(scratch / "extracted");
    fs::remove_all(scratch / "copied");
    fs::remove_all(scratch / "xiso");
    Settle();
  });
  if (times.empty()) {
    cvn::bench::CannotMeasure("extraction / cp -r", "a contender failed");
    return 1;
  }
  std::printf("median of %d rounds: extract %.3f s, cp -r %.3f s\n", rounds, cvn::bench::Median(times[0]),
              cvn::bench::Median(times[1]));
  const double ratio = cvn::bench::PrintRatio("extract/cp -r", times[0], times[1]);
  cvn::bench::Judge("extraction / cp -r of the tree, median of the rounds' ratios", ratio, 1.0, "x");
  if (!g_extract_xiso.empty()) {
    std::printf("  median extract-xiso %.3f s\n", cvn::bench::Median(times[2]));
    cvn::bench::Judge("extraction / extract-xiso", cvn::bench::PrintRatio("extract/extract-xiso", times[0], times[2]),
                      1.0, "x");
  }
  fs::remove_all(source);
  fs::remove(image);
  return 0;
}

int BenchSmallFiles(const fs::path& scratch, std::size_t count, std::size_t per_folder, int rounds) {
  const fs::path image = WriteImage(scratch / "small.iso", SmallFilesTree(count, per_folder));
  const fs::path source = scratch / "small_source";
  const fs::path archive = scratch / "small.tar";
  if (!Extract(image, source) ||
      !cvn::bench::RunProgram({"tar", "-cf", archive.string(), "-C", source.string(), "."})) {
    cvn::bench::CannotMeasure("small files against tar -x", "the image or the archive could not be made");
    return 1;
  }
  std::printf("\n%zu small files in %zu folders (peers: tar -x of the same tree%s; cp -r of it shown beside):\n",
              count, (count + per_folder - 1) / per_folder, g_extract_xiso.empty() ? "" : " and extract-xiso");
  const fs::path out = scratch / "small_out";
  // Processor time of each run, by contender, as the times are.
  std::vector<std::vector<double>> cpu(4);
  const auto run_program = [&](std::size_t which, std::vector<std::string> args) {
    double cpu_seconds = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!cvn::bench::RunProgram(std::move(args), nullptr, &cpu_seconds)) return -1.0;
    cpu[which].push_back(cpu_seconds);
    return cvn::bench::SecondsSince(start);
  };
  std::vector<cvn::bench::Contender> contenders = {
      {"extract",
       [&] {
         const double cpu_before = cvn::bench::ProcessCpuSeconds();
         const auto start = std::chrono::steady_clock::now();
         if (!Extract(image, out)) return -1.0;
         const double seconds = cvn::bench::SecondsSince(start);
         cpu[0].push_back(cvn::bench::ProcessCpuSeconds() - cpu_before);
         return seconds;
       }},
      {"tar -x",
       [&] {
         fs::create_directories(out);
         return run_program(1, {"tar", "-xf", archive.string(), "-C", out.string()});
       }},
      {"cp -r", [&] { return run_program(2, {"cp", "-r", source.string(), out.string()}); }},
  };
  if (!g_extract_xiso.empty()) {
    contenders.push_back({"extract-xiso", [&] {
                            double cpu_seconds = 0;
                            const auto start = std::chrono::steady_clock::now();
                            if (!RunExtractXiso(image, out, count, &cpu_seconds)) return -1.0;
                            cpu[3].push_back(cpu_seconds);
                            return cvn::bench::SecondsSince(start);
                          }});
  }
  auto times = cvn::bench::RunRoundsAfterWarmUp(contenders, rounds, [&] {
    fs::remove_all(out);
    Settle();
  });
  if (times.empty()) {
    cvn::bench::CannotMeasure("small files against tar -x", "a contender failed");
    return 1;
  }
  for (std::vector<double>& c : cpu) {
    if (!c.empty()) c.erase(c.begin());  // the warm-up round's
  }
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    std::printf("  median %-8s %.3f s, processor %.3f s\n", contenders[i].name.c_str(), cvn::bench::Median(times[i]),
                cvn::bench::Median(cpu[i]));
  }
  const double time_ratio = cvn::bench::PrintRatio("extract/tar -x, time", times[0], times[1]);
  const double cpu_ratio = cvn::bench::PrintRatio("extract/tar -x, processor", cpu[0], cpu[1]);
  cvn::bench::PrintRatio("extract/cp -r, time", times[0], times[2]);
  cvn::bench::PrintRatio("extract/cp -r, processor", cpu[0], cpu[2]);
  cvn::bench::Judge("small files: processor time / tar -x's", cpu_ratio, 1.3, "x");
  cvn::bench::Judge("small files: time / tar -x's", time_ratio, 1.0, "x");
  if (!g_extract_xiso.empty()) {
    cvn::bench::PrintRatio("extract/extract-xiso, processor", cpu[0], cpu[3]);
    cvn::bench::Judge("small files: time / extract-xiso's",
                      cvn::bench::PrintRatio("extract/extract-xiso, time", times[0], times[3]), 1.0, "x");
  }
  fs::remove_all(out);
  fs::remove_all(source);
  fs::remove(archive);
  fs::remove(image);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double gib = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 1.8e9 / (1024.0 * 1024 * 1024);
  const fs::path scratch = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "disc_extract_bench";
#ifdef CVN_TEST_SEAMS
  if (argc > 3 && std::string(argv[3]) == "buffered") qlx::testing::ForceBufferedDiscCopy(true);
#endif
  const int rounds = std::max(5, argc > 4 ? std::atoi(argv[4]) : 5);
  const std::size_t small_files = argc > 5 && std::atoi(argv[5]) > 0 ? std::size_t(std::atoi(argv[5])) : 30000;
  const std::size_t per_folder = argc > 6 && std::atoi(argv[6]) > 0 ? std::size_t(std::atoi(argv[6])) : 100;
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  g_extract_xiso = cvn::bench::FindOnPath("extract-xiso");
  std::printf("extract-xiso: %s\n", g_extract_xiso.empty() ? "not found on PATH, so tar -x and cp -r are the peers"
                                                            : g_extract_xiso.c_str());
  int result = BenchLargeTree(scratch, gib, rounds);
  if (result == 0) result = BenchSmallFiles(scratch, small_files, per_folder, rounds);
  fs::remove_all(scratch);
  return cvn::bench::ExitStatus(result);
}
