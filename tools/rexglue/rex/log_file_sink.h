#pragma once

// The log file's sink. A record is formatted on the thread that logs it and put into a bounded
// queue; a writer thread of the sink's own writes the queue to the rotating file with write(2).
// A slow disk then slows only that thread: the game's threads never wait on the file. A flush
// (the exits and the hand-over to a game's program make one) waits a bounded time for the
// writer without holding up the threads that log meanwhile. A record logged while the queue is
// full is dropped and counted; a line says how many, before the next record kept, at every
// flush, at the close and in a crash report. Records a failing file (a full disk) did not take
// are counted likewise and said once it takes writes again. The newest records are also kept,
// formatted, in a fixed ring that a crash handler writes out: every record that had not reached
// the file when the process crashed still ends up in it, once and in order, or the report says
// how many did not.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rex {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Records the queue holds while the file lags behind; more are dropped.
  static constexpr size_t kQueueLimit = 2048;
  // The longest a flush or a close waits for the writer (a file that never takes a write again
  // must not hold an exit for ever); no wait goes on past this after the write in progress
  // began, so one such write holds all the waits of an exit together by this once.
  static constexpr std::chrono::seconds kFlushWaitLimit{10};

  // Opens `path` for appending (rotating at `max_size` into `max_files` older parts) and starts
  // the writer. Throws spdlog::spdlog_ex when the file cannot be opened. When no thread can be
  // started, records are written on the logging thread, as a plain file sink does.
  LogFileSink(const std::filesystem::path& path, size_t max_size, size_t max_files);
  ~LogFileSink() override;
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

  // The file being written.
  spdlog::filename_t filename();
  // Writes out what is queued (waiting at most kFlushWaitLimit), then closes the file, while
  // loggers may still hold the sink: its level becomes off and nothing more reaches the file. A
  // write that never returns keeps the file open until it does, but not the closing.
  void CloseFile();
  // Records dropped so far because the queue was full.
  uint64_t dropped_records();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  // Waits (at most kFlushWaitLimit) until every record logged before has reached the file. The
  // sink's lock is let go while it waits, so the threads that log go on meanwhile.
  void flush_() override;
  void set_pattern_(const std::string& pattern) override;
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  struct Core;

  static void WriterLoop(Core& core);
  void Enqueue(const spdlog::details::log_msg& msg);
  void DropLocked(const spdlog::details::log_msg& msg);
  void QueueDropNoteLocked();
  void WriteQueueHere();
  void WaitUntilWritten(uint64_t target);

  std::shared_ptr<Core> core_;  // shared with the writer thread, which may outlive the sink
  std::string dropped_logger_;  // under the sink's mutex: the logger of the first record dropped
  std::thread writer_;
};

// What WritePendingLogRecords did: the bytes it wrote, the records it could not write (the
// ring no longer held them, or a write in progress did not return in time) and the records the
// full queue had dropped that no line in the log mentions yet.
struct PendingLogRecords {
  size_t bytes = 0;
  uint64_t lost = 0;
  uint64_t dropped = 0;
};

// Async-signal-safe (no allocation, no lock): claims the newest file sink's file for a crash
// report (its writer writes nothing more), waits up to 2 s for a write in progress to return,
// and writes to `fd`, oldest first, every record logged to that sink that had not reached its
// file, going on inside a record the writer had written in part (a record longer than a ring
// slot is cut there, ending in "...\n").
PendingLogRecords WritePendingLogRecords(int fd);

#if defined(CVN_TEST_SEAMS)
namespace testing {
// Runs `hook` (none: nothing) inside each write a file sink makes to its file, on the thread
// that writes: a test makes the file slow, or holds the writes back until it lets them go.
void SetLogFileWriteHook(std::function<void()> hook);
// Replaces kFlushWaitLimit (zero: back to it), so a test of a file that never takes a write
// need not wait ten seconds.
void SetLogFlushWaitLimit(std::chrono::milliseconds limit);
}  // namespace testing
#endif

}  // namespace rex
