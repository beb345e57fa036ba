#include "rex/log_file_output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/common.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "rex/file_replace.h"
#include "rex/log_file_sink.h"
#include "rex/logging.h"

namespace rex {
namespace detail {
namespace {

// ---- The ring of recent records (read by a crash handler) -----------------------------------

// The queue, the writer's batch (taken from a full queue) and a margin for the lines that say
// how many records were dropped.
constexpr size_t kRingSlots = 2 * LogFileSink::kQueueLimit + 256;
constexpr size_t kRingSlotBytes = 1024;
constexpr std::string_view kCutMark = "...\n";

// A slot holds record `sequence` while `sequence` reads so; 0 while it is being filled.
struct RingSlot {
  std::atomic<uint64_t> sequence{0};
  std::atomic<uint32_t> owner{0};
  std::atomic<uint32_t> length{0};
  char bytes[kRingSlotBytes];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the crash handler reads the ring without locks");

RingSlot ring[kRingSlots];
std::atomic<uint64_t> ring_sequence{0};  // the newest record's sequence (every output shares it)
std::atomic<uint32_t> next_output_id{0};
std::atomic<LogFileOutput*> crash_output{nullptr};

// The longest a crash report waits for the writer's write in progress to return.
constexpr std::chrono::milliseconds kCrashWriteWait{2000};
// The longest it waits for a logging thread to finish filling a ring slot.
constexpr int kSlotFillPolls = 100;

void SleepBriefly(long nanoseconds) {
  const timespec pause{0, nanoseconds};
  nanosleep(&pause, nullptr);
}

pid_t ThisThread() {
  thread_local const pid_t id = pid_t(syscall(SYS_gettid));
  return id;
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

// Inside the write: a slow or a held hook stands for a write(2) that takes long or never returns.
void DuringFileWrite() {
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

std::string RotatedName(const std::string& base, size_t index) {
  if (index == 0) return base;
  const std::filesystem::path path(base);
  std::filesystem::path rotated = path.parent_path() / path.stem();
  rotated += fmt::format(".{}", index);
  rotated += path.extension();
  return rotated.string();
}

int OpenForAppending(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
}

}  // namespace

uint64_t NextLogSequence() { return ring_sequence.fetch_add(1, std::memory_order_relaxed) + 1; }

void PutInRing(uint32_t owner, uint64_t sequence, std::string_view line) {
  RingSlot& slot = ring[sequence % kRingSlots];
  slot.sequence.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  size_t length = std::min(line.size(), kRingSlotBytes);
  std::memcpy(slot.bytes, line.data(), length);
  if (line.size() > kRingSlotBytes) {
    std::memcpy(slot.bytes + kRingSlotBytes - kCutMark.size(), kCutMark.data(), kCutMark.size());
    length = kRingSlotBytes;
  }
  slot.owner.store(owner, std::memory_order_relaxed);
  slot.length.store(uint32_t(length), std::memory_order_relaxed);
  slot.sequence.store(sequence, std::memory_order_release);
}

std::string LostRecordsText(uint64_t count, int error) {
  const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
  if (full) return fmt::format("{} log record(s) lost: the disk was full", count);
  return fmt::format("{} log record(s) lost: the log file could not be written ({})", count, std::strerror(error));
}

// ---- The file -------------------------------------------------------------------------------

LogFileOutput::LogFileOutput(const std::filesystem::path& path, size_t max_size, size_t max_files)
    : path_(path.string()),
      max_size_(max_size),
      max_files_(max_files),
      id_(next_output_id.fetch_add(1, std::memory_order_relaxed) + 1) {
  fd_ = OpenForAppending(path_);
  if (fd_ < 0) throw spdlog::spdlog_ex(fmt::format("Failed opening file {} for writing", path_), errno);
  struct stat st {};
  if (::fstat(fd_, &st) == 0) size_ = size_t(st.st_size);
  // Records before this one belong to other logs.
  file_through_.store(ring_sequence.load(std::memory_order_acquire), std::memory_order_relaxed);
  chunk_.reserve(64 * 1024);
}

LogFileOutput::~LogFileOutput() {
  DisarmForCrashReport();
  Close();
}

void LogFileOutput::ArmForCrashReport() { crash_output.store(this, std::memory_order_release); }

void LogFileOutput::DisarmForCrashReport() {
  LogFileOutput* expected = this;
  crash_output.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool LogFileOutput::accepting() const { return (state_.load(std::memory_order_acquire) & (kClosed | kClaimed)) == 0; }

bool LogFileOutput::Enter(uint64_t chunk_last) {
  // Published before the state changes, so whoever sees kInWrite sees these too.
  chunk_last_.store(chunk_last, std::memory_order_relaxed);
  writing_thread_.store(ThisThread(), std::memory_order_relaxed);
  uint32_t state = state_.load(std::memory_order_acquire);
  do {
    if ((state & (kClosed | kClaimed)) != 0) return false;
  } while (!state_.compare_exchange_weak(state, state | kInWrite, std::memory_order_acq_rel, std::memory_order_acquire));
  write_started_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  return true;
}

void LogFileOutput::Leave() {
  write_started_ns_.store(0, std::memory_order_relaxed);
  const uint32_t before = state_.fetch_and(~kInWrite, std::memory_order_acq_rel);
  if ((before & kClosed) != 0) CloseDescriptor();
}

void LogFileOutput::Close() {
  const uint32_t before = state_.fetch_or(kClosed, std::memory_order_acq_rel);
  if ((before & (kClosed | kInWrite)) == 0) CloseDescriptor();
}

void LogFileOutput::CloseDescriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LogFileOutput::Write(const std::vector<LogLine>& lines, std::string_view lost_note) {
  Outcome outcome = EndCutLine();
  if (outcome == Outcome::kWritten && lost_ > 0 && !lost_note.empty()) outcome = WriteLostNote(lost_note);
  size_t first = 0;
  while (outcome == Outcome::kWritten && first < lines.size()) {
    // As a rotating file does: a record that would pass the limit starts the next file.
    if (max_files_ > 0 && size_ > 0 && size_ + lines[first].text.size() > max_size_ && !Rotate()) {
      outcome = Outcome::kLeftOut;
      break;
    }
    size_t end = first + 1;
    size_t bytes = lines[first].text.size();
    while (end < lines.size() && (max_files_ == 0 || size_ + bytes + lines[end].text.size() <= max_size_)) {
      bytes += lines[end].text.size();
      ++end;
    }
    size_t whole = 0;
    outcome = WriteChunk(lines.data() + first, end - first, whole);
    first += outcome == Outcome::kWritten ? end - first : whole;
  }
  if (outcome == Outcome::kFailed) Lose(lines.data() + first, lines.size() - first);
  return outcome == Outcome::kWritten;
}

// The one loop of write(2) calls: `progress` hears how much of `bytes` the file has taken,
// inside the write, so a crash report that claims the file next knows it to the byte.
template <typename Progress>
LogFileOutput::Outcome LogFileOutput::WriteBytes(std::string_view bytes, uint64_t chunk_last, Progress&& progress) {
  size_t written = 0;
  while (written < bytes.size()) {
    if (!Enter(chunk_last)) return Outcome::kLeftOut;
    const int64_t started = write_started_ns_.load(std::memory_order_relaxed);
    DuringFileWrite();
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    const int error = n < 0 ? errno : EIO;
    if (n > 0) {
      written += size_t(n);
      size_ += size_t(n);
      progress(written);
    }
    Leave();
    if (n < 0 && error == EINTR) continue;
    if (n <= 0) {
      NoteFailure(error, started);
      return Outcome::kFailed;
    }
  }
  failing_ = false;
  failing_since_ns_.store(0, std::memory_order_relaxed);
  return Outcome::kWritten;
}

LogFileOutput::Outcome LogFileOutput::WriteChunk(const LogLine* lines, size_t count, size_t& whole) {
  chunk_.clear();
  ends_.clear();
  for (size_t i = 0; i < count; ++i) {
    chunk_ += lines[i].text;
    ends_.push_back(chunk_.size());
  }
  size_t taken = 0;
  const Outcome outcome = WriteBytes(chunk_, lines[count - 1].sequence, [&](size_t written) {
    taken = written;
    NoteProgress(lines, count, written);
  });
  whole = size_t(std::upper_bound(ends_.begin(), ends_.end(), taken) - ends_.begin());
  return outcome;
}

// A line a failed write cut is ended before anything else goes into the file.
LogFileOutput::Outcome LogFileOutput::EndCutLine() {
  const uint32_t owed = cut_owed_.load(std::memory_order_relaxed);
  if (owed == 0) return Outcome::kWritten;
  const std::string_view rest = kCutMark.substr(kCutMark.size() - owed);
  const uint64_t cut = partial_sequence_.load(std::memory_order_relaxed);
  return WriteBytes(rest, std::max(cut, file_through_.load(std::memory_order_relaxed)), [&](size_t written) {
    // The record is cut now, no longer to be finished: done with, as far as the file goes.
    if (cut > file_through_.load(std::memory_order_relaxed)) file_through_.store(cut, std::memory_order_relaxed);
    partial_sequence_.store(0, std::memory_order_relaxed);
    partial_bytes_.store(0, std::memory_order_relaxed);
    cut_owed_.store(uint32_t(rest.size() - written), std::memory_order_relaxed);
  });
}

LogFileOutput::Outcome LogFileOutput::WriteLostNote(std::string_view note) {
  const Outcome outcome = WriteBytes(note, file_through_.load(std::memory_order_relaxed), [&](size_t written) {
    cut_owed_.store(written < note.size() ? uint32_t(kCutMark.size()) : 0, std::memory_order_relaxed);
    // Once the whole line is in, the records it counts are accounted for: a crash report that
    // claims the file from here on does not write them after all.
    if (written == note.size() && lost_through_ > file_through_.load(std::memory_order_relaxed)) {
      file_through_.store(lost_through_, std::memory_order_relaxed);
    }
  });
  if (outcome != Outcome::kWritten) return outcome;
  lost_ = 0;
  return outcome;
}

void LogFileOutput::NoteProgress(const LogLine* lines, size_t count, size_t written) {
  const size_t whole = size_t(std::upper_bound(ends_.begin(), ends_.end(), written) - ends_.begin());
  if (whole > 0) file_through_.store(lines[whole - 1].sequence, std::memory_order_relaxed);
  const bool partial = whole < count && written > (whole > 0 ? ends_[whole - 1] : 0);
  partial_sequence_.store(partial ? lines[whole].sequence : 0, std::memory_order_relaxed);
  partial_bytes_.store(partial ? written - (whole > 0 ? ends_[whole - 1] : 0) : 0, std::memory_order_relaxed);
  cut_owed_.store(partial ? uint32_t(kCutMark.size()) : 0, std::memory_order_relaxed);
}

// Lines a failed write did not put into the file whole (the first may be cut): counted, for
// the note once the file takes writes again.
void LogFileOutput::Lose(const LogLine* lines, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    lost_ += lines[i].records;
    lost_through_ = std::max(lost_through_, lines[i].sequence);
  }
  if (count > 0) lost_error_ = last_error_;
}

void LogFileOutput::NoteFailure(int error, int64_t write_started_ns) {
  // A full disk or a file gone away: the records are lost, the game goes on.
  if (!failing_) {
    WriteConsoleLine(fmt::format("Log: writing the log file failed: {}", std::strerror(error)));
    failing_since_ns_.store(write_started_ns, std::memory_order_relaxed);
  }
  failing_ = true;
  last_error_ = error;
}

bool LogFileOutput::Rotate() {
  if (!Enter(file_through_.load(std::memory_order_relaxed))) return false;
  for (size_t index = max_files_; index > 0; --index) {
    const std::string from = RotatedName(path_, index - 1);
    if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), RotatedName(path_, index).c_str());
  }
  // When the file could not be moved aside it goes on growing: nothing it held is lost.
  const int reopened = OpenForAppending(path_);
  if (reopened >= 0) {
    ::close(fd_);
    fd_ = reopened;
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? size_t(st.st_size) : 0;
  }
  Leave();
  return true;
}

// ---- The crash handler's side (async-signal-safe) -------------------------------------------

bool LogFileOutput::WaitForWriteToReturn() const {
  constexpr long kPollNanoseconds = 1'000'000;
  for (long waited = 0; waited < kCrashWriteWait.count(); ++waited) {
    if ((state_.load(std::memory_order_acquire) & kInWrite) == 0) return true;
    SleepBriefly(kPollNanoseconds);
  }
  return (state_.load(std::memory_order_acquire) & kInWrite) == 0;
}

PendingLogRecords LogFileOutput::FinishForCrash(int fd) {
  PendingLogRecords tail;
  const uint32_t before = state_.fetch_or(kClaimed, std::memory_order_acq_rel);
  // A write that does not return in time (or that this very thread was making) may or may not
  // reach the file: its records are counted as lost rather than written twice.
  bool write_unfinished = false;
  if ((before & kInWrite) != 0) {
    write_unfinished = writing_thread_.load(std::memory_order_relaxed) == pid_t(syscall(SYS_gettid)) || !WaitForWriteToReturn();
  }
  const uint64_t through = file_through_.load(std::memory_order_relaxed);
  const uint64_t skip_through = write_unfinished ? chunk_last_.load(std::memory_order_relaxed) : through;
  const uint64_t partial_sequence = partial_sequence_.load(std::memory_order_relaxed);
  const uint64_t partial_bytes = partial_bytes_.load(std::memory_order_relaxed);
  const uint32_t cut_owed = cut_owed_.load(std::memory_order_relaxed);
  tail.dropped = unreported_drops_.load(std::memory_order_acquire);

  const uint64_t newest = ring_sequence.load(std::memory_order_acquire);
  const uint64_t oldest = newest >= kRingSlots ? newest - kRingSlots + 1 : 1;
  if (through + 1 < oldest) tail.lost += oldest - through - 1;  // fell out of the ring
  // The torn line of a write that did not return ends here, and so does a line the writer cut,
  // so the next record starts whole.
  std::string_view line_end;
  if (write_unfinished) {
    if (partial_sequence != 0 || cut_owed != 0) line_end = "\n";
  } else if (partial_sequence == 0 && cut_owed != 0) {
    line_end = kCutMark.substr(kCutMark.size() - cut_owed);
  }
  bool writable = line_end.empty() || WriteAll(fd, line_end);
  if (writable) tail.bytes += line_end.size();
  // The record the writer cut is finished from the ring; one that the ring no longer holds (a
  // long full-disk spell) is ended with the cut mark before the next record, or the report.
  bool cut_open = !write_unfinished && partial_sequence != 0;
  auto end_cut_line = [&] {
    if (!cut_open || !writable) return;
    cut_open = false;
    writable = WriteAll(fd, kCutMark);
    if (writable) tail.bytes += kCutMark.size();
  };
  for (uint64_t sequence = std::max(through + 1, oldest); sequence != 0 && sequence <= newest; ++sequence) {
    const RingSlot& slot = ring[sequence % kRingSlots];
    for (int poll = 0; poll < kSlotFillPolls && slot.sequence.load(std::memory_order_acquire) == 0; ++poll) {
      SleepBriefly(100'000);
    }
    if (slot.sequence.load(std::memory_order_acquire) != sequence) {
      ++tail.lost;  // overwritten, or never filled
      continue;
    }
    if (slot.owner.load(std::memory_order_relaxed) != id_) continue;  // another log's record
    if (sequence <= skip_through || !writable) {
      ++tail.lost;
      continue;
    }
    if (sequence == partial_sequence) cut_open = false;  // its rest ends the line
    end_cut_line();
    if (!writable) {
      ++tail.lost;
      continue;
    }
    const size_t length = std::min<size_t>(slot.length.load(std::memory_order_relaxed), kRingSlotBytes);
    size_t from = sequence == partial_sequence ? size_t(partial_bytes) : 0;
    std::string_view text(slot.bytes, length);
    if (from >= length) text = kCutMark;  // the file has more of it than the ring kept
    else text.remove_prefix(from);
    writable = WriteAll(fd, text);
    if (writable) tail.bytes += text.size();
    else ++tail.lost;
  }
  end_cut_line();
  return tail;
}

}  // namespace detail

PendingLogRecords WritePendingLogRecords(int fd) {
  detail::LogFileOutput* output = detail::crash_output.load(std::memory_order_acquire);
  if (output == nullptr) return {};
  return output->FinishForCrash(fd);
}

#if defined(CVN_TEST_SEAMS)
namespace testing {
void SetLogFileWriteHook(std::function<void()> hook) {
  std::lock_guard lock(detail::write_hook_mutex);
  detail::write_hook = std::move(hook);
}
}  // namespace testing
#endif

}  // namespace rex
