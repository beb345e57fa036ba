#include "rex/console_sink.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

#include "rex/thread_start.h"

namespace rex {
namespace {

// The one console sink; the fork handlers reach it through this.
std::atomic<ConsoleSink*> the_console{nullptr};

std::string LeftOutNote(uint64_t count) {
  return fmt::format("({} line(s) left out here: stderr was not taking output)\n", count);
}

// A write that went to a pipe whose reader is gone raised SIGPIPE on this thread, where it is
// blocked: take it, so it is never delivered later.
void TakePendingSigpipe() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  const timespec now{0, 0};
  while (::sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
  }
}

// On the writer thread only: waits as long as stderr does. A description someone else made
// non-blocking answers EAGAIN; then poll waits for room.
void WriteToStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(STDERR_FILENO, text.data(), text.size());
    if (wrote > 0) {
      text.remove_prefix(size_t(wrote));
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    } else {
      if (errno == EPIPE) TakePendingSigpipe();
      return;  // closed, or gone: what is left of these lines is lost
    }
  }
}

void DrainAtExit() {
  if (ConsoleSink* console = the_console.load()) console->Drain();
}

}  // namespace

ConsoleSink::ConsoleSink() {
  ConsoleSink* none = nullptr;
  if (the_console.compare_exchange_strong(none, this)) {
    ::pthread_atfork(&ConsoleSink::BeforeFork, &ConsoleSink::AfterForkInParent, &ConsoleSink::AfterForkInChild);
  }
}

void ConsoleSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  std::lock_guard lock(queue_mutex_);
  OutLocked(std::string_view(line.data(), line.size()));
}

void ConsoleSink::WriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::lock_guard lock(queue_mutex_);
  OutLocked(line);
}

// Where stderr never waits (a file, a pipe, a socket) a line goes out at once or is left out,
// whether or not the writer is running: lines are queued only for a terminal or a device, so a
// file never loses a line to the queue's bound. Lines the writer still holds from a terminal that
// stderr was before may then come out after a later one.
void ConsoleSink::OutLocked(std::string_view line) {
  if (WroteOrLeftOutNowLocked(line)) return;
  // The writer started here waits for the lock, so it finds the line queued.
  if (!WriterRunningLocked() || !QueueLocked(std::string(line))) ++left_out_;
}

ConsoleSink::StderrKind ConsoleSink::KindOfStderr() {
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0) return StderrKind::kOther;
  if (S_ISREG(info.st_mode)) return StderrKind::kFile;
  if (S_ISFIFO(info.st_mode)) return StderrKind::kPipe;
  if (S_ISSOCK(info.st_mode)) return StderrKind::kSocket;
  return StderrKind::kOther;
}

// Where stderr can say whether it takes a line without waiting, the line goes out on the
// logging thread at once, so it is there even when the process ends right after (a crash): a
// file always takes it; a pipe with a free buffer takes up to PIPE_BUF bytes whole; a socket
// answers a send that must not wait. A pipe or socket that cannot take it now leaves it out.
// Terminals and devices cannot say (poll reports a terminal writable with one byte of room):
// false, and the writer thread takes the line. An empty line puts only the note through.
bool ConsoleSink::WroteOrLeftOutNowLocked(std::string_view line) {
  const StderrKind kind = KindOfStderr();
  if (kind == StderrKind::kOther) return false;
  if (line.empty() && left_out_ == 0) return true;
  if (kind == StderrKind::kPipe) {
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    // A pipe whose reader is gone (POLLERR) is left alone too: a write there raises SIGPIPE.
    if (::poll(&ready, 1, 0) != 1 || ready.revents != POLLOUT) {
      if (!line.empty()) ++left_out_;
      return true;
    }
  }
  std::string text = left_out_ != 0 ? LeftOutNote(left_out_) : std::string();
  text.append(line);
  if (kind != StderrKind::kFile && text.size() > PIPE_BUF) {
    text.resize(PIPE_BUF - 4);
    text += "...\n";  // the log file has it whole
  }
  ssize_t wrote = 0;
  if (kind == StderrKind::kSocket) {
    do wrote = ::send(STDERR_FILENO, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (wrote < 0 && errno == EINTR);
  } else {
    do wrote = ::write(STDERR_FILENO, text.data(), text.size());
    while (wrote < 0 && errno == EINTR);
  }
  // A write that failed (a full disk among them) did not take the line: it is counted.
  if (wrote < 0) {
    if (!line.empty()) ++left_out_;
  } else {
    left_out_ = 0;
  }
  return true;
}

bool ConsoleSink::QueueLocked(std::string line) {
  const size_t lines = queue_.size() + (left_out_ != 0 ? 2 : 1);
  const bool too_many_bytes = !queue_.empty() && queued_bytes_ + line.size() > kQueueBytesLimit;
  if (lines > kQueueLimit || too_many_bytes) return false;
  if (left_out_ != 0) QueueNoteLocked();
  queued_bytes_ += line.size();
  queue_.push_back(std::move(line));
  return true;
}

// The note alone may go one line past the limit: it is what says lines were lost.
void ConsoleSink::QueueNoteLocked() {
  std::string note = LeftOutNote(left_out_);
  left_out_ = 0;
  queued_bytes_ += note.size();
  queue_.push_back(std::move(note));
}

// A writer runs while there are lines to write and then ends, so a process that logs no more has
// no thread of the console's (a fork then copies a process of one thread). It starts again with
// the next line; in a child made by fork, too, which has only the thread that forked. SIGPIPE is
// blocked on the writer: a reader that went away ends a write with EPIPE there instead of ending
// the process.
bool ConsoleSink::WriterRunningLocked() {
  if (writer_ != nullptr && !writer_done_) return true;
  JoinFinishedWriterLocked();
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  try {
    writer_ = std::make_unique<std::thread>(threading::StartThread("ConsoleWriter", [this] { WriterLoop(); }));
  } catch (const std::system_error&) {
    writer_.reset();
  }
  writer_done_ = false;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  static const bool drain_at_exit = std::atexit(DrainAtExit) == 0;
  (void)drain_at_exit;
  return writer_ != nullptr;
}

// The writer has said it is done and takes the lock no more: joining it waits only for its end.
void ConsoleSink::JoinFinishedWriterLocked() {
  if (writer_ == nullptr || !writer_done_) return;
  writer_->join();
  writer_.reset();
}

void ConsoleSink::WriterLoop() {
  std::unique_lock lock(queue_mutex_);
  // A line at a time, moved out of the queue: the writer allocates nothing, so it may go on while
  // a crash handler that must not see an allocation writes its report.
  while (!queue_.empty()) {
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= line.size();
    writing_ = true;
    writing_since_ = std::chrono::steady_clock::now();
    lock.unlock();
    WriteToStderr(line);
    lock.lock();
    writing_ = false;
  }
  writer_done_ = true;
  idle_cv_.notify_all();
}

void ConsoleSink::Drain() {
  std::unique_lock lock(queue_mutex_);
  if (left_out_ != 0 && !WroteOrLeftOutNowLocked({}) && WriterRunningLocked()) QueueNoteLocked();
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  while (writer_ != nullptr && !writer_done_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (writing_ && now - writing_since_ >= kStuckWrite)) return;
    idle_cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
  JoinFinishedWriterLocked();
}

// A fork from any thread finds the queue in a state it can use: the lock is taken around the
// fork, and the child, whose writer thread did not come along, starts its own and does not write
// again what the parent's writer will.
void ConsoleSink::BeforeFork() {
  ConsoleSink* console = the_console.load();
  if (console == nullptr) return;
  console->queue_mutex_.lock();
  console->JoinFinishedWriterLocked();  // an ended writer is no thread the child could miss
}

void ConsoleSink::AfterForkInParent() {
  if (ConsoleSink* console = the_console.load()) console->queue_mutex_.unlock();
}

void ConsoleSink::AfterForkInChild() {
  ConsoleSink* console = the_console.load();
  if (console == nullptr) return;
  console->queue_.clear();
  console->queued_bytes_ = 0;
  console->writing_ = false;
  (void)console->writer_.release();  // the parent's thread: not in this process, never to be joined
  console->writer_done_ = false;
  // A condition variable that counts a waiter of the parent's could hold the next notify.
  new (&console->idle_cv_) std::condition_variable();
  console->queue_mutex_.unlock();
}

}  // namespace rex
