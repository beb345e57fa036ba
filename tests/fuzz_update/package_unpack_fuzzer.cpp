// libFuzzer target: the update package unpacker over one buffer, into a scratch staging folder
// of this process. Whatever the bytes, nothing may land outside the staging folder or as a link,
// and what was unpacked is what the staging check and the manifest list then see.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "qlx/update/staging.h"
#include "update/update_archive.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder per input, removed again when the input is done (libFuzzer ends without
// running exit handlers).
class Scratch {
 public:
  Scratch() {
    // In memory when the machine offers it: the unpacker syncs every file it writes.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "cvn_unpack_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch scratch;
  const fs::path staging = scratch.path() / "staging";
  std::error_code ec;
  // A sibling the archive would have to escape to reach.
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside, ec);

  qlx::update::ArchiveLimits limits;
  limits.max_unpacked_bytes = 1 << 22;  // keep each run small
  std::string error;
  const bool unpacked =
      qlx::update::ExtractUpdateArchiveBytes(std::span<const std::uint8_t>(data, size), staging, limits, {}, error);
  if (!unpacked && error.empty()) __builtin_trap();
  if (!fs::is_empty(outside, ec)) __builtin_trap();
  for (fs::directory_iterator it(scratch.path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path() != staging && it->path() != outside) __builtin_trap();
  }
  if (!unpacked) return 0;
  for (fs::recursive_directory_iterator it(staging, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (status.type() != fs::file_type::regular && status.type() != fs::file_type::directory) __builtin_trap();
  }
  std::string list_error;
  const auto files = qlx::update::ListStagingFiles(staging, list_error);
  std::string check_error;
  if (qlx::update::ValidateStagingFolder(staging, {}, check_error) && files.empty()) __builtin_trap();
  for (const std::string& file : files) {
    std::string normalized;
    if (!qlx::update::CheckRelativePath(file, normalized, nullptr) || normalized != file ||
        qlx::update::IsProtectedPath(file)) {
      __builtin_trap();
    }
  }
  return 0;
}
