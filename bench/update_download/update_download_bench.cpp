// The update client's download and verification of a 512 MiB package (the transfer, the one
// read of the archive into memory and its SHA-256, as a ZIP package is verified) against
// `curl -o` followed by `sha256sum` of the same file, in the same run; and the client's
// SHA-256 of a file against `openssl dgst -sha256` of it. Rounds alternate the order; the
// figures are medians.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/http_server.h"
#include "fixtures/temp_dir.h"
#include "qlx/http.h"
#include "qlx/task.h"
#include "qlx/update/sha256.h"
#include "update/update_archive.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kPackageBytes = 512ull << 20;
constexpr int kRounds = 5;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a command through the shell (fixed text, no outside input); its output is discarded.
bool Shell(const std::string& command) { return std::system((command + " > /dev/null").c_str()) == 0; }

// Our download and verification; false when the digest does not match.
bool Ours(const std::string& url, const fs::path& target, const std::string& digest) {
  qlx::HttpOptions options;
  options.max_bytes = static_cast<std::int64_t>(kPackageBytes) + 1048576;
  options.expected_bytes = static_cast<std::int64_t>(kPackageBytes);
  qlx::Task task;
  if (!qlx::DownloadFile(&task, url, target.string(), options).empty()) return false;
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!qlx::update::ReadUpdateArchive(target, qlx::update::ArchiveLimits{}, bytes, error)) return false;
  qlx::update::Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return qlx::update::HexDigest(sha.Final()) == digest;
}

}  // namespace

int main() {
  qlx::InitHttp();
  cvn::fixtures::TempDir dir("cvn_update_bench");
  cvn::fixtures::HttpTestServer server;
  cvn::fixtures::HttpScript script;
  script.pattern_bytes = kPackageBytes;
  server.Route("/package.zip", script);
  const std::string url = server.Url("/package.zip");
  const fs::path ours_file = dir.path() / "ours.zip";
  const fs::path curl_file = dir.path() / "curl.zip";

  // The digest, from one untimed transfer.
  if (!Shell("curl -s -o '" + curl_file.string() + "' '" + url + "'")) return 1;
  std::string error;
  const std::string digest = qlx::update::Sha256OfFile(curl_file, error);

  std::vector<double> ours, peer, ours_sha, openssl;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove(ours_file);
    fs::remove(curl_file);
    auto run_ours = [&] {
      const auto start = std::chrono::steady_clock::now();
      if (!Ours(url, ours_file, digest)) std::fprintf(stderr, "our download failed\n");
      ours.push_back(Since(start));
    };
    auto run_peer = [&] {
      const auto start = std::chrono::steady_clock::now();
      Shell("curl -s -o '" + curl_file.string() + "' '" + url + "' && sha256sum '" + curl_file.string() + "'");
      peer.push_back(Since(start));
    };
    auto run_ours_sha = [&] {
      const auto start = std::chrono::steady_clock::now();
      std::string e;
      qlx::update::Sha256OfFile(ours_file, e);
      ours_sha.push_back(Since(start));
    };
    auto run_openssl = [&] {
      const auto start = std::chrono::steady_clock::now();
      Shell("openssl dgst -sha256 '" + ours_file.string() + "'");
      openssl.push_back(Since(start));
    };
    if (round % 2 == 0) {
      run_ours();
      run_peer();
      run_ours_sha();
      run_openssl();
    } else {
      run_peer();
      run_ours();
      run_openssl();
      run_ours_sha();
    }
  }
  const double mib = static_cast<double>(kPackageBytes) / 1048576.0;
  std::printf("download and verify %.0f MiB (median of %d): ours %.3f s, curl -o + sha256sum %.3f s, ratio %.2f\n", mib,
              kRounds, Median(ours), Median(peer), Median(ours) / Median(peer));
  std::printf("SHA-256 of the file: ours %.0f MiB/s, openssl dgst %.0f MiB/s, throughput ratio %.2f\n",
              mib / Median(ours_sha), mib / Median(openssl), Median(openssl) / Median(ours_sha));
  return 0;
}
