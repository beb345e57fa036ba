#include "rex/log_file_sink.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "rex/file_replace.h"
#include "rex/thread_start.h"

namespace rex {
namespace {

// ---- The ring of recent records (read by a crash handler) -----------------------------------

constexpr size_t kRingSlots = 1024;
constexpr size_t kRingSlotBytes = 1024;
constexpr std::string_view kCutMark = "...\n";

// A slot holds record `sequence` while `sequence` reads so; 0 while it is being filled.
// `written` holds the sequence once that record has reached the file.
struct RingSlot {
  std::atomic<uint64_t> sequence{0};
  std::atomic<uint64_t> written{0};
  std::atomic<uint32_t> length{0};
  char bytes[kRingSlotBytes];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the crash handler reads the ring without locks");

RingSlot ring[kRingSlots];
std::atomic<uint64_t> ring_sequence{0};  // the newest record's sequence (every file sink shares it)

uint64_t NextSequence() { return ring_sequence.fetch_add(1, std::memory_order_relaxed) + 1; }

void PutInRing(uint64_t sequence, std::string_view line) {
  RingSlot& slot = ring[sequence % kRingSlots];
  slot.sequence.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  size_t length = std::min(line.size(), kRingSlotBytes);
  std::memcpy(slot.bytes, line.data(), length);
  if (line.size() > kRingSlotBytes) {
    std::memcpy(slot.bytes + kRingSlotBytes - kCutMark.size(), kCutMark.data(), kCutMark.size());
    length = kRingSlotBytes;
  }
  slot.length.store(uint32_t(length), std::memory_order_relaxed);
  slot.sequence.store(sequence, std::memory_order_release);
}

void MarkReachedFile(uint64_t sequence) {
  RingSlot& slot = ring[sequence % kRingSlots];
  if (slot.sequence.load(std::memory_order_acquire) == sequence) slot.written.store(sequence, std::memory_order_release);
}

// ---- Test seam ------------------------------------------------------------------------------

#if defined(CVN_TEST_SEAMS)
std::mutex write_hook_mutex;
std::function<void()> write_hook;  // guarded by write_hook_mutex

// Test builds: CVN_TEST_LOG_WRITE_DELAY_MS makes every write to a log file take that long, so a
// bench can run a whole program on a slow disk.
std::chrono::milliseconds WriteDelayFromEnvironment() {
  static const std::chrono::milliseconds delay = [] {
    const char* text = std::getenv("CVN_TEST_LOG_WRITE_DELAY_MS");
    return std::chrono::milliseconds(text != nullptr ? std::max(0L, std::strtol(text, nullptr, 10)) : 0L);
  }();
  return delay;
}
#endif

void BeforeFileWrite() {
#if defined(CVN_TEST_SEAMS)
  std::function<void()> hook;
  {
    std::lock_guard lock(write_hook_mutex);
    hook = write_hook;
  }
  if (hook) {
    hook();
  } else if (const auto delay = WriteDelayFromEnvironment(); delay.count() > 0) {
    std::this_thread::sleep_for(delay);
  }
#endif
}

// The records reach the inner file sink already formatted: it writes them as they are.
std::unique_ptr<spdlog::formatter> VerbatimFormatter() {
  return std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, std::string());
}

std::string DroppedRecordsText(uint64_t count) {
  return fmt::format("{} log record(s) dropped: the log file could not keep up", count);
}

}  // namespace

size_t WritePendingLogRecords(int fd) {
  const uint64_t newest = ring_sequence.load(std::memory_order_acquire);
  const uint64_t oldest = newest >= kRingSlots ? newest - kRingSlots + 1 : 1;
  size_t total = 0;
  for (uint64_t sequence = oldest; sequence != 0 && sequence <= newest; ++sequence) {
    const RingSlot& slot = ring[sequence % kRingSlots];
    if (slot.sequence.load(std::memory_order_acquire) != sequence) continue;  // dropped, or being filled
    if (slot.written.load(std::memory_order_acquire) == sequence) continue;   // in the file already
    const size_t length = std::min<size_t>(slot.length.load(std::memory_order_relaxed), kRingSlotBytes);
    if (!WriteAll(fd, std::string_view(slot.bytes, length))) break;
    total += length;
  }
  return total;
}

LogFileSink::LogFileSink(const std::filesystem::path& path, size_t max_size, size_t max_files) {
  spdlog::file_event_handlers handlers;
  handlers.after_open = [this](const spdlog::filename_t&, std::FILE* stream) { stream_.store(stream); };
  handlers.before_close = [this](const spdlog::filename_t&, std::FILE*) { stream_.store(nullptr); };
  file_ = std::make_unique<spdlog::sinks::rotating_file_sink_mt>(path.string(), max_size, max_files, false, handlers);
  file_->set_formatter(VerbatimFormatter());
  file_->set_level(spdlog::level::trace);
  queue_.reserve(kQueueLimit);
  unflushed_.reserve(kQueueLimit);
  try {
    writer_ = threading::StartThread("LogWriter", [this] { WriterLoop(); });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "Log: no writer thread (%s); records are written as they come\n", error.what());
  }
}

LogFileSink::~LogFileSink() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  writer_.join();
}

spdlog::filename_t LogFileSink::filename() { return file_->filename(); }

uint64_t LogFileSink::dropped_records() {
  std::lock_guard lock(queue_mutex_);
  return dropped_total_;
}

void LogFileSink::CloseFile() {
  set_level(spdlog::level::off);
  flush();
  std::lock_guard lock(write_mutex_);
  closed_ = true;
  // Re-pointing the stream at /dev/null closes the file, and the inner sink's own close later
  // stays valid.
  if (std::FILE* stream = stream_.exchange(nullptr)) std::freopen("/dev/null", "ab", stream);
}

// ---- The logging threads' side (under the sink's mutex) -------------------------------------

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!writer_.joinable()) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    WriteLines({Queued{fmt::to_string(formatted), 0, false}}, msg.level >= spdlog::level::warn);
    return;
  }
  Enqueue(msg);
  work_cv_.notify_one();
}

void LogFileSink::Enqueue(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::lock_guard lock(queue_mutex_);
  if (queue_.size() >= kQueueLimit) {
    ++dropped_;
    ++dropped_total_;
    return;
  }
  if (dropped_ > 0) NoteDroppedLocked(msg);
  if (queue_.size() >= kQueueLimit) {
    ++dropped_;
    ++dropped_total_;
    return;
  }
  const uint64_t sequence = NextSequence();
  const std::string_view line(formatted.data(), formatted.size());
  PutInRing(sequence, line);
  queue_.push_back(Queued{std::string(line), sequence, msg.level >= spdlog::level::warn});
  last_queued_ = sequence;
}

// The line that says how many records were lost, queued before the first one kept again.
void LogFileSink::NoteDroppedLocked(const spdlog::details::log_msg& msg) {
  const std::string text = DroppedRecordsText(dropped_);
  const spdlog::details::log_msg note(spdlog::source_loc{}, msg.logger_name, spdlog::level::warn, text);
  spdlog::memory_buf_t formatted;
  formatter_->format(note, formatted);
  const uint64_t sequence = NextSequence();
  const std::string_view line(formatted.data(), formatted.size());
  PutInRing(sequence, line);
  queue_.push_back(Queued{std::string(line), sequence, true});
  last_queued_ = sequence;
  dropped_ = 0;
}

void LogFileSink::flush_() {
  if (!writer_.joinable()) {
    WriteLines({}, true);
    return;
  }
  std::unique_lock lock(queue_mutex_);
  const uint64_t target = last_queued_;
  flush_wanted_ = std::max(flush_wanted_, target);
  work_cv_.notify_one();
  written_cv_.wait_for(lock, kFlushWaitLimit, [&] { return written_ >= target; });
}

void LogFileSink::set_pattern_(const std::string& pattern) {
  formatter_ = std::make_unique<spdlog::pattern_formatter>(pattern);
}

void LogFileSink::set_formatter_(std::unique_ptr<spdlog::formatter> formatter) { formatter_ = std::move(formatter); }

// ---- The writer -----------------------------------------------------------------------------

void LogFileSink::WriteLines(const std::vector<Queued>& lines, bool flush) {
  std::lock_guard lock(write_mutex_);
  if (closed_) return;
  try {
    if (!lines.empty() || flush) BeforeFileWrite();
    for (const Queued& queued : lines) {
      file_->log(spdlog::details::log_msg(spdlog::string_view_t(), spdlog::level::info,
                                          spdlog::string_view_t(queued.line.data(), queued.line.size())));
    }
    if (flush) file_->flush();
  } catch (const std::exception& error) {
    // A full disk or a file gone away: the records are lost, the game goes on.
    std::fprintf(stderr, "Log: writing the log file failed: %s\n", error.what());
  }
}

void LogFileSink::WriterLoop() {
  auto last_flush = std::chrono::steady_clock::now();
  std::vector<Queued> batch;
  batch.reserve(kQueueLimit);
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    const auto has_work = [&] { return !queue_.empty() || flush_wanted_ > written_ || stopping_; };
    if (unflushed_.empty()) {
      work_cv_.wait(lock, has_work);
    } else {
      work_cv_.wait_until(lock, last_flush + kFlushPeriod, has_work);
    }
    if (stopping_ && queue_.empty() && unflushed_.empty()) return;
    batch.swap(queue_);
    const bool flush_asked = flush_wanted_ > written_ || stopping_;
    lock.unlock();

    const auto now = std::chrono::steady_clock::now();
    const bool urgent = flush_asked || std::any_of(batch.begin(), batch.end(), [](const Queued& q) { return q.urgent; });
    for (const Queued& queued : batch) unflushed_.push_back(queued.sequence);
    if (!batch.empty()) taken_ = batch.back().sequence;
    const bool flush = !unflushed_.empty() && (urgent || now - last_flush >= kFlushPeriod);
    WriteLines(batch, flush);
    batch.clear();
    if (flush) {
      for (uint64_t sequence : unflushed_) MarkReachedFile(sequence);
      unflushed_.clear();
      last_flush = std::chrono::steady_clock::now();
    }

    lock.lock();
    // After a flush, everything taken from the queue so far is in the file.
    if (flush) written_ = std::max(written_, taken_);
    written_cv_.notify_all();
  }
}

#if defined(CVN_TEST_SEAMS)
namespace testing {
void SetLogFileWriteHook(std::function<void()> hook) {
  std::lock_guard lock(write_hook_mutex);
  write_hook = std::move(hook);
}
}  // namespace testing
#endif

}  // namespace rex
