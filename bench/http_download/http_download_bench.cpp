// Throughput and peak memory of qlx::DownloadFile for a 256 MiB body served on 127.0.0.1,
// against `curl -o` of the same address in the same run.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/http_server.h"
#include "qlx/http.h"
#include "qlx/task.h"

extern char** environ;

namespace {

constexpr std::uint64_t kBodyBytes = 256ull << 20;

struct Run {
  double seconds = 0;
  long peak_rss_kib = 0;  // the high-water mark of the process that downloaded
  bool ok = false;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long OwnPeakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

Run RunOurs(const std::string& url, const std::string& target) {
  qlx::HttpOptions options;
  options.max_bytes = kBodyBytes + (1 << 20);
  qlx::Task task;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = qlx::DownloadFile(&task, url, target, options);
  Run run;
  run.seconds = Since(start);
  run.peak_rss_kib = OwnPeakRssKib();
  run.ok = error.empty() && std::filesystem::file_size(target) == kBodyBytes;
  if (!error.empty()) std::fprintf(stderr, "qlx::DownloadFile: %s\n", error.c_str());
  return run;
}

// The transfer alone, into memory: no file write and no fsync.
Run RunOursToMemory(const std::string& url) {
  qlx::HttpOptions options;
  options.max_bytes = kBodyBytes + (1 << 20);
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = qlx::HttpGet(url, body, nullptr, options);
  Run run;
  run.seconds = Since(start);
  run.peak_rss_kib = OwnPeakRssKib();
  run.ok = error.empty() && body.size() == kBodyBytes;
  return run;
}

Run RunCurl(const std::string& url, const std::string& target) {
  std::vector<std::string> args = {"curl", "-s", "-o", target, url};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "curl could not be started\n");
    return run;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = Since(start);
  run.peak_rss_kib = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::file_size(target) == kBodyBytes;
  return run;
}

void Print(const char* name, const Run& run) {
  const double mib = static_cast<double>(kBodyBytes) / (1 << 20);
  std::printf("%-18s %s  %7.3f s  %8.1f MiB/s  peak RSS %7.1f MiB\n", name, run.ok ? "ok  " : "FAIL", run.seconds,
              mib / run.seconds, run.peak_rss_kib / 1024.0);
}

}  // namespace

int main() {
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  cvn::fixtures::HttpTestServer server;
  cvn::fixtures::HttpScript script;
  script.pattern_bytes = kBodyBytes;
  script.piece_bytes = 1 << 20;
  server.Route("/big.bin", script);
  const std::string url = server.Url("/big.bin");

  char folder_template[] = "/tmp/qlx-http-bench-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) return 1;
  const std::filesystem::path folder(folder_template);

  qlx::InitHttp();
  std::printf("body: %llu MiB from %s\n", static_cast<unsigned long long>(kBodyBytes >> 20), url.c_str());
  const Run curl = RunCurl(url, (folder / "curl.bin").string());
  const Run memory = RunOursToMemory(url);
  const Run ours = RunOurs(url, (folder / "ours.bin").string());
  Print("curl -o", curl);
  Print("qlx::HttpGet", memory);
  Print("qlx::DownloadFile", ours);
  std::printf("(DownloadFile also syncs the file to disk before it moves it into place; curl -o does not)\n");
  if (curl.ok && ours.ok) {
    std::printf("time ratio (qlx / curl): %.2f\n", ours.seconds / curl.seconds);
    std::printf("peak memory ratio (qlx / curl): %.2f  (qlx holds the whole body in memory by design)\n",
                static_cast<double>(ours.peak_rss_kib) / static_cast<double>(curl.peak_rss_kib));
  }
  std::filesystem::remove_all(folder);
  return curl.ok && ours.ok ? 0 : 1;
}
