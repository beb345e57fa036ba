// Storing a download: the body held in memory goes to "<target>.part", which then replaces the
// target, with a digest or another reader running over the body on a thread of its own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

#include "qlx/file_io.h"
#include "qlx/file_util.h"
#include "qlx/http.h"
#include "qlx/http_parsing.h"
#include "rex/thread_start.h"

namespace qlx {
namespace {

// Pieces of the held body per write: one huge write costs more than the same bytes in
// pieces the page cache takes in its stride.
constexpr std::size_t kWritePieceBytes = 512 * 1024;
// Every this many bytes the disk is asked to start writing what came before, so that the
// flush before the move finds little left to do.
constexpr std::size_t kWritebackBytes = 8 << 20;

// Straight from the body to the file: no buffer of the C library in between. 0 when all of it
// was written, else the error number (a full disk, a file-size limit).
int WriteBody(int fd, std::string_view body) {
  std::size_t written = 0, flushed = 0;
  while (written < body.size()) {
    const std::size_t piece = std::min(body.size() - written, kWritePieceBytes);
    errno = 0;
    if (!WriteAll(fd, body.data() + written, piece)) return errno != 0 ? errno : EIO;
    written += piece;
    if (written - flushed >= kWritebackBytes) {
      ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed), SYNC_FILE_RANGE_WRITE);
      flushed = written;
    }
  }
  return 0;
}

std::string CannotWrite(const std::string& target, int error) {
  return "Cannot write " + target + " (" + std::strerror(error) + ").";
}

// Writes the body to the partial file and moves it over the target; a failure removes the
// partial file and leaves the target as it was.
std::string StoreBody(std::string_view body, const std::string& target) {
  const std::string partial = target + ".part";
  const int out = CreateFreshFile(partial);  // never follows what stands at the name
  if (out < 0) return CannotWrite(target, errno);
  int failure = WriteBody(out, body);
  if (::close(out) != 0 && failure == 0) failure = errno;
  errno = 0;
  if (failure == 0 && !ReplaceFile(partial, target)) failure = errno != 0 ? errno : EIO;
  if (failure != 0) {
    std::remove(partial.c_str());
    return CannotWrite(target, failure);
  }
  return {};
}

// Stores the body while `alongside` runs over it on a thread of its own; both only read it.
std::string StoreBodyAlongside(std::string_view body, const std::string& target,
                               const std::function<void(std::string_view)>& alongside) {
  if (!alongside) return StoreBody(body, target);
  std::thread worker;
  try {
    worker = rex::threading::StartThread("HttpAlongside", [&] { alongside(body); });
  } catch (const std::system_error&) {
    alongside(body);  // no thread to spare: one after the other
  }
  std::string error = StoreBody(body, target);
  if (worker.joinable()) worker.join();
  return error;
}

std::string WriteDownload(Task* task, std::string_view url, std::string_view utf8_target,
                          const HttpOptions& options, std::string& body,
                          const std::function<void(std::string_view)>& alongside) {
  std::string error = HttpGet(url, body, task, options);
  if (!error.empty()) return error;
  return StoreBodyAlongside(body, std::string(utf8_target), alongside);
}

}  // namespace

std::string DownloadFileKeepingBody(Task* task, std::string_view url, std::string_view utf8_target,
                                    const HttpOptions& options, std::string& body,
                                    const std::function<void(std::string_view)>& while_storing) {
  try {
    std::string error = WriteDownload(task, url, utf8_target, options, body, while_storing);
    if (!error.empty()) std::string().swap(body);
    return error;
  } catch (const std::bad_alloc&) {
    std::string().swap(body);
    return http::kNoMemory;
  } catch (const std::exception&) {
    std::string().swap(body);
    return "Cannot write " + std::string(utf8_target) + ".";
  }
}

std::string DownloadFile(Task* task, std::string_view url, std::string_view utf8_target,
                         const HttpOptions& options) {
  std::string body;
  return DownloadFileKeepingBody(task, url, utf8_target, options, body);
}

}  // namespace qlx
