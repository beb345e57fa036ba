// qlx::DownloadFile of a 256 MiB and a 1 GiB body served on 127.0.0.1, against `curl -o` of the
// same address followed by `sync` of the file (the download syncs its file before the move),
// in turning order over several rounds after one warm-up round; medians, their ratio and each
// one's peak resident memory. qlx::HttpGet into memory is timed as well, to show the transfer
// apart from the disk, and once more with no size limit given, which must cost no more (goal:
// at most 1.1x its time with a limit).
//
// Usage: http_download_bench [rounds] (default 5)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "fixtures/http_server.h"
#include "qlx/http.h"
#include "qlx/task.h"

namespace {

namespace fs = std::filesystem;
using cvn::bench::Median;
using cvn::bench::SecondsSince;

constexpr double kTimeGoal = 1.1;  // DownloadFile within 10 % of curl -o + sync

qlx::HttpOptions OptionsFor(std::uint64_t bytes) {
  qlx::HttpOptions options;
  options.max_bytes = static_cast<std::int64_t>(bytes);
  return options;
}

// Peak resident memory of every run of one contender, in MiB.
struct Residents {
  std::vector<double> ours, memory, unlimited, curl;
};

double RunOurs(const std::string& url, const fs::path& target, std::uint64_t bytes, std::vector<double>& resident) {
  qlx::Task task;
  cvn::bench::ResetPeakResident();
  const auto start = std::chrono::steady_clock::now();
  const std::string error = qlx::DownloadFile(&task, url, target.string(), OptionsFor(bytes));
  const double seconds = SecondsSince(start);
  resident.push_back(cvn::bench::PeakResidentMiB());
  if (!error.empty()) std::fprintf(stderr, "qlx::DownloadFile: %s\n", error.c_str());
  const bool ok = error.empty() && fs::file_size(target) == bytes;
  return ok ? seconds : -1;
}

// `limited`: with max_bytes the body's size; else with no limit at all.
double RunOursToMemory(const std::string& url, std::uint64_t bytes, bool limited, std::vector<double>& resident) {
  std::string body;
  qlx::HttpOptions options = OptionsFor(bytes);
  if (!limited) options.max_bytes = 0;
  cvn::bench::ResetPeakResident();
  const auto start = std::chrono::steady_clock::now();
  const std::string error = qlx::HttpGet(url, body, nullptr, options);
  const double seconds = SecondsSince(start);
  resident.push_back(cvn::bench::PeakResidentMiB());
  return error.empty() && body.size() == bytes ? seconds : -1;
}

double RunCurl(const std::string& url, const fs::path& target, std::uint64_t bytes, std::vector<double>& resident) {
  double fetch_mib = 0, sync_mib = 0;
  const auto start = std::chrono::steady_clock::now();
  const bool fetched = cvn::bench::RunProgram({"curl", "-s", "-o", target.string(), url}, &fetch_mib);
  const bool synced = fetched && cvn::bench::RunProgram({"sync", target.string()}, &sync_mib);
  const double seconds = SecondsSince(start);
  resident.push_back(std::max(fetch_mib, sync_mib));
  return synced && fs::file_size(target) == bytes ? seconds : -1;
}

void PrintMedians(const char* name, const std::vector<double>& times, const std::vector<double>& resident, double mib) {
  const double t = Median(times);
  std::printf("  median %-26s %7.3f s  %8.1f MiB/s  peak resident %7.1f MiB\n", name, t, mib / t, Median(resident));
}

bool BenchSize(cvn::fixtures::HttpTestServer& server, const fs::path& folder, std::uint64_t bytes, int rounds) {
  const std::string path = "/body-" + std::to_string(bytes >> 20);
  cvn::fixtures::HttpScript script;
  script.pattern_bytes = bytes;
  script.piece_bytes = 1 << 20;
  server.Route(path, script);
  const std::string url = server.Url(path);
  const double mib = static_cast<double>(bytes) / (1 << 20);
  const fs::path ours_file = folder / "ours.bin";
  const fs::path curl_file = folder / "curl.bin";

  Residents resident;
  const std::vector<cvn::bench::Contender> contenders = {
      {"DownloadFile", [&] { return RunOurs(url, ours_file, bytes, resident.ours); }},
      {"curl -o + sync", [&] { return RunCurl(url, curl_file, bytes, resident.curl); }},
      {"HttpGet", [&] { return RunOursToMemory(url, bytes, true, resident.memory); }},
      {"HttpGet, no limit", [&] { return RunOursToMemory(url, bytes, false, resident.unlimited); }},
  };
  std::printf("\n%.0f MiB, %d rounds after a warm-up round\n", mib, rounds);
  auto times = cvn::bench::RunRounds(contenders, rounds + 1, [&] {
    fs::remove(ours_file);
    fs::remove(curl_file);
  });
  if (times.empty()) {
    cvn::bench::CannotMeasure(std::to_string(static_cast<int>(mib)) + " MiB against curl", "a contender failed");
    return false;
  }
  cvn::bench::DropWarmUpRound(times);
  for (std::vector<double>* r : {&resident.ours, &resident.curl, &resident.memory, &resident.unlimited}) {
    r->erase(r->begin());
  }

  PrintMedians("qlx::DownloadFile", times[0], resident.ours, mib);
  PrintMedians("curl -o + sync", times[1], resident.curl, mib);
  PrintMedians("qlx::HttpGet (no file)", times[2], resident.memory, mib);
  PrintMedians("qlx::HttpGet, no size limit", times[3], resident.unlimited, mib);
  const double ratio = cvn::bench::PrintRatio("DownloadFile / (curl -o + sync)", times[0], times[1]);
  const double unlimited = cvn::bench::PrintRatio("HttpGet without a limit / with one", times[3], times[2]);
  bool pass = cvn::bench::PrintVerdict("time, DownloadFile / (curl -o + sync)", ratio, kTimeGoal);
  pass = cvn::bench::PrintVerdict("time, HttpGet without a size limit / with one", unlimited, kTimeGoal) && pass;
  std::printf("  peak resident: no goal (the body is held in memory until it is complete, by design)\n");
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  cvn::fixtures::HttpTestServer server;
  char folder_template[] = "/tmp/qlx-http-bench-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) {
    cvn::bench::CannotMeasure("every figure", "no scratch folder");
    return cvn::bench::ExitStatus();
  }
  const fs::path folder(folder_template);
  qlx::InitHttp();

  bool pass = true;
  for (const std::uint64_t bytes : {256ull << 20, 1ull << 30}) pass = BenchSize(server, folder, bytes, rounds) && pass;
  std::printf("\n%s\n", pass ? "all goals PASS" : "some goals MISS");
  fs::remove_all(folder);
  return cvn::bench::ExitStatus();
}
