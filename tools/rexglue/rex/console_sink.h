#pragma once

// The kit's stderr sink. A terminal that stopped reading (a stalled SSH session, a pty nobody
// drains), a full pipe or a socket can hold a write to stderr for ever, and poll() is no help: a
// terminal reports writable with one byte of room. Setting O_NONBLOCK is no help either: the flag
// belongs to the open file description, which the shell and every other process on that terminal
// share. So a logging thread writes to stderr only where stderr can say that the write will not
// wait (a file; a pipe or a socket, which answer a write that must not wait); on a terminal or
// a device a line is put into a small bounded queue and a writer thread of the sink's own writes
// it, blocking there when it must. The writer runs while there are lines to write. Lines logged while
// the queue is full are left out and counted, and the next line queued says how many.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include <memory>
#include <thread>

namespace rex {

class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Lines (and their bytes) waiting for stderr; more are left out.
  static constexpr size_t kQueueLimit = 256;
  static constexpr size_t kQueueBytesLimit = 64 * 1024;
  // Drain gives up on a write to stderr that has not returned after this long, and in any case
  // after kDrainLimit.
  static constexpr std::chrono::milliseconds kStuckWrite{200};
  static constexpr std::chrono::milliseconds kDrainLimit{2000};

  ConsoleSink();
  ConsoleSink(const ConsoleSink&) = delete;
  ConsoleSink& operator=(const ConsoleSink&) = delete;

  // A line of the kit's own for stderr (a newline is added), going out as a record's line does.
  void WriteLine(std::string_view text);

  // Before the process ends: waits until the queued lines have gone out, and puts the count of
  // lines left out since the last one through; bounded as said above, so a stderr that takes
  // nothing delays an exit by kStuckWrite at most.
  void Drain();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  // Under queue_mutex_: `line` goes into the queue, after the note of left-out lines when there
  // are any; false (and nothing queued) when there is no room.
  enum class StderrKind { kFile, kPipe, kSocket, kOther };
  static StderrKind KindOfStderr();
  bool QueueLocked(std::string line);
  void OutLocked(std::string_view line);
  bool WroteOrLeftOutNowLocked(std::string_view line);
  void QueueNoteLocked();
  bool WriterRunningLocked();
  void JoinFinishedWriterLocked();
  void WriterLoop();
  static void BeforeFork();
  static void AfterForkInParent();
  static void AfterForkInChild();

  std::mutex queue_mutex_;
  std::condition_variable idle_cv_;
  std::deque<std::string> queue_;       // guarded by queue_mutex_, as is all below
  size_t queued_bytes_ = 0;
  uint64_t left_out_ = 0;
  bool writing_ = false;                 // the writer is inside a write to stderr
  std::chrono::steady_clock::time_point writing_since_;
  // A thread of this process, to be joined; on the heap, so a child made by fork can forget the
  // parent's without destroying a joinable thread.
  std::unique_ptr<std::thread> writer_;
  bool writer_done_ = false;             // it has written everything and is ending
};

}  // namespace rex
