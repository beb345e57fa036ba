#include "qlx/update/install_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "qlx/file_io.h"
#include "qlx/file_replace.h"
#include "qlx/update/install_journal.h"

namespace qlx::update {

namespace fs = std::filesystem;

namespace {

// Keeps the error number of the first failure across the clean-up after it.
bool FailWith(int error) {
  errno = error != 0 ? error : EIO;
  return false;
}

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

// Gives the copy the source's owner and group. 0, or the error number when they cannot both be
// given; a process that may not give the owner still gives the group when it may.
int TakeOwner(int out, const struct stat& source) {
  struct stat copy {};
  if (::fstat(out, &copy) != 0) return errno;
  if (copy.st_uid == source.st_uid && copy.st_gid == source.st_gid) return 0;
  if (::fchown(out, source.st_uid, source.st_gid) == 0) return 0;
  const int error = errno;
  if (copy.st_gid != source.st_gid) ::fchown(out, static_cast<uid_t>(-1), source.st_gid);
  return error;
}

// The system may drop a set-group-id bit without an error (a group the writer is not in): the
// mode is read back, so a copy without it is a failure and not a silent change.
int SetWholeMode(int out, mode_t bits) {
  if (::fchmod(out, bits) != 0) return errno;
  struct stat copy {};
  if (::fstat(out, &copy) != 0) return errno;
  return (copy.st_mode & 07777) == bits ? 0 : EPERM;
}

}  // namespace

bool CopyFileSynced(const fs::path& from, const fs::path& to, std::optional<mode_t> mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat info {};
  const int not_regular = ::fstat(in, &info) != 0 ? errno : (S_ISREG(info.st_mode) ? 0 : EINVAL);
  if (not_regular != 0) {
    ::close(in);
    return FailWith(not_regular);
  }
  // The whole mode: set-user-id, set-group-id and sticky bits are part of what is put back.
  const mode_t bits = mode.value_or(info.st_mode & 07777);
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits & 0777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return FailWith(error);
  }
  std::vector<char> buffer(1 << 20);
  int failure = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) failure = errno;
    if (got <= 0) break;
    errno = 0;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got))) {
      failure = errno != 0 ? errno : EIO;
      break;
    }
  }
  // A copy that keeps the whole mode (a backup, an undo) keeps the owner too where the process
  // may give it: run as root, it would otherwise come back root's. A set-id bit means "run as
  // this owner", so a copy that has it without its owner and group fails.
  if (failure == 0 && (!mode || (bits & kSetIdBits) != 0)) {
    const int owner = TakeOwner(out, info);
    if ((bits & kSetIdBits) != 0) failure = owner;
  }
  if (failure == 0) failure = SetWholeMode(out, bits);
  if (failure == 0 && ::fsync(out) != 0) failure = errno;
  ::close(in);
  if (::close(out) != 0 && failure == 0) failure = errno;
  return failure == 0 || FailWith(failure);
}

bool FoldersAreReal(const fs::path& install_dir, const std::string& relative) {
  fs::path folder = install_dir;
  const fs::path parent = fs::path(relative).parent_path();
  for (const fs::path& part : parent) {
    folder /= part;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

bool ReplaceFileAndSyncFolder(const fs::path& path, const std::string& text, mode_t mode) {
  ReplaceOptions options;
  options.temporary = path.string() + kReplacingSuffix;
  options.create_mode = mode;
  const ReplaceResult result = ReplaceFileDurably(path, text, options);
  return result.failed == ReplaceResult::Step::kNone || FailWith(result.error);
}

std::string ReadSmallFile(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return ok ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : std::string();
}

}  // namespace qlx::update
