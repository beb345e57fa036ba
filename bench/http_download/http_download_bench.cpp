// qlx::DownloadFile of a 256 MiB and a 1 GiB body served on 127.0.0.1, against `curl -o` of the
// same address followed by `sync` of the file (the download syncs its file before the move),
// in alternating order over several rounds; medians and their ratio. qlx::HttpGet into
// memory is timed as well, to show the transfer apart from the disk.
//
// Usage: http_download_bench [rounds] (default 5)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

namespace fs = std::filesystem;

struct Run {
  double seconds = 0;
  bool ok = false;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%s could not be started\n", argv[0]);
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

qlx::HttpOptions OptionsFor(std::uint64_t bytes) {
  qlx::HttpOptions options;
  options.max_bytes = static_cast<std::int64_t>(bytes);
  return options;
}

Run RunOurs(const std::string& url, const fs::path& target, std::uint64_t bytes) {
  qlx::Task task;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = qlx::DownloadFile(&task, url, target.string(), OptionsFor(bytes));
  Run run{Since(start), error.empty() && fs::file_size(target) == bytes};
  if (!error.empty()) std::fprintf(stderr, "qlx::DownloadFile: %s\n", error.c_str());
  fs::remove(target);
  return run;
}

Run RunOursToMemory(const std::string& url, std::uint64_t bytes) {
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = qlx::HttpGet(url, body, nullptr, OptionsFor(bytes));
  return Run{Since(start), error.empty() && body.size() == bytes};
}

Run RunCurl(const std::string& url, const fs::path& target, std::uint64_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  const bool fetched = RunProgram({"curl", "-s", "-o", target.string(), url});
  const bool synced = fetched && RunProgram({"sync", target.string()});
  Run run{Since(start), synced && fs::file_size(target) == bytes};
  fs::remove(target);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool BenchSize(cvn::fixtures::HttpTestServer& server, const fs::path& folder, std::uint64_t bytes, int rounds) {
  const std::string path = "/body-" + std::to_string(bytes >> 20);
  cvn::fixtures::HttpScript script;
  script.pattern_bytes = bytes;
  script.piece_bytes = 1 << 20;
  server.Route(path, script);
  const std::string url = server.Url(path);
  const double mib = static_cast<double>(bytes) / (1 << 20);

  std::vector<double> curl, ours, memory;
  bool ok = true;
  std::printf("\n%.0f MiB, %d rounds\n", mib, rounds);
  for (int round = 0; round < rounds; ++round) {
    Run c, o;
    // Alternate which goes first, so neither always meets a cold or a warm page cache.
    if (round % 2 == 0) {
      c = RunCurl(url, folder / "curl.bin", bytes);
      o = RunOurs(url, folder / "ours.bin", bytes);
    } else {
      o = RunOurs(url, folder / "ours.bin", bytes);
      c = RunCurl(url, folder / "curl.bin", bytes);
    }
    const Run m = RunOursToMemory(url, bytes);
    ok = ok && c.ok && o.ok && m.ok;
    curl.push_back(c.seconds);
    ours.push_back(o.seconds);
    memory.push_back(m.seconds);
    std::printf("  round %d (%s first): curl -o + sync %.3f s, DownloadFile %.3f s, HttpGet %.3f s%s\n", round + 1,
                round % 2 == 0 ? "curl" : "qlx", c.seconds, o.seconds, m.seconds, c.ok && o.ok && m.ok ? "" : "  FAIL");
  }
  const double c = Median(curl), o = Median(ours), m = Median(memory);
  std::printf("  median curl -o + sync   %7.3f s  %8.1f MiB/s\n", c, mib / c);
  std::printf("  median qlx::DownloadFile %6.3f s  %8.1f MiB/s\n", o, mib / o);
  std::printf("  median qlx::HttpGet      %6.3f s  %8.1f MiB/s  (into memory, no file)\n", m, mib / m);
  std::printf("  time ratio DownloadFile / (curl -o + sync): %.2f\n", o / c);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  cvn::fixtures::HttpTestServer server;
  char folder_template[] = "/tmp/qlx-http-bench-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) return 1;
  const fs::path folder(folder_template);
  qlx::InitHttp();

  bool ok = true;
  for (const std::uint64_t bytes : {256ull << 20, 1ull << 30}) ok = BenchSize(server, folder, bytes, rounds) && ok;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\npeak RSS of this process: %.1f MiB (qlx holds the whole body in memory by design)\n",
              usage.ru_maxrss / 1024.0);
  fs::remove_all(folder);
  return ok ? 0 : 1;
}
