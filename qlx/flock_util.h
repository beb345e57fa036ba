// What the lock files and the replacement's temporary files both do with an flock: take it
// through interruptions, and tell whether the locked file is still the one its path names.
#pragma once

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace qlx::detail {

inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A holder may remove the file as it lets go, a cleaner a file it takes for a leftover: only a
// lock on the file still at the path excludes the next taker.
inline bool StillAtPath(int fd, const std::filesystem::path& path) {
  struct stat held {}, current {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &current) == 0 && SameFile(held, current);
}

// 0 when taken; an interrupted wait goes on waiting. Otherwise -1 with errno (EWOULDBLOCK: held).
inline int LockExclusive(int fd, bool wait) {
  int result = 0;
  while ((result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace qlx::detail
