// 1. The cubic enlargement of a 1024 x 1024 RGBA atlas (four planes, one thread) at x2 and x4
//    against ImageMagick's `convert -limit thread 1 -filter Catrom -resize` of the same raw
//    picture, in alternating order; ImageMagick's time is also shown less its own cost of
//    reading and writing the raw picture unchanged (its start-up and I/O).
// 2. The whole rebuild of a font archive of four atlases at x4, by default of the largest side the
//    rebuild accepts (2048, enlarged to 8192), each round in a child process, so its peak
//    resident memory is the rebuild's own: time and peak memory.
// 3. HD text's start on a 640 MiB font archive (the fixture's fonts and atlases among hundreds of
//    deflated entries the overlay serves unchanged): the rebuild and the served archive's
//    read-back, as InstallHdText does them at x4, against the rebuild alone of the same atlases
//    in the fixture archive, in alternating order; and, once, what inflating every entry of the
//    large archive takes (a read-back that inflated what it serves unchanged).
// Prints medians over the rounds (after a warm-up round that is not counted), the ratios, and
// PASS or MISS for each goal: ours no slower than ImageMagick less its start-up and raw I/O;
// the rebuild of four atlases of 2048 within 4500 ms and 1.6 GiB resident: the four enlarged
// atlases themselves are 1 GiB (no other program rebuilds font archives); the rebuild and
// read-back on the large archive within 2x the rebuild in the fixture archive. A goal that
// cannot be measured (ImageMagick missing, a rebuild refused, atlases of another side) counts
// as missed, and the exit status is not 0 when any goal is missed.
// Usage: bench_hd_text_rebuild [rounds] [atlas side] [rebuild|read-back]   (that part only)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "bench_rounds.h"
#include "fixtures/font_archive.h"
#include "fixtures/zip_writer.h"
#include "hd_text/hd_text_rebuild.h"
#include "hd_text/hd_text_resample.h"
#include "hd_text/hd_text_vfs.h"
#include "hd_text/zip_archive.h"
#include "rex/logging.h"
#include "rex/vfs.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cvn::hd_text::AtlasImage;
using cvn::hd_text::AtlasPixels;
using cvn::hd_text::PlaneValues;
using cvn::hd_text::FloatPlane;

using cvn::bench::Judge;
using cvn::bench::Median;

template <typename F>
double Seconds(F&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Run(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The real ImageMagick, not a stand-in earlier on the path.
std::string FindImageMagick() {
  for (const char* candidate : {"/usr/bin/convert", "/usr/bin/convert-im6.q16", "/usr/bin/magick"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

AtlasImage FixturePicture(std::uint32_t side) {
  const auto atlas = cvn::fixtures::PaintFontAtlas({.data = "b", .texture = "b", .index = "medium", .width = side,
                                                   .height = side, .icons = true});
  AtlasImage image{side, side, AtlasPixels(std::size_t{side} * side)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::uint8_t* p = atlas.rgba.data() + i * 4;
    image.pixels[i] = cvn::hd_text::PackRgba(p[0], p[1], p[2], p[3]);
  }
  return image;
}

AtlasImage CubicRgba(const AtlasImage& in, std::uint32_t factor) {
  std::vector<FloatPlane> big;
  for (int c = 0; c < 4; ++c) {
    FloatPlane plane{in.width, in.height, PlaneValues(in.pixels.size())};
    for (std::size_t i = 0; i < in.pixels.size(); ++i) plane.values[i] = static_cast<float>((in.pixels[i] >> (8 * c)) & 0xFF);
    big.push_back(cvn::hd_text::UpscaleCubicPlane(plane, factor));
  }
  AtlasImage out{in.width * factor, in.height * factor, AtlasPixels(big[0].values.size())};
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    out.pixels[i] = cvn::hd_text::PackRgba(cvn::hd_text::RoundToByte(big[0].values[i]), cvn::hd_text::RoundToByte(big[1].values[i]),
                                           cvn::hd_text::RoundToByte(big[2].values[i]), cvn::hd_text::RoundToByte(big[3].values[i]));
  }
  return out;
}

void BenchCubic(int rounds, const fs::path& work) {
  const std::uint32_t side = 1024;
  const AtlasImage picture = FixturePicture(side);
  const fs::path raw = work / "atlas.rgba";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.pixels.data()), std::streamsize(picture.pixels.size() * 4));
  const std::string magick = FindImageMagick();
  if (magick.empty()) {
    cvn::bench::CannotMeasure("cubic enlargement / ImageMagick", "ImageMagick is not installed (apt-get install imagemagick)");
  }
  const std::string size = fmt::format("{}x{}", side, side);
  auto magick_args = [&](const std::string& resize, const fs::path& out) {
    std::vector<std::string> a = {magick, "-limit", "thread", "1", "-size", size, "-depth", "8", "rgba:" + raw.string()};
    if (!resize.empty()) a.insert(a.end(), {"-filter", "Catrom", "-resize", resize});
    a.insert(a.end(), {"-depth", "8", "rgba:" + out.string()});
    return a;
  };

  for (std::uint32_t factor : {2u, 4u}) {
    std::vector<double> ours, theirs, io;
    bool magick_failed = false;
    for (int r = -1; r < rounds; ++r) {
      if (r == 0) {  // round -1 warmed up and is not counted
        ours.clear();
        theirs.clear();
        io.clear();
      }
      auto run_ours = [&] { ours.push_back(Seconds([&] { volatile auto n = CubicRgba(picture, factor).pixels.size(); (void)n; })); };
      auto run_theirs = [&] {
        if (magick.empty()) return;
        const fs::path out = work / "magick.rgba";
        int rc = 0;
        theirs.push_back(Seconds([&] { rc = Run(magick_args(fmt::format("{}%", factor * 100), out)); }));
        if (rc != 0) magick_failed = true;
        if (r == -1 && fs::file_size(out) != std::uintmax_t{side} * side * factor * factor * 4) fmt::print("ImageMagick wrote an unexpected size\n");
        io.push_back(Seconds([&] { Run(magick_args("", work / "copy.rgba")); }));
      };
      if (r % 2 == 0) {
        run_ours();
        run_theirs();
      } else {
        run_theirs();
        run_ours();
      }
    }
    fmt::print("cubic RGBA {0}x{0} -> x{1}: ours {2:.1f} ms", side, factor, Median(ours) * 1000);
    if (!theirs.empty()) {
      const double net = Median(theirs) - Median(io);
      fmt::print(" | ImageMagick {:.1f} ms ({:.1f} ms less start-up and raw I/O) | ImageMagick / ours = {:.2f} ({:.2f} net)",
                 Median(theirs) * 1000, net * 1000, Median(theirs) / Median(ours), net / Median(ours));
    }
    fmt::print("  [median of {} rounds, one thread each]\n", rounds);
    if (magick_failed) {
      cvn::bench::CannotMeasure(fmt::format("x{} ours / ImageMagick", factor), "ImageMagick failed");
    } else if (!theirs.empty()) {
      const double net = Median(theirs) - Median(io);
      Judge(fmt::format("x{} ours / ImageMagick less start-up and raw I/O", factor), Median(ours) / net, 1.0, "x");
    }
  }
}

// The largest atlas side the rebuild accepts at x4, and the goals for four of them.
constexpr auto kLargestSide = static_cast<std::uint32_t>(cvn::hd_text::kMaxAtlasSide / 4);
constexpr double kRebuildGoalMs = 4500.0;
constexpr double kRebuildGoalMiB = 1.6 * 1024;

struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
  double cpu_seconds = 0;
  bool ok = false;
};

// Runs `work` in a child process; its time comes back through a pipe, its peak memory from wait4.
template <typename F>
ChildRun InChild(F&& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double seconds = 0;
    const bool ok = work(seconds);
    const double message[2] = {seconds, ok ? 1.0 : 0.0};
    (void)!write(fds[1], message, sizeof message);
    _exit(0);
  }
  close(fds[1]);
  double message[2] = {0, 0};
  const bool got = read(fds[0], message, sizeof message) == sizeof message;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {message[0], usage.ru_maxrss, cpu, got && message[1] == 1.0};
}

void BenchRebuild(int rounds, std::uint32_t side) {
  cvn::fixtures::FontArchiveDesc desc;
  for (int i = 0; i < 4; ++i) {
    desc.fonts.push_back({.data = fmt::format("font_{}", i), .texture = fmt::format("Font_{}", i),
                          .index = i == 1 ? "medium" : "other", .width = side, .height = side, .icons = i == 1,
                          .seed = static_cast<std::uint32_t>(i + 1)});
  }
  const std::vector<std::uint8_t> archive = cvn::fixtures::BuildFontArchive(desc);
  const auto reader = cvn::zip::MemoryRangeReader(archive);

  const ChildRun idle = InChild([](double& s) { s = 0; return true; });
  std::vector<double> times;
  std::vector<double> peaks;
  std::vector<double> cpu;
  for (int r = -1; r < rounds; ++r) {
    const ChildRun run = InChild([&](double& seconds) {
      cvn::hd_text::RebuildResult result;
      seconds = Seconds([&] { result = cvn::hd_text::RebuildAtlases(reader, archive.size(), cvn::fixtures::kFontListEntry, 4); });
      if (!result.overlay) fmt::print(stderr, "rebuild failed: {}\n", result.error);
      return result.overlay.has_value() && result.atlases.size() == 4;
    });
    if (!run.ok) {
      cvn::bench::CannotMeasure(fmt::format("rebuild of four atlases of {0} x {0}", side),
                                fmt::format("{} failed, for the reason printed above",
                                            r < 0 ? std::string("the warm-up round") : fmt::format("round {}", r + 1)));
      return;
    }
    if (r < 0) continue;  // the warm-up round
    times.push_back(run.seconds);
    peaks.push_back(static_cast<double>(run.peak_kib));
    cpu.push_back(run.cpu_seconds);
  }
  const double peak_mib = Median(peaks) / 1024, idle_mib = static_cast<double>(idle.peak_kib) / 1024;
  fmt::print("rebuild of 4 atlases {0}x{0} at x4 (archive {1:.1f} MiB): {2:.0f} ms ({6:.0f} ms of CPU), peak "
             "resident {3:.0f} MiB (an idle child of this process: {4:.0f} MiB)  [median of {5} rounds; goals {7:.0f} ms, "
             "{8:.0f} MiB for atlases of {9}]\n",
             side, static_cast<double>(archive.size()) / (1 << 20), Median(times) * 1000, peak_mib, idle_mib, rounds,
             Median(cpu) * 1000, kRebuildGoalMs, kRebuildGoalMiB, kLargestSide);
  if (side != kLargestSide) {
    cvn::bench::CannotMeasure("rebuild time and peak resident",
                              fmt::format("atlases of {} are not the goals' size, {}", side, kLargestSide));
    return;
  }
  Judge("rebuild time", Median(times) * 1000, kRebuildGoalMs, "ms");
  Judge("rebuild peak resident", peak_mib, kRebuildGoalMiB, "MiB");
}

// The large archive: deflated entries of one stored form up to this size, then the fixture's
// fonts.
constexpr std::size_t kLargeArchiveBytes = 640u << 20;
constexpr std::size_t kFillerBytes = 4u << 20;
constexpr double kReadBackGoalRatio = 2.0;

// Contents that deflate to about half their size, like the game's other assets.
std::vector<std::uint8_t> FillerContents() {
  std::vector<std::uint8_t> bytes(kFillerBytes);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>('a' + (state >> 28));
  }
  return bytes;
}

std::vector<std::uint8_t> LargeFontArchive(std::size_t& filler_entries) {
  const auto filler = std::make_shared<const cvn::fixtures::ZipStoredForm>(cvn::fixtures::DeflatedForm(FillerContents()));
  cvn::fixtures::ZipDesc desc = cvn::fixtures::FontArchiveZipDesc(cvn::fixtures::DefaultFontArchive());
  std::vector<cvn::fixtures::ZipEntryDesc> fillers;
  filler_entries = (kLargeArchiveBytes + filler->bytes.size() - 1) / filler->bytes.size();
  for (std::size_t i = 0; i < filler_entries; ++i) {
    fillers.push_back({.name = fmt::format("sounds/track_{:03}.bin", i), .method = 8, .stored = filler});
  }
  desc.entries.insert(desc.entries.begin(), fillers.begin(), fillers.end());
  return cvn::fixtures::BuildZip(desc).bytes;
}

void WriteGameFolder(const fs::path& folder, const std::vector<std::uint8_t>& archive) {
  fs::create_directories(folder / "z");
  std::ofstream(folder / "z" / "assetsfb.zip", std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
}

cvn::zip::RangeReader HostFileReader(int fd) {
  return [fd](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
}

// The lines the "core" category logs at info level and above, kept in a string.
std::ostringstream& CoreLines() {
  static std::ostringstream lines;
  static const bool attached = [] {
    rex::RegisterLogCategory("core");
    spdlog::logger* logger = rex::GetLoggerRaw("core");
    if (logger == nullptr) return false;
    for (const auto& quieter : logger->sinks()) quieter->set_level(spdlog::level::warn);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%v");
    logger->sinks().push_back(sink);
    logger->set_level(spdlog::level::info);
    return true;
  }();
  (void)attached;
  return lines;
}

// InstallHdText at x4 on the game folder, as a start does it; seconds, below 0 when it did not
// install. Its line goes to `line`.
double InstallOnce(const fs::path& folder, std::string& line) {
  rex::filesystem::VirtualFileSystem vfs;
  if (!vfs.MountGameFolder(folder)) return -1;
  CoreLines().str({});
  const auto start = std::chrono::steady_clock::now();
  const bool installed = cvn::hd_text::InstallHdText(&vfs, cvn::GameId::Cvn1Gold, 4, true);
  const double seconds = cvn::bench::SecondsSince(start);
  line = CoreLines().str();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return installed ? seconds : -1;
}

// The rebuild alone of the archive in the file, read as InstallHdText reads it (from the file).
double RebuildOnce(const fs::path& archive) {
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const auto size = static_cast<std::uint64_t>(fs::file_size(archive));
  const auto start = std::chrono::steady_clock::now();
  const auto result = cvn::hd_text::RebuildAtlases(HostFileReader(fd), size, cvn::fixtures::kFontListEntry, 4);
  const double seconds = cvn::bench::SecondsSince(start);
  close(fd);
  return result.overlay ? seconds : -1;
}

// What a read-back that inflated every entry took on top: every entry of the archive read whole.
double InflateEveryEntry(const fs::path& archive) {
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const auto reader = HostFileReader(fd);
  const auto start = std::chrono::steady_clock::now();
  const auto directory = cvn::zip::ReadCentralDirectory(reader, static_cast<std::uint64_t>(fs::file_size(archive)));
  bool all = directory.has_value();
  for (std::size_t i = 0; all && i < directory->entries.size(); ++i) {
    all = cvn::zip::ReadEntryDetailed(reader, directory->entries[i]).error == cvn::zip::EntryReadError::kNone;
  }
  const double seconds = cvn::bench::SecondsSince(start);
  close(fd);
  return all ? seconds : -1;
}

void BenchReadBack(int rounds, const fs::path& work) {
  const fs::path large = work / "large", fixture = work / "fixture";
  std::size_t filler_entries = 0;
  WriteGameFolder(large, LargeFontArchive(filler_entries));
  WriteGameFolder(fixture, cvn::fixtures::BuildFontArchive(cvn::fixtures::DefaultFontArchive()));
  const fs::path large_archive = large / "z" / "assetsfb.zip";
  const double large_mib = static_cast<double>(fs::file_size(large_archive)) / (1 << 20);

  std::string line;
  std::vector<std::string> lines;
  const std::vector<cvn::bench::Contender> contenders = {
      {"large archive: rebuild + read-back",
       [&] {
         const double seconds = InstallOnce(large, line);
         lines.push_back(line);
         return seconds;
       }},
      {"fixture archive: rebuild", [&] { return RebuildOnce(fixture / "z" / "assetsfb.zip"); }},
  };
  fmt::print("HD text start on a {:.0f} MiB font archive ({} deflated entries served unchanged) at x4, against the "
             "rebuild of the same atlases in the fixture archive ({} bytes):\n",
             large_mib, filler_entries, fs::file_size(fixture / "z" / "assetsfb.zip"));
  std::vector<std::vector<double>> times = cvn::bench::RunRounds(contenders, rounds + 1, {});
  if (times.empty()) {
    cvn::bench::CannotMeasure("rebuild + read-back / rebuild", "a run failed; its line: " + line);
    return;
  }
  cvn::bench::DropWarmUpRound(times);
  fmt::print("  the line of the last start: {}\n", lines.empty() ? std::string() : lines.back());
  fmt::print("  medians: rebuild + read-back on the large archive {:.1f} ms, rebuild in the fixture archive {:.1f} ms"
             "  [{} rounds]\n",
             Median(times[0]) * 1000, Median(times[1]) * 1000, rounds);
  const double ratio = cvn::bench::PrintRatio("large rebuild + read-back / fixture rebuild", times[0], times[1]);
  const double inflate_all = InflateEveryEntry(large_archive);
  if (inflate_all >= 0) {
    fmt::print("  for comparison, inflating every entry of the large archive once: {:.0f} ms\n", inflate_all * 1000);
  }
  Judge("large rebuild + read-back / fixture rebuild (median of rounds)", ratio, kReadBackGoalRatio, "x");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto side = static_cast<std::uint32_t>(argc > 2 ? std::max(64, std::atoi(argv[2])) : kLargestSide);
  const std::string part = argc > 3 ? argv[3] : "";
  if (part == "rebuild") {
    BenchRebuild(rounds, side);
    return cvn::bench::ExitStatus();
  }
  const fs::path work = fs::temp_directory_path() / fmt::format("bench_hd_text_rebuild_{}", getpid());
  fs::create_directories(work);
  if (part != "read-back") {
    BenchCubic(rounds, work);
    BenchRebuild(rounds, side);
  }
  BenchReadBack(rounds, work);
  fs::remove_all(work);
  return cvn::bench::ExitStatus();
}
