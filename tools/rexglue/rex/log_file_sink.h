#pragma once

// The log file's sink. A record is formatted on the thread that logs it and put into a bounded
// queue; a writer thread of the sink's own writes the queue to the rotating file. A slow disk
// then slows only that thread: the game's threads never wait on the file. The writer flushes
// the file after a warning or an error, at least once a second while anything is unflushed, and
// whenever someone flushes the sink (the exits and the hand-over to a game's program do); a
// record logged while the queue is full is dropped and counted, and a later line says how many.
// The newest records are also kept, formatted, in a fixed ring that a crash handler can write
// out: what had not reached the file when the process crashed still ends up in it.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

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
  // The longest written records stay in the stdio buffer.
  static constexpr std::chrono::milliseconds kFlushPeriod{1000};
  // The longest a flush waits for the writer (a file that never takes a write again must not
  // hold an exit for ever).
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
  // Writes out what is queued, then closes the file now, while loggers may still hold the sink:
  // its level becomes off and nothing more reaches the file.
  void CloseFile();
  // Records dropped so far because the queue was full.
  uint64_t dropped_records();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  // Waits (at most kFlushWaitLimit) until every record logged before has reached the file.
  void flush_() override;
  void set_pattern_(const std::string& pattern) override;
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  struct Queued {
    std::string line;
    uint64_t sequence = 0;
    bool urgent = false;  // a warning or worse: flushed as soon as it is written
  };

  void Enqueue(const spdlog::details::log_msg& msg);
  void NoteDroppedLocked(const spdlog::details::log_msg& msg);
  void WriterLoop();
  // Under write_mutex_: the lines into the file, then a flush when `flush` is set.
  void WriteLines(const std::vector<Queued>& lines, bool flush);

  std::unique_ptr<spdlog::sinks::rotating_file_sink_mt> file_;
  std::atomic<std::FILE*> stream_{nullptr};
  std::mutex write_mutex_;  // the file: the writer, the closing and the synchronous fallback
  bool closed_ = false;     // guarded by write_mutex_

  std::mutex queue_mutex_;
  std::condition_variable work_cv_;
  std::condition_variable written_cv_;
  std::vector<Queued> queue_;        // guarded by queue_mutex_
  uint64_t last_queued_ = 0;         // sequence of the newest queued record
  uint64_t flush_wanted_ = 0;        // a flush waits for the records up to this one
  uint64_t written_ = 0;             // records up to this one have reached the file
  uint64_t dropped_ = 0;             // not yet reported
  uint64_t dropped_total_ = 0;
  bool stopping_ = false;
  std::vector<uint64_t> unflushed_;  // writer only: written, waiting for the next flush
  uint64_t taken_ = 0;               // writer only: the newest record taken from the queue

  std::thread writer_;
};

// Async-signal-safe (no allocation, no lock): writes to `fd`, oldest first, the newest records
// that were logged to a file sink but had not reached its file yet, as many as the ring holds
// (a record longer than a ring slot is cut there, ending in "...\n"). Returns the bytes written.
size_t WritePendingLogRecords(int fd);

#if defined(CVN_TEST_SEAMS)
namespace testing {
// Runs `hook` (none: nothing) before each write a file sink makes to its file, on the thread
// that writes: a test makes the file slow, or holds the writes back until it lets them go.
void SetLogFileWriteHook(std::function<void()> hook);
}  // namespace testing
#endif

}  // namespace rex
