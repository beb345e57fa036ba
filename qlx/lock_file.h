// Advisory locks between programs: an exclusive flock on a lock file. An installation's lock is
// removed by its holder as it lets go; a lock beside a file that several programs save stays in
// place, so that every writer locks the same file. The kernel drops the lock of a process that
// has ended, so a file left by a killed holder is free to take.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace qlx {

class LockFile {
 public:
  enum class State {
    kHeld,    // this object holds the lock
    kBusy,    // the file exists and another open file holds it
    kFailed,  // the lock could not be taken at all (error() says why): nobody is known to hold it
  };

  struct Options {
    // A lock held by someone else is tried again for up to `patience`, so a brief probe
    // (ProbeLockFile) never reads as a holder; or waited for however long it is held.
    std::chrono::milliseconds patience{500};
    bool wait_until_free = false;
    // The file stays when the lock is let go (the holder removes it otherwise).
    bool keep_file = false;
    mode_t create_mode = 0600;
  };
  // The settings' lock beside a file: waited for, kept, made for every user (less the umask).
  static Options KeptBesideAFile();

  // Takes the lock at `path`, creating the file when it is missing.
  static LockFile Take(const std::filesystem::path& path, const Options& options);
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
  // kFailed said in full: "Cannot open <path>: <reason>" or "Cannot lock <path>: <reason>".
  std::string ErrorText() const;
  // Lets go, removing the file unless it is kept; nothing when not held.
  void Release();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  State state_ = State::kFailed;
  int error_ = 0;
  bool open_failed_ = false;
  bool keep_file_ = false;
};

// The lock file's name beside a file that several programs save: "<name>.lock". It is never
// removed (LockFile::KeptBesideAFile), so every writer locks the same file.
std::filesystem::path LockFileFor(const std::filesystem::path& target);

enum class LockProbe {
  kFree,     // no file, or nobody holds it
  kHeld,     // another open file holds it
  kUnknown,  // the file is there but cannot be opened: taken as held by whoever asks
};
// Whether the lock at `path` is held, without creating the file or holding anything after.
LockProbe ProbeLockFile(const std::filesystem::path& path);

}  // namespace qlx
