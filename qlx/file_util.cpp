/*
 * Works on files named by UTF-8 text: converts between UTF-8 and UTF-16, opens files after
 * checking their type, probes folders for writing, and creates, replaces and renames files. User
 * files are opened through OpenUserFile, which judges the opened descriptor rather than the name,
 * and the stream opener and the folder probe build on it. Failures come back as return values, but
 * functions that go through PathFromUtf8 throw on malformed UTF-8.
 */
#include "qlx/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "qlx/file_replace.h"
#include "qlx/utf8.h"

namespace qlx {
namespace {

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // 0x1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its lower ten 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool SyncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file system that cannot sync it
  ::close(fd);
  return ok;
}

}  // namespace

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  bool ok = true;
  // DecodeUtf8 moves `pos` on, so the loop has no step of its own. `ok` is not read afterwards:
  // malformed input is not reported to the caller.
  for (std::size_t pos = 0; pos < utf8.size();) AppendUtf16(out, DecodeUtf8(utf8, pos, ok));
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    // A high surrogate counts only with a low one right after it: 0xD83D 0xDE00 gives 0x1F600, and
    // the extra step of `i` passes the second unit.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner, at the end of the text too, has no UTF-8 form.
      cp = kUtf8Replacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string WideToUtf8(const char16_t* wide) {
  if (wide == nullptr) return {};
  // The view ends at the first zero unit, so the text must be terminated.
  return WideToUtf8(std::u16string_view(wide));
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  // Bad bytes are refused rather than replaced, since a changed name would lead to another file.
  if (!IsValidUtf8(utf8)) {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            "The path is not valid UTF-8");
  }
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The path's bytes go to fopen unchecked, so malformed UTF-8 does not throw here as it does in
// PathFromUtf8.
std::FILE* OpenFileUtf8(std::string_view utf8_path, const char* mode) {
  if (mode == nullptr) return nullptr;
  // "e": close on exec, so that a started program does not inherit our files.
  const std::string mode_cloexec = std::string(mode) + "e";
  return std::fopen(std::string(utf8_path).c_str(), mode_cloexec.c_str());
}

#ifdef CVN_TEST_SEAMS
namespace {
std::mutex g_refused_mutex;
std::string g_refused_read;

bool ReadingRefused(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_refused_mutex);
  // Empty means that nothing is refused. The text is compared exactly, so another spelling of the
  // same path is still read.
  return !g_refused_read.empty() && g_refused_read == path;
}
}  // namespace

void testing::RefuseReadingOf(std::string utf8_path) {
  std::lock_guard<std::mutex> lock(g_refused_mutex);
  g_refused_read = std::move(utf8_path);
}
#endif

namespace {

// Returns the -1 that the openers hand on, so a failure is one return statement; `why` may be
// null.
int FailOpen(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return -1;
}

std::string FileTypeRefusal(mode_t mode) {
  return S_ISDIR(mode) ? "is a folder" : "is not a regular file";
}

}  // namespace

// The order is open, check the type, clear O_NONBLOCK, empty. The type comes from the descriptor,
// so a later change of what the path names does not matter, and a file is emptied only once it is
// accepted. With kWrite, a missing file is created.
int OpenUserFile(std::string_view utf8_path, UserFileAccess access, std::string* why, bool allow_block_device) {
  const std::string path(utf8_path);
#ifdef CVN_TEST_SEAMS
  if (access == UserFileAccess::kRead && ReadingRefused(path)) return FailOpen(why, std::strerror(EACCES));
#endif
  // No O_TRUNC yet: a device or FIFO must not be emptied or written before its type is known.
  const int flags = access == UserFileAccess::kRead ? O_RDONLY : (O_WRONLY | O_CREAT);
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    // A FIFO opened for writing without a reader reports ENXIO rather than its type.
    if (errno == ENXIO) return FailOpen(why, "is not a regular file");
    if (errno == EISDIR) return FailOpen(why, "is a folder");
    return FailOpen(why, std::strerror(errno));
  }
  struct stat st {};
  std::string refusal;
  if (::fstat(fd, &st) != 0) {
    refusal = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode) && !(allow_block_device && S_ISBLK(st.st_mode))) {
    refusal = FileTypeRefusal(st.st_mode);
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    refusal = std::strerror(errno);
  } else if (access == UserFileAccess::kWrite && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    refusal = std::strerror(errno);
  }
  // An empty `refusal` stands for success, so each failing branch above must set a text.
  if (refusal.empty()) return fd;
  ::close(fd);
  return FailOpen(why, std::move(refusal));
}

std::FILE* OpenUserFileStream(std::string_view utf8_path, UserFileAccess access, std::string* why) {
  const int fd = OpenUserFile(utf8_path, access, why);
  if (fd < 0) return nullptr;
  // From here a successful stream owns `fd`, and fclose closes it; only when fdopen fails is it
  // still ours to close.
  std::FILE* file = ::fdopen(fd, access == UserFileAccess::kRead ? "rb" : "wb");
  if (file == nullptr) {
    // The reason is taken before the close, which may change errno.
    FailOpen(why, std::strerror(errno));
    ::close(fd);
  }
  return file;
}

namespace {

#ifdef CVN_TEST_SEAMS
bool FullInTests(std::string_view folder) {
  const char* list = std::getenv(testing::kFullFoldersVariable);
  std::string_view rest = list != nullptr ? list : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // With "/a:/b" this tests "/a", then "/b"; for the last entry `colon` is npos and substr takes
    // all that is left.
    if (rest.substr(0, colon) == folder) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}
#endif

}  // namespace

// Tries a real write, because a full disk does not show in the permissions. The probe name must be
// one that nobody needs: a regular file already there is emptied and then removed.
bool CanWriteInFolder(std::string_view utf8_folder, std::string_view probe_name) {
  std::string folder(utf8_folder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The root keeps its slash above, so its probe is "//name", which Linux takes as "/name".
  const std::string probe = folder + "/" + std::string(probe_name);
  const int fd = OpenUserFile(probe, UserFileAccess::kWrite);
  if (fd < 0) return false;
  // A file system may put off finding room for the byte; fsync brings that error out now.
  bool written = ::write(fd, "x", 1) == 1 && ::fsync(fd) == 0;
#ifdef CVN_TEST_SEAMS
  if (FullInTests(folder)) {
    // As on a full disk: the file is there, the byte is not.
    written = false;
    if (::ftruncate(fd, 0) != 0) written = false;
  }
#endif
  // Some file systems, networked ones among them, report a failed write only at the close.
  if (::close(fd) != 0) written = false;
  ::unlink(probe.c_str());
  return written;
}

std::int64_t FileSize(std::string_view utf8_path) {
  const std::filesystem::path path = PathFromUtf8(utf8_path);
  struct stat st {};
  // Follows links. A missing file gives -1, so 0 is left to mean an empty one.
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool RemoveFile(std::string_view utf8_path) {
  const std::filesystem::path path = PathFromUtf8(utf8_path);
  std::error_code ec;
  // When nothing is there, remove gives false without an error, so a missing file also counts as
  // false. An empty folder is removed like a file.
  return std::filesystem::remove(path, ec) && !ec;
}

// Unlinks the name and then creates it with O_EXCL, so the descriptor belongs to a file made by
// this call and not to a file or link that was there. If the name is taken again in between, both
// steps are repeated, three rounds at most.
int CreateFreshFile(std::string_view utf8_path) {
  constexpr int kAttempts = 3;
  const std::string path(utf8_path);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Linux reports EISDIR for a folder. rmdir removes only an empty one; a full one stays, and
    // the open then fails with EEXIST.
    if (::unlink(path.c_str()) != 0 && errno == EISDIR) ::rmdir(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool ReplaceFile(std::string_view utf8_from, std::string_view utf8_to) {
  const std::string from(utf8_from), to(utf8_to);
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return false;
  // The contents must reach the disk before the rename, or a crash could leave the new name on a
  // file without its bytes.
  if (S_ISREG(st.st_mode) && !SyncPath(from)) return false;
  return RenameReplacing(from, to);
}

// Works on the text alone, without looking at links or at whether the path exists: "..\data\" from
// "/home/games" becomes "/home/data".
std::string NormalizePathFrom(std::string_view utf8_path, std::string_view current_folder) {
  // Paths reach us in the Windows form too, so a backslash separates like a slash.
  std::string text(utf8_path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::filesystem::path path = PathFromUtf8(text);
  if (path.is_relative()) path = PathFromUtf8(current_folder) / path;
  std::string out = path.lexically_normal().string();
  // lexically_normal keeps a trailing separator after "dir/.."; the full-path rule does not.
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string NormalizePath(std::string_view utf8_path) {
  PathFromUtf8(utf8_path);  // strict before anything else
  // Without this, an empty path would come out as the current folder.
  if (utf8_path.empty()) return {};
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only a buffer that is too small is worth another try, doubling from 4096. After any other
    // error, or past 1 MiB, the path goes back as it came.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string(utf8_path);
    buffer.resize(buffer.size() * 2);
  }
  return NormalizePathFrom(utf8_path, buffer.data());
}

namespace {

std::atomic<bool> simulate_no_replace_unsupported{false};

int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (simulate_no_replace_unsupported.load()) {
    // The same errno as from a file system without RENAME_NOREPLACE, so the caller takes its real
    // fallback.
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// Must come right after the failed call, before another one changes errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (RenameNoReplace(from, to) == 0) return {};
  // Only these two say that the flag is not supported; others, such as EEXIST for a taken name,
  // are the answer itself.
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(from, error);
  if (error) return error;
  if (status.type() == std::filesystem::file_type::directory) {
    // Folders cannot be hard-linked, so the name is looked up before a plain rename.
    // symlink_status makes a dangling link count as taken.
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) {
      return std::make_error_code(std::errc::file_exists);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
    return {};
  }
  // link fails with EEXIST when the name is taken, so nothing is replaced. Until the unlink both
  // names lead to the same file, and if that fails both remain and the error is returned.
  if (::link(from.c_str(), to.c_str()) != 0) return LastError();
  if (::unlink(from.c_str()) != 0) return LastError();
  return {};
}

#ifdef CVN_TEST_SEAMS
namespace testing {
void SimulateNoReplaceUnsupported(bool on) { simulate_no_replace_unsupported.store(on); }
}  // namespace testing
#endif

}  // namespace qlx
