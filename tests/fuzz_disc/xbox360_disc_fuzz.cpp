// libFuzzer target over the disc image reader: the input is an image from its volume
// descriptor on (the 64 KiB before it stay zero), probed and then extracted. An input
// may make the reader fail, never crash, hang, or write outside the target folder.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "qlx/xbox360_disc.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDescriptorOffset = 0x10000;

// The target's folder, made for each input and removed with it: libFuzzer ends a run without
// running exit handlers, so a folder kept for the whole process would outlive it.
class ScratchFolder {
 public:
  ScratchFolder() {
    // Memory-backed when the machine has it.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "xbox360_disc_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

int ImageFd() {
  static const int fd = ::memfd_create("disc_image", MFD_CLOEXEC);
  return fd;
}

void WriteImage(const std::uint8_t* data, std::size_t size) {
  const int fd = ImageFd();
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, off_t(kDescriptorOffset + size)) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(kDescriptorOffset + done));
    if (n <= 0) std::abort();
    done += std::size_t(n);
  }
}

// Only the target folder may appear in the scratch folder.
void CheckNothingEscaped(const fs::path& scratch, const fs::path& target) {
  for (const auto& entry : fs::directory_iterator(scratch)) {
    if (entry.path() != target) {
      std::fprintf(stderr, "written outside the target: %s\n", entry.path().c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteImage(data, size);
  const std::string image = "/proc/self/fd/" + std::to_string(ImageFd());
  const ScratchFolder scratch;
  const fs::path target = scratch.path() / "t";
  qlx::ProbeXbox360Disc(image);
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> done{0}, total{0};
  // Nothing may escape, names that are not UTF-8 included, and a success reaches its total.
  const std::string result = qlx::ExtractXbox360Disc({cancel, done, total}, image, target.string());
  if (result.empty() && done.load() != total.load()) std::abort();
  CheckNothingEscaped(scratch.path(), target);
  return 0;
}
