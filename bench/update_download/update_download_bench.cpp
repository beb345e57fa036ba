// The update client's download and verification of a 512 MiB package (the package download's
// own steps: the transfer into memory, the file written and moved into place, its size and the
// SHA-256 of the held bytes) against `curl -o` followed by `openssl dgst -sha256` of the same
// file, in turning order over several rounds after one warm-up round. Figures: median times,
// their ratio, and each one's peak resident memory against the package's size. The peer run
// once more with `sync` before the digest shows what the flush to the disk costs.
//
// Usage: update_download_bench [rounds] (default 5)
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
#include "fixtures/temp_dir.h"
#include "qlx/http.h"
#include "qlx/task.h"
#include "qlx/update/sha256.h"
#include "update/update_controller.h"

namespace {

namespace fs = std::filesystem;
using cvn::bench::Median;
using cvn::bench::SecondsSince;

constexpr std::uint64_t kPackageBytes = 512ull << 20;
constexpr double kTimeGoal = 1.1;      // within 10 % of curl -o + openssl dgst
constexpr double kResidentGoal = 1.1;  // peak resident memory at most 1.1 times the package

double RunOurs(const qlx::update::DownloadJob& job, const std::string& digest, std::vector<double>& resident) {
  qlx::Task task;
  cvn::bench::ResetPeakResident();
  const auto start = std::chrono::steady_clock::now();
  std::string package;
  const std::string error = qlx::update::DownloadAndVerifyPackage(task, job, digest, package);
  const double seconds = SecondsSince(start);
  resident.push_back(cvn::bench::PeakResidentMiB());
  if (!error.empty()) std::fprintf(stderr, "DownloadAndVerifyPackage: %s\n", error.c_str());
  return error.empty() ? seconds : -1;
}

// `synced`: the file is flushed to the disk before it is hashed, as our download flushes it
// before the move; curl alone leaves it in the page cache.
double RunPeer(const std::string& url, const fs::path& target, bool synced, std::vector<double>& resident) {
  double fetch_mib = 0, sync_mib = 0, hash_mib = 0;
  const auto start = std::chrono::steady_clock::now();
  bool ok = cvn::bench::RunProgram({"curl", "-s", "-o", target.string(), url}, &fetch_mib);
  if (ok && synced) ok = cvn::bench::RunProgram({"sync", target.string()}, &sync_mib);
  ok = ok && cvn::bench::RunProgram({"openssl", "dgst", "-sha256", target.string()}, &hash_mib);
  const double seconds = SecondsSince(start);
  resident.push_back(std::max({fetch_mib, sync_mib, hash_mib}));
  return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  qlx::InitHttp();
  cvn::fixtures::TempDir dir("cvn_update_bench");
  cvn::fixtures::HttpTestServer server;
  cvn::fixtures::HttpScript script;
  script.pattern_bytes = kPackageBytes;
  script.piece_bytes = 1 << 20;
  server.Route("/package.zip", script);
  const std::string url = server.Url("/package.zip");
  const fs::path curl_file = dir.path() / "curl.zip";

  qlx::update::DownloadJob job;
  job.config.user_agent = "corvane-update-bench";
  job.package.name = "Corvane-v9.0.0-linux-x64.zip";
  job.package.url = url;
  job.package.size = static_cast<std::int64_t>(kPackageBytes);
  job.package_path = dir.path() / "update.zip";
  // The digest, from one untimed transfer.
  if (!cvn::bench::RunProgram({"curl", "-s", "-o", curl_file.string(), url})) {
    cvn::bench::CannotMeasure("download against curl", "curl is not on this machine or failed");
    return cvn::bench::ExitStatus();
  }
  std::string error;
  const std::string digest = qlx::update::Sha256OfFile(curl_file, error);
  if (digest.empty()) {
    cvn::bench::CannotMeasure("download against curl", error);
    return cvn::bench::ExitStatus();
  }

  std::vector<double> ours_resident, peer_resident, synced_resident;
  const std::vector<cvn::bench::Contender> contenders = {
      {"download + verify", [&] { return RunOurs(job, digest, ours_resident); }},
      {"curl -o + openssl dgst", [&] { return RunPeer(url, curl_file, false, peer_resident); }},
      {"curl -o + sync + openssl dgst", [&] { return RunPeer(url, curl_file, true, synced_resident); }},
  };
  std::printf("512 MiB package, %d rounds after a warm-up round\n", rounds);
  auto times = cvn::bench::RunRounds(contenders, rounds + 1, [&] {
    fs::remove(job.package_path);
    fs::remove(curl_file);
  });
  if (times.empty()) {
    cvn::bench::CannotMeasure("download against curl", "a contender failed");
    return cvn::bench::ExitStatus();
  }
  cvn::bench::DropWarmUpRound(times);
  for (std::vector<double>* r : {&ours_resident, &peer_resident, &synced_resident}) r->erase(r->begin());

  const double package_mib = static_cast<double>(kPackageBytes) / (1 << 20);
  std::printf("  median download + verify        %7.3f s  peak resident %7.1f MiB\n", Median(times[0]),
              Median(ours_resident));
  std::printf("  median curl -o + openssl dgst   %7.3f s  peak resident %7.1f MiB\n", Median(times[1]),
              Median(peer_resident));
  std::printf("  median the same with sync       %7.3f s  peak resident %7.1f MiB\n", Median(times[2]),
              Median(synced_resident));
  const double ratio = cvn::bench::PrintRatio("ours / (curl -o + openssl dgst)", times[0], times[1]);
  bool pass = cvn::bench::PrintVerdict("time, ours / (curl -o + openssl dgst)", ratio, kTimeGoal);
  cvn::bench::PrintRatio("ours / (curl -o + sync + openssl dgst), no goal: the same durability", times[0], times[2]);
  pass = cvn::bench::PrintVerdict("peak resident, ours / package size", Median(ours_resident) / package_mib,
                                  kResidentGoal) &&
         pass;
  std::printf("\n%s\n", pass ? "all goals PASS" : "some goals MISS");
  return cvn::bench::ExitStatus();
}
