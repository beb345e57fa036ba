/*
 * Runs a job on a worker thread and hands its outcome back to a polling owner, with a cancellable
 * file copy as one such job. Start resets the shared fields and launches Run, which stores the
 * result text and then a final state; Poll sees that state, joins the worker and returns the task
 * to idle. The atomics carry cancel and progress between the threads, while the mutex guards the
 * two strings. A job has to watch the cancel flag itself, since nothing interrupts it.
 */
#include "qlx/task.h"

#include <unistd.h>

#include <exception>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "qlx/file_util.h"
#include "rex/thread_start.h"

namespace qlx {
namespace {

#ifdef CVN_TEST_SEAMS
std::atomic<bool> g_fail_thread_creation{false};
#endif

// Throws the exception type std::thread uses when no thread can be made, so a test goes through
// the same catch in Start.
void ThrowIfThreadCreationRefused() {
#ifdef CVN_TEST_SEAMS
  if (g_fail_thread_creation.load()) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
#endif
}

// An exception leaving a thread's function would terminate the process, so it becomes failure text
// here.
std::string RunJobCatching(Task::Job& job, Task& task) {
  try {
    return job(task);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unexpected error";
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// 8 MiB, which is also the most that is copied between two looks at the cancel flag.
constexpr std::size_t kCopyBufferBytes = 0x800000;

// Byte-wise, so that cleaning up never throws over a name that is not UTF-8.
void DiscardPartial(const std::string& path) { std::remove(path.c_str()); }

}  // namespace

#ifdef CVN_TEST_SEAMS
namespace testing {
void FailThreadCreation(bool on) { g_fail_thread_creation.store(on); }
}  // namespace testing
#endif

// Cancel wins over the text: a cancelled copy returns an empty string, which would otherwise count
// as success.
Task::State FinalTaskState(bool cancel_requested, std::string_view result) {
  if (cancel_requested) return Task::State::Cancelled;
  return result.empty() ? Task::State::Succeeded : Task::State::Failed;
}

// Blocks until the job notices the cancel and returns, because the worker uses this object to its
// last step.
Task::~Task() {
  cancel.store(true);
  if (worker.joinable()) worker.join();
}

bool Task::Start(std::string status_text, Job job) {
  if (state.load() == static_cast<std::int32_t>(State::Running)) return false;
  // A finished job that was never polled still has a joinable thread, and assigning over one would
  // terminate the process.
  if (worker.joinable()) worker.join();
  {
    std::lock_guard<std::mutex> guard(lock);
    status = std::move(status_text);
    result.clear();
  }
  cancel.store(false);
  done.store(0);
  total.store(0);
  // Set before the thread exists: a short job could otherwise store its final state first and have
  // Running written over it.
  state.store(static_cast<std::int32_t>(State::Running));
  try {
    ThrowIfThreadCreationRefused();
    worker = rex::threading::StartThread("QlxTask", &Task::Run, this, std::move(job));
  } catch (const std::system_error&) {
    // No worker will ever end the job: a task left "running" would block every later start.
    state.store(static_cast<std::int32_t>(State::Idle));
    return false;
  }
  return true;
}

void Task::Run(Job job) {
  std::string text = RunJobCatching(job, *this);
  const State final_state = FinalTaskState(cancel.load(), text);
  {
    std::lock_guard<std::mutex> guard(lock);
    result = std::move(text);
  }
  // Stored last, so that whoever sees a final state finds the result text already in place.
  state.store(static_cast<std::int32_t>(final_state));
}

std::int32_t Task::Poll(std::string* result_out) {
  const std::int32_t seen = state.load();
  if (seen == static_cast<std::int32_t>(State::Idle) ||
      seen == static_cast<std::int32_t>(State::Running)) {
    return 0;
  }
  // The wait is short, as the final state is the last thing the worker stores.
  if (worker.joinable()) worker.join();
  if (result_out != nullptr) {
    std::lock_guard<std::mutex> guard(lock);
    *result_out = result;
  }
  // Each outcome is reported once: after a 3 the next call returns 0.
  state.store(static_cast<std::int32_t>(State::Idle));
  return seen;
}

void Task::SetStatus(std::string text) {
  std::lock_guard<std::mutex> guard(lock);
  status = std::move(text);
}

std::string Task::Status() const {
  std::lock_guard<std::mutex> guard(lock);
  return status;
}

float Task::Progress() const {
  const std::int64_t t = total.load();
  if (t < 1) return -1.0f;
  return static_cast<float>(static_cast<double>(done.load()) / static_cast<double>(t));
}

std::string CopyFileWithProgress(Task& task, std::string_view utf8_from, std::string_view utf8_to) {
  const std::string from(utf8_from), to(utf8_to);
  const std::string partial = to + ".part";
  FileHandle source(OpenFileUtf8(from, "rb"));
  if (!source) return "Cannot read " + from;
  // A new file, so that a link standing at the partial name is never followed out of the folder.
  const int partial_fd = CreateFreshFile(partial);
  // On success the stream owns the descriptor; on failure it is still ours to close.
  FileHandle target(partial_fd >= 0 ? ::fdopen(partial_fd, "wb") : nullptr);
  if (!target) {
    if (partial_fd >= 0) {
      ::close(partial_fd);
      DiscardPartial(partial);
    }
    return "Cannot write to " + partial;
  }

  std::int64_t size = -1;
  try {
    size = FileSize(from);
  } catch (...) {
    // A name that is not UTF-8 fails the job; the partial file must not stay behind.
    target.reset();
    DiscardPartial(partial);
    throw;
  }
  std::vector<char> buffer(kCopyBufferBytes);
  std::string error;
  std::int64_t copied = 0;
  while (!task.cancel.load()) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), source.get());
    // Zero means end of file or a read error; ferror tells them apart after the loop.
    if (got == 0) break;
    if (std::fwrite(buffer.data(), 1, got, target.get()) != got) {
      error = "Writing failed: is the disk full?";
      break;
    }
    copied += static_cast<std::int64_t>(got);
    task.done.store(copied);
    task.total.store(size);
  }
  if (error.empty() && std::ferror(source.get())) error = "Reading " + from + " failed";
  source.reset();
  // Closing flushes the last buffered bytes, so a full disk may show only here. The handle is
  // released first because its deleter would drop that result.
  if (std::fclose(target.release()) != 0 && error.empty()) error = "Writing failed: is the disk full?";

  if (!error.empty() || task.cancel.load()) {
    DiscardPartial(partial);
    return error;
  }
  // The target is touched only now, with the partial file complete and closed.
  if (!ReplaceFile(partial, to)) {
    DiscardPartial(partial);
    return "Cannot move the copy into place at " + to;
  }
  return {};
}

}  // namespace qlx
