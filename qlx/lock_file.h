// Advisory locks between the programs of an installation: an exclusive flock on a lock file,
// which the holder removes as it lets go. The kernel drops the lock of a process that has
// ended, so a file left by a killed holder is free to take.
#pragma once

#include <chrono>
#include <filesystem>

namespace qlx {

class LockFile {
 public:
  enum class State {
    kHeld,    // this object holds the lock
    kBusy,    // the file exists and another open file holds it
    kFailed,  // the lock could not be taken at all (error() says why): nobody is known to hold it
  };

  // Takes the lock at `path`, creating the file when it is missing. A lock held by someone
  // else is tried again for up to `patience`, so a brief probe (ProbeLockFile) never reads as
  // a holder.
  static LockFile Take(const std::filesystem::path& path,
                       std::chrono::milliseconds patience = std::chrono::milliseconds(500));

  LockFile() = default;
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  State state() const { return state_; }
  bool held() const { return state_ == State::kHeld; }
  int error() const { return error_; }  // the errno of kFailed
  // Removes the file and lets go; nothing when not held.
  void Release();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  State state_ = State::kFailed;
  int error_ = 0;
};

enum class LockProbe {
  kFree,     // no file, or nobody holds it
  kHeld,     // another open file holds it
  kUnknown,  // the file is there but cannot be opened: taken as held by whoever asks
};
// Whether the lock at `path` is held, without creating the file or holding anything after.
LockProbe ProbeLockFile(const std::filesystem::path& path);

}  // namespace qlx
