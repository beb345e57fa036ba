// 1. HashFileSha256 on a 1 GiB file against `openssl dgst -sha256` (the fastest hashing tool
//    here), same file, same run, warm page cache for both. Goal: at most 1.1x openssl's time.
// 2. A whole install (probe, the sizes checked, extract into staging while hashing default.xex,
//    verify, swap) of a synthetic disc image whose default.xex is 1 GiB, against its floor: the
//    longer of the extraction alone and the SHA-256 of that default.xex alone, both timed in the
//    same round. Goals: the install at most 1.1x its floor, the extraction no slower than `cp -r`
//    of an extracted tree, and a disc whose default.xex has another size refused in at most 1 %
//    of the install's time (its folder entry tells, nothing is extracted).
// Each runs its contenders in rounds whose order turns, after a warm-up round that is not
// counted, and prints medians, the ratio of each round and PASS or MISS for each goal.
// The hash also runs as the programs run it, each in a process of its own that has hashed
// nothing before (this program started again as its own child): the install's files check's
// HashFileSha256 and the update client's Sha256OfFile, goal at most 1.0x openssl's time.
// Exits non-zero when a goal is missed or cannot be measured.
// Usage: game_install_bench [hash GiB] [disc GiB besides default.xex] [scratch folder] [rounds, at least 5]
//        [default.xex GiB, at least 1]
//        game_install_bench hash install|update FILE   (the fresh-process child: prints the digest)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>


#include "bench_rounds.h"
#include "fixtures/disc_image.h"
#include "games/game_install.h"
#include "qlx/update/sha256.h"
#include "qlx/xbox360_disc.h"


namespace {

namespace fs = std::filesystem;
using cvn::fixtures::DiscDir;
using cvn::fixtures::DiscFile;
using cvn::fixtures::DiscNode;
using cvn::fixtures::DiscPatternFile;

constexpr std::uint64_t kMiB = 1 << 20;

using cvn::bench::RunProgram;

int g_rounds = 5;

template <typename F>
std::function<double()> Timed(F f) {
  return [f] {
    const auto start = std::chrono::steady_clock::now();
    return f() ? cvn::bench::SecondsSince(start) : -1.0;
  };
}

// Timed, also noting the processor time this process took (every thread of it) into `cpu`.
template <typename F>
std::function<double()> TimedWithCpu(std::vector<double>& cpu, F f) {
  return [&cpu, f] {
    const double before = cvn::bench::ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!f()) return -1.0;
    const double seconds = cvn::bench::SecondsSince(start);
    cpu.push_back(cvn::bench::ProcessCpuSeconds() - before);
    return seconds;
  };
}

void WritePatternFile(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(4 * kMiB, '\0');
  for (std::uint64_t offset = 0; offset < size; offset += block.size()) {
    block = cvn::fixtures::DiscPatternBytes(11, offset, std::min<std::uint64_t>(block.size(), size - offset));
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// The child of a fresh-process run: the product's hash of `file`, as the launcher's files check
// ("install") or the update client ("update") takes it in a process that has hashed nothing yet.
int HashInThisProcess(const std::string& which, const fs::path& file) {
  std::string digest, error;
  if (which == "install") digest = cvn::HashFileSha256(file);
  if (which == "update") digest = qlx::update::Sha256OfFile(file, error);
  std::printf("%s\n", digest.c_str());
  return digest.empty() ? 1 : 0;
}

std::function<double()> HashInFreshProcess(const std::string& which, const fs::path& file) {
  return Timed([which, file] {
    return RunProgram({fs::read_symlink("/proc/self/exe").string(), "hash", which, file.string()});
  });
}

// False when the bench could not measure or a goal was missed.
bool BenchHash(const fs::path& scratch, double gib) {
  const fs::path file = scratch / "hash.bin";
  const std::uint64_t size = std::uint64_t(gib * 1024 * kMiB);
  WritePatternFile(file, size);
  RunProgram({"cat", file.string()});  // into the page cache
  if (!RunProgram({"openssl", "dgst", "-sha256", "/dev/null"})) {
    cvn::bench::CannotMeasure("sha256 against openssl dgst", "openssl is not on this machine");
    return false;
  }
  // Each fresh process pays what a hashing program pays once: its buffer's allocation and first
  // faults, which this process has long paid for its in-process runs.
  const std::vector<cvn::bench::Contender> contenders = {
      {"openssl", Timed([&] { return RunProgram({"openssl", "dgst", "-sha256", file.string()}); })},
      {"HashFileSha256", Timed([&] { return !cvn::HashFileSha256(file).empty(); })},
      {"HashFileSha256, fresh process", HashInFreshProcess("install", file)},
      {"Sha256OfFile, fresh process", HashInFreshProcess("update", file)},
  };
  const double mib = double(size) / kMiB;
  std::printf("sha256 of %.2f GiB, %d rounds:\n", gib, g_rounds);
  const auto times = cvn::bench::RunRoundsAfterWarmUp(contenders, g_rounds, nullptr);
  fs::remove(file);
  if (times.empty()) {
    cvn::bench::CannotMeasure("sha256 against openssl dgst", "a contender failed");
    return false;
  }
  for (size_t i = 0; i < contenders.size(); ++i) {
    const double median = cvn::bench::Median(times[i]);
    std::printf("  median %s %.3f s (%.0f MiB/s)\n", contenders[i].name.c_str(), median, mib / median);
  }
  bool pass = cvn::bench::Judge("HashFileSha256 / openssl dgst",
                                cvn::bench::PrintRatio("ours/openssl", times[1], times[0]), 1.1, "x");
  pass = cvn::bench::Judge("HashFileSha256 in a fresh process / openssl dgst",
                           cvn::bench::PrintRatio("fresh install check/openssl", times[2], times[0]), 1.0, "x") &&
         pass;
  pass = cvn::bench::Judge("Sha256OfFile in a fresh process / openssl dgst",
                           cvn::bench::PrintRatio("fresh update/openssl", times[3], times[0]), 1.0, "x") &&
         pass;
  return pass;
}

constexpr cvn::ExpectedFile kBenchFiles[] = {{"build.ini", 198}, {"engine.ini", 502}};

// A base-game disc: the default.xex, the expected files, and `total` bytes more in a few large
// archives and folders of small files.
std::vector<DiscNode> GameTree(std::uint64_t total, DiscNode xex) {
  std::vector<DiscNode> root = {std::move(xex), DiscFile("build.ini", std::string(198, 'b')),
                                DiscFile("engine.ini", std::string(502, 'e'))};
  std::uint32_t seed = 1;
  const std::uint64_t large = total * 7 / 10 / 4;
  for (int i = 0; i < 4; ++i) root.push_back(DiscPatternFile("archive" + std::to_string(i) + ".pak", large, seed++));
  std::uint64_t rest = total - 4 * large;
  for (int folder = 0; rest > 0; ++folder) {
    std::vector<DiscNode> files;
    for (int i = 0; i < 100 && rest > 0; ++i) {
      const std::uint64_t spread = i % 10 == 0 ? 2 * kMiB : 64 * 1024;
      const std::uint64_t size = std::min<std::uint64_t>(rest, 1024 + (seed * 2654435761u) % spread);
      files.push_back(DiscPatternFile("asset_" + std::to_string(i) + ".bin", size, seed++));
      rest -= size;
    }
    root.push_back(DiscDir("data" + std::to_string(folder), std::move(files)));
  }
  return root;
}

// The header, then pattern bytes as MakeXex2Header pads them, without the whole file in memory.
DiscNode LargeDefaultXex(const cvn::fixtures::Xex2Options& options, std::uint64_t size) {
  DiscNode xex = DiscPatternFile("default.xex", size, options.title_id);
  cvn::fixtures::Xex2Options header_only = options;
  header_only.file_size = 0;
  xex.data = cvn::fixtures::MakeXex2Header(header_only);
  return xex;
}

// Upper-case, as the profiles spell digests.
std::string PatternFileSha256(const DiscNode& file) {
  qlx::update::Sha256 sha256;
  sha256.Update(file.data.data(), file.data.size());
  for (std::uint64_t at = file.data.size(); at < file.size; at += 16 * kMiB) {
    const std::string bytes =
        cvn::fixtures::DiscPatternBytes(file.seed, at, std::size_t(std::min<std::uint64_t>(16 * kMiB, file.size - at)));
    sha256.Update(bytes.data(), bytes.size());
  }
  std::string digest = qlx::update::HexDigest(sha256.Final());
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
  return digest;
}

int BenchInstall(const fs::path& scratch, double gib, double xex_gib) {
  cvn::fixtures::Xex2Options o;
  o.title_id = 0x415607DA;
  o.media_id = 0x26848425;
  o.original_name = "Tessary_Xenon_fnl.pe";
  DiscNode xex = LargeDefaultXex(o, std::uint64_t(xex_gib * 1024 * kMiB));
  const std::string digest = PatternFileSha256(xex);
  const cvn::GameProfile profile{"cvn-x360", "Corvane", o.title_id, o.media_id, o.original_name,
                                 xex.size, digest, kBenchFiles, 0};

  cvn::fixtures::DiscImageDesc desc;
  desc.partition_base = 0xFD90000;
  desc.root = GameTree(std::uint64_t(gib * 1024 * kMiB), std::move(xex));
  const fs::path image = scratch / "game.iso";
  cvn::fixtures::WriteDiscImage(image, desc);
  const fs::path root = scratch / "game";

  cvn::InstallServices services;
  services.probe = cvn::ProbeDiscImage;
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> done{0}, total{0};
  services.extract = [&](const fs::path& from, const fs::path& to, const qlx::XdvdfsFileWatch& watch) {
    return qlx::ExtractXbox360Disc({cancel, done, total, nullptr, watch}, from.string(), to.string());
  };
  // The install's own checks with this disc's profile, on the digest the extraction took.
  services.verify = [&](const cvn::GameDefinition&, const fs::path& folder, const cvn::WrittenDigests& written) {
    return cvn::InspectGameFolder(folder, std::span<const cvn::GameProfile>(&profile, 1), written);
  };
  services.check_sizes = [&](const cvn::GameDefinition&, const fs::path& disc) {
    return cvn::CheckDiscSizes(profile, disc);
  };
  cvn::InstallServices other_release = services;
  cvn::GameProfile other_profile = profile;
  other_profile.default_xex_size += 2048;
  other_release.check_sizes = [&](const cvn::GameDefinition&, const fs::path& disc) {
    return cvn::CheckDiscSizes(other_profile, disc);
  };
  other_release.verify = [&](const cvn::GameDefinition&, const fs::path& folder, const cvn::WrittenDigests& written) {
    return cvn::InspectGameFolder(folder, std::span<const cvn::GameProfile>(&other_profile, 1), written);
  };
  cvn::InstallFileOps ops = cvn::InstallFileOps::System();
  ops.available_space = [](const fs::path&) { return std::optional<std::uint64_t>(); };  // no 5.8 GB test

  // cp -r copies a tree of its own, so it does not depend on this round's extraction; the
  // SHA-256 alone hashes its default.xex, in the page cache as the install's copy is.
  const fs::path source = scratch / "source";
  if (const std::string error = qlx::ExtractXbox360Disc({cancel, done, total}, image.string(), source.string());
      !error.empty()) {
    cvn::bench::CannotMeasure("install", "extraction failed: " + error);
    return 1;
  }
  unsigned long long files = 0;
  // Where the install's time goes: the seconds from each status text to the next, per round.
  std::vector<std::pair<std::string, std::vector<double>>> steps;
  cvn::InstallProgress progress;
  std::chrono::steady_clock::time_point step_start;
  std::size_t step = 0;
  progress.status = [&](std::string text) {
    const auto now = std::chrono::steady_clock::now();
    if (step > 0) steps[step - 1].second.push_back(std::chrono::duration<double>(now - step_start).count());
    if (steps.size() <= step) steps.push_back({text, {}});
    step_start = now;
    ++step;
  };
  // Processor time of install, extract and sha256, run by run: on a loaded machine the install's
  // time follows the processor time it needs, the extraction's and the hash's together.
  std::vector<double> cpu_install, cpu_extract, cpu_sha256;
  const std::vector<cvn::bench::Contender> contenders = {
      {"install", TimedWithCpu(cpu_install, [&] {
         step = 0;
         const cvn::InstallResult r =
             cvn::InstallGameFiles(cvn::kGameDefinitions[0], image, root, services, progress, ops);
         if (step > 0) steps[step - 1].second.push_back(cvn::bench::SecondsSince(step_start));
         if (r.status != cvn::InstallStatus::Installed) {
           std::fprintf(stderr, "install failed: status %u %s\n", unsigned(r.status), r.detail.c_str());
         }
         files = r.files;
         return r.status == cvn::InstallStatus::Installed;
       })},
      {"extract", TimedWithCpu(cpu_extract, [&] {
         const std::string error =
             qlx::ExtractXbox360Disc({cancel, done, total}, image.string(), (scratch / "extracted").string());
         if (!error.empty()) std::fprintf(stderr, "extraction failed: %s\n", error.c_str());
         return error.empty();
       })},
      {"sha256", TimedWithCpu(cpu_sha256, [&] { return cvn::HashFileSha256(source / "default.xex") == digest; })},
      {"cp -r", Timed([&] { return RunProgram({"cp", "-r", source.string(), (scratch / "copied").string()}); })},
      {"other release", Timed([&] {
         const cvn::InstallResult r =
             cvn::InstallGameFiles(cvn::kGameDefinitions[0], image, root, other_release, {}, ops);
         return r.status == cvn::InstallStatus::WrongVersion;
       })},
  };
  std::printf("install of a disc with a %.2f GiB default.xex and %.2f GiB more, %d rounds:\n", xex_gib, gib,
              g_rounds);
  std::size_t runs = 0;
  const auto times = cvn::bench::RunRoundsAfterWarmUp(contenders, g_rounds, [&] {
    if (++runs == contenders.size() + 1) {
      for (auto& counted : steps) counted.second.clear();  // the warm-up round's steps
    }
    fs::remove_all(root);
    fs::remove_all(scratch / "extracted");
    fs::remove_all(scratch / "copied");
    ::sync();
  });
  if (times.empty()) {
    cvn::bench::CannotMeasure("install against its floor", "a contender failed");
    return 1;
  }
  const std::vector<double>& install = times[0];
  const std::vector<double>& extract = times[1];
  const std::vector<double>& sha256 = times[2];
  std::vector<double> floor;
  for (std::size_t i = 0; i < install.size(); ++i) floor.push_back(std::max(extract[i], sha256[i]));
  std::printf("  median install %.3f s (%llu files); its floor %.3f s: extraction alone %.3f s, SHA-256 of "
              "default.xex alone %.3f s\n",
              cvn::bench::Median(install), files, cvn::bench::Median(floor), cvn::bench::Median(extract),
              cvn::bench::Median(sha256));
  std::printf("  median cp -r %.3f s; another release's disc refused in %.4f s\n", cvn::bench::Median(times[3]),
              cvn::bench::Median(times[4]));
  for (std::vector<double>* cpu : {&cpu_install, &cpu_extract, &cpu_sha256}) cpu->erase(cpu->begin());  // warm-up
  std::printf("  median processor time: install %.3f s, extraction %.3f s, SHA-256 %.3f s\n",
              cvn::bench::Median(cpu_install), cvn::bench::Median(cpu_extract), cvn::bench::Median(cpu_sha256));
  for (const auto& [text, seconds] : steps) {
    std::printf("  install step \"%s\": median %.3f s\n", text.c_str(), cvn::bench::Median(seconds));
  }
  const double install_ratio = cvn::bench::PrintRatio("install/floor", install, floor);
  cvn::bench::PrintRatio("install/extract", install, extract);
  const double extract_ratio = cvn::bench::PrintRatio("extract/cp -r", extract, times[3]);
  const double refusal_ratio = cvn::bench::PrintRatio("other release's refusal/install", times[4], install);
  cvn::bench::Judge("install / max(extraction alone, SHA-256 alone)", install_ratio, 1.1, "x");
  cvn::bench::Judge("extraction / cp -r of the tree", extract_ratio, 1.0, "x");
  cvn::bench::Judge("another release's refusal / install", refusal_ratio, 0.01, "x");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "hash") return HashInThisProcess(argv[2], argv[3]);
  const double hash_gib = argc > 1 ? std::atof(argv[1]) : 1.0;
  const double image_gib = argc > 2 ? std::atof(argv[2]) : 1.0;
  const fs::path scratch = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "game_install_bench";
  g_rounds = std::max(5, argc > 4 ? std::atoi(argv[4]) : 5);
  const double xex_gib = std::max(1.0, argc > 5 ? std::atof(argv[5]) : 1.0);
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  BenchHash(scratch, hash_gib);
  const int result = BenchInstall(scratch, image_gib, xex_gib);
  fs::remove_all(scratch);
  return cvn::bench::ExitStatus(result);
}
