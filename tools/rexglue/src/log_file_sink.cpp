#include "rex/log_file_sink.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "rex/log_file_output.h"
#include "rex/logging.h"
#include "rex/thread_start.h"

namespace rex {

using detail::LogLine;

namespace {

std::atomic<int64_t> flush_wait_override_ms{0};

std::chrono::milliseconds FlushWaitLimit() {
  const int64_t override_ms = flush_wait_override_ms.load(std::memory_order_relaxed);
  return override_ms > 0 ? std::chrono::milliseconds(override_ms) : LogFileSink::kFlushWaitLimit;
}

}  // namespace

// What the sink and its writer thread share. The thread holds it too: a writer caught in a
// write that never returns is left behind by the sink's destructor, not waited for.
struct LogFileSink::Core {
  Core(const std::filesystem::path& path, size_t max_size, size_t max_files) : output(path, max_size, max_files) {
    queue.reserve(kQueueLimit);
  }

  detail::LogFileOutput output;
  std::mutex queue_mutex;
  std::condition_variable work_cv;
  std::condition_variable written_cv;
  std::vector<LogLine> queue;  // the rest guarded by queue_mutex
  uint64_t last_queued = 0;    // sequence of the newest queued record
  uint64_t written = 0;        // the writer is done with the records up to this one
  uint64_t dropped = 0;        // not yet reported
  uint64_t dropped_total = 0;
  bool stopping = false;
  bool finished = false;       // the writer has returned
  bool lost_pending = false;   // the file lost records that no line in it mentions yet
  bool note_wanted = false;    // a flush wants that line written, with or without records
  // A copy of the sink's formatter for the line about lost records, which the writer makes.
  std::unique_ptr<spdlog::formatter> note_formatter;

  void Push(std::string line, uint64_t records = 1) {
    const uint64_t sequence = detail::NextLogSequence();
    detail::PutInRing(output.id(), sequence, line);
    queue.push_back(LogLine{std::move(line), sequence, records});
    last_queued = sequence;
  }

  // Under queue_mutex, on the thread that writes: the line about lost records, or none.
  std::string LostNoteLocked() {
    if (output.lost() == 0 || !note_formatter) return {};
    const std::string text = detail::LostRecordsText(output.lost(), output.lost_error());
    const spdlog::details::log_msg note(spdlog::source_loc{}, "core", spdlog::level::warn, text);
    spdlog::memory_buf_t formatted;
    note_formatter->format(note, formatted);
    return std::string(formatted.data(), formatted.size());
  }

  // Writes `batch` (emptying it), first the line about records lost before; the lock is let
  // go meanwhile.
  void WriteOut(std::vector<LogLine>& batch, std::unique_lock<std::mutex>& lock) {
    const std::string note = LostNoteLocked();
    lock.unlock();
    output.Write(batch, note);
    const uint64_t last = batch.empty() ? 0 : batch.back().sequence;
    batch.clear();
    lock.lock();
    note_wanted = false;  // a flush waiting for the note returns once it has been tried
    lost_pending = output.lost() > 0;
    written = std::max(written, last);
    written_cv.notify_all();
  }

  // Waits under `lock` until `done` (false when it gave up): at most the bound, and never past
  // the bound after the write in progress began. So a write that never returns holds all the
  // waits of an exit together (its flushes, the close, the sink's end) by the bound once. A wait
  // that only the line about lost records is owed passes `since_ns`, the first failed write of
  // the file's failing spell: on a disk whose writes fail slowly, every try of that line starts
  // a write of its own, and together they still hold an exit by the bound once.
  template <typename Done>
  bool WaitForWriter(std::unique_lock<std::mutex>& lock, Done done, int64_t since_ns = 0) {
    const auto limit = FlushWaitLimit();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      auto until = deadline;
      for (const int64_t started : {output.write_started_ns(), since_ns}) {
        if (started == 0) continue;
        const std::chrono::steady_clock::time_point began{std::chrono::steady_clock::duration(started)};
        until = std::min(until, began + limit);
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      written_cv.wait_until(lock, until);
    }
    return true;
  }
};

namespace {

std::string DroppedRecordsText(uint64_t count) {
  return fmt::format("{} log record(s) dropped: the log file could not keep up", count);
}

}  // namespace

LogFileSink::LogFileSink(const std::filesystem::path& path, size_t max_size, size_t max_files)
    : core_(std::make_shared<Core>(path, max_size, max_files)) {
  core_->note_formatter = formatter_->clone();
  core_->output.ArmForCrashReport();
  try {
    writer_ = threading::StartThread("LogWriter", [core = core_] { WriterLoop(*core); });
  } catch (const std::system_error& error) {
    WriteConsoleLine(fmt::format("Log: no writer thread ({}); records are written as they come", error.what()));
  }
}

LogFileSink::~LogFileSink() {
  core_->output.DisarmForCrashReport();
  if (!writer_.joinable()) return;
  std::unique_lock lock(core_->queue_mutex);
  QueueDropNoteLocked();
  core_->note_wanted = core_->lost_pending;
  core_->stopping = true;
  core_->work_cv.notify_all();
  if (core_->WaitForWriter(lock, [&] { return core_->finished; }, core_->output.failing_since_ns())) {
    lock.unlock();
    writer_.join();
    return;
  }
  lock.unlock();
  core_->output.Close();
  writer_.detach();
}

spdlog::filename_t LogFileSink::filename() { return core_->output.path(); }

uint64_t LogFileSink::dropped_records() {
  std::lock_guard lock(core_->queue_mutex);
  return core_->dropped_total;
}

void LogFileSink::CloseFile() {
  set_level(spdlog::level::off);
  flush();
  core_->output.Close();
  std::lock_guard lock(core_->queue_mutex);
  core_->work_cv.notify_all();
  core_->written_cv.notify_all();
}

// ---- The logging threads' side (under the sink's mutex) -------------------------------------

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!core_->output.accepting()) return;  // closed, or a crash report has begun
  Enqueue(msg);
  if (!writer_.joinable()) {
    WriteQueueHere();
    return;
  }
  core_->work_cv.notify_one();
}

// Without a writer thread the thread that logs writes, under the sink's mutex.
void LogFileSink::WriteQueueHere() {
  Core& core = *core_;
  std::vector<LogLine> batch;
  std::unique_lock lock(core.queue_mutex);
  batch.swap(core.queue);
  core.WriteOut(batch, lock);
}

void LogFileSink::Enqueue(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  Core& core = *core_;
  std::lock_guard lock(core.queue_mutex);
  if (core.queue.size() >= kQueueLimit) {
    DropLocked(msg);
    return;
  }
  QueueDropNoteLocked();
  if (core.queue.size() >= kQueueLimit) {
    DropLocked(msg);
    return;
  }
  core.Push(std::string(formatted.data(), formatted.size()));
}

// A record the full queue cannot take: counted, and the first one's logger names the note.
void LogFileSink::DropLocked(const spdlog::details::log_msg& msg) {
  Core& core = *core_;
  if (core.dropped == 0) dropped_logger_.assign(msg.logger_name.data(), msg.logger_name.size());
  ++core.dropped;
  ++core.dropped_total;
  core.output.SetUnreportedDrops(core.dropped);
}

// The line that says how many records were lost, queued in their place: before the first one
// kept again, or at a flush, a close or the sink's end. It may pass the queue's limit: it is
// never dropped itself.
void LogFileSink::QueueDropNoteLocked() {
  Core& core = *core_;
  if (core.dropped == 0) return;
  const std::string text = DroppedRecordsText(core.dropped);
  const spdlog::details::log_msg note(spdlog::source_loc{}, dropped_logger_, spdlog::level::warn, text);
  spdlog::memory_buf_t formatted;
  formatter_->format(note, formatted);
  core.Push(std::string(formatted.data(), formatted.size()), core.dropped);
  core.dropped = 0;
  core.output.SetUnreportedDrops(0);
}

void LogFileSink::flush_() {
  if (!writer_.joinable()) {
    // Written as they came; what the file lost before is said now if it takes writes again.
    WriteQueueHere();
    return;
  }
  uint64_t target = 0;
  {
    std::lock_guard lock(core_->queue_mutex);
    QueueDropNoteLocked();
    target = core_->last_queued;
    core_->note_wanted = core_->lost_pending;
    core_->work_cv.notify_one();
  }
  WaitUntilWritten(target);
}

void LogFileSink::WaitUntilWritten(uint64_t target) {
  // Called with the sink's mutex held by spdlog's flush(): it is let go while the file catches
  // up, so a slow or a hung file holds up only the flushing thread, and taken again after.
  struct Relock {
    std::mutex& mutex;
    ~Relock() { mutex.lock(); }
  } relock{mutex_};
  mutex_.unlock();
  Core& core = *core_;
  std::unique_lock lock(core.queue_mutex);
  if (!core.WaitForWriter(lock, [&] { return core.written >= target || !core.output.accepting(); })) return;
  core.WaitForWriter(lock, [&] { return !core.note_wanted || !core.output.accepting(); },
                     core.output.failing_since_ns());
}

void LogFileSink::set_pattern_(const std::string& pattern) {
  set_formatter_(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void LogFileSink::set_formatter_(std::unique_ptr<spdlog::formatter> formatter) {
  formatter_ = std::move(formatter);
  std::lock_guard lock(core_->queue_mutex);
  core_->note_formatter = formatter_->clone();
}

// ---- The writer -----------------------------------------------------------------------------

void LogFileSink::WriterLoop(Core& core) {
  std::vector<LogLine> batch;
  batch.reserve(kQueueLimit);
  std::unique_lock lock(core.queue_mutex);
  for (;;) {
    core.work_cv.wait(lock, [&] { return !core.queue.empty() || core.note_wanted || core.stopping; });
    if (core.queue.empty() && !core.note_wanted) {
      core.finished = true;
      core.written_cv.notify_all();
      return;
    }
    batch.swap(core.queue);
    // Closed or claimed by a crash report: the batch is left out.
    core.WriteOut(batch, lock);
  }
}

#if defined(CVN_TEST_SEAMS)
namespace testing {
void SetLogFlushWaitLimit(std::chrono::milliseconds limit) {
  flush_wait_override_ms.store(limit.count(), std::memory_order_relaxed);
}
}  // namespace testing
#endif

}  // namespace rex
