#pragma once

// The log file itself, below the file sink's queue. It is written with write(2) from the
// writer's own buffer, never through stdio, so what reached the file is known to the byte: a
// crash handler carries on exactly where the writer's last write stopped. One state word says
// who may touch the file: the thread inside a write (one at a time), a closing (after which
// nothing more is written, and whoever leaves the file last closes it) and a crash report
// (after which only the report is written).
//
// Every record also goes, formatted, into a fixed ring that the crash handler reads without a
// lock; the ring holds at least as many records as the queue and the writer's batch together.
//
// A write that fails (a full disk) loses its records; a record the file took only in part is
// cut there. Once a write works again the cut line is ended with "...", a line says how many
// records were lost and why, and the records go on, each on a line of its own.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rex {
struct PendingLogRecords;  // rex/log_file_sink.h: what a crash handler wrote of the log
}

namespace rex::detail {

struct LogLine {
  std::string text;
  uint64_t sequence = 0;
  // The records the line stands for: a note of dropped records stands for those, so a note the
  // file did not take passes its count on to the next one.
  uint64_t records = 1;
};

// The line that says how many records a failing file did not take, and why (`error`, an errno).
std::string LostRecordsText(uint64_t count, int error);

class LogFileOutput {
 public:
  // Opens `path` for appending; rotates at `max_size` into `max_files` older parts ("name.1.log"
  // and so on; none when `max_files` is 0). Throws spdlog::spdlog_ex when it cannot be opened.
  LogFileOutput(const std::filesystem::path& path, size_t max_size, size_t max_files);
  ~LogFileOutput();
  LogFileOutput(const LogFileOutput&) = delete;
  LogFileOutput& operator=(const LogFileOutput&) = delete;

  const std::string& path() const { return path_; }
  uint32_t id() const { return id_; }

  // Writes the lines, in order, into the file. One thread at a time. False once the file is
  // closed or claimed by a crash report (the rest is left out), or when a write fails (the rest
  // is lost and counted). While lost() is not 0, `lost_note` (a record made of
  // LostRecordsText(lost(), lost_error())) goes first; the count starts again once it is in.
  bool Write(const std::vector<LogLine>& lines, std::string_view lost_note = {});
  // Records lost since the file last said so, and the error of the write that lost the last of
  // them. The writing thread's.
  uint64_t lost() const { return lost_; }
  int lost_error() const { return lost_error_; }
  // Nothing more is written; the descriptor closes now, or when the write in progress returns.
  void Close();
  // Neither closed nor claimed by a crash report.
  bool accepting() const;
  // When the write in progress began (steady clock, ns); 0 when none is in progress.
  int64_t write_started_ns() const { return write_started_ns_.load(std::memory_order_relaxed); }
  // When the first failed write of the writes failing now began (steady clock, ns); 0 while the
  // last write went through.
  int64_t failing_since_ns() const { return failing_since_ns_.load(std::memory_order_relaxed); }

  // The output a crash handler finishes (the newest armed one).
  void ArmForCrashReport();
  void DisarmForCrashReport();
  // Drops that no line in the file or the queue mentions yet, for the crash report.
  void SetUnreportedDrops(uint64_t count) { unreported_drops_.store(count, std::memory_order_release); }

  // Async-signal-safe: claims the file, waits (bounded) for a write in progress to return, and
  // writes to `fd` every record from the ring that had not reached the file.
  PendingLogRecords FinishForCrash(int fd);

 private:
  static constexpr uint32_t kInWrite = 1;
  static constexpr uint32_t kClosed = 2;
  static constexpr uint32_t kClaimed = 4;

  enum class Outcome { kWritten, kLeftOut, kFailed };

  bool Enter(uint64_t chunk_last);
  void Leave();
  void CloseDescriptor();
  template <typename Progress>
  Outcome WriteBytes(std::string_view bytes, uint64_t chunk_last, Progress&& progress);
  Outcome WriteChunk(const LogLine* lines, size_t count, size_t& whole);
  Outcome EndCutLine();
  Outcome WriteLostNote(std::string_view note);
  void NoteProgress(const LogLine* lines, size_t count, size_t written);
  void Lose(const LogLine* lines, size_t count);
  bool Rotate();
  void NoteFailure(int error, int64_t write_started_ns);
  bool WaitForWriteToReturn() const;

  const std::string path_;
  const size_t max_size_;
  const size_t max_files_;
  const uint32_t id_;
  int fd_ = -1;             // touched only by the thread holding kInWrite, or by the closing
  size_t size_ = 0;         // the writing thread's
  bool failing_ = false;    // the writing thread's: the last write failed
  int last_error_ = 0;      // the writing thread's, as are the three below
  uint64_t lost_ = 0;
  uint64_t lost_through_ = 0;  // the newest record lost
  int lost_error_ = 0;
  std::string chunk_;       // the writing thread's buffer
  std::vector<size_t> ends_;

  std::atomic<uint32_t> state_{0};
  // What reached the file, published before kInWrite is released: every record up to
  // `file_through_`, and the first `partial_bytes_` bytes of record `partial_sequence_`.
  std::atomic<uint64_t> file_through_{0};
  std::atomic<uint64_t> partial_sequence_{0};
  std::atomic<uint64_t> partial_bytes_{0};
  // The file ends inside a line that a failed write cut: the bytes of "...\n" still owed to end
  // it (a crash report resumes a record cut by the writer from `partial_bytes_` instead).
  std::atomic<uint32_t> cut_owed_{0};
  std::atomic<uint64_t> chunk_last_{0};  // the newest record of the write in progress
  std::atomic<pid_t> writing_thread_{0};
  std::atomic<int64_t> write_started_ns_{0};
  std::atomic<int64_t> failing_since_ns_{0};
  std::atomic<uint64_t> unreported_drops_{0};
};

// The ring: a record's sequence (from NextLogSequence, under the queue's lock, so sequence
// order is queue order) and its text.
uint64_t NextLogSequence();
void PutInRing(uint32_t owner, uint64_t sequence, std::string_view line);

}  // namespace rex::detail
