#include "rex/console_sink.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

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
  if (!WriterRunningLocked() || !QueueLocked(std::string(line.data(), line.size()))) {
    ++left_out_;
    return;
  }
  work_cv_.notify_one();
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

// Starts the writer on the first line, and again in a child made by fork, which has only the
// thread that forked. SIGPIPE is blocked on the writer: a reader that went away ends a write
// with EPIPE there instead of ending the process.
bool ConsoleSink::WriterRunningLocked() {
  const pid_t self = ::getpid();
  if (writer_pid_ == self) return true;
  if (writer_failed_) return false;
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  try {
    std::thread(&ConsoleSink::WriterLoop, this).detach();
    writer_pid_ = self;
  } catch (const std::system_error&) {
    writer_failed_ = true;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  static const bool drain_at_exit = std::atexit(DrainAtExit) == 0;
  (void)drain_at_exit;
  return !writer_failed_;
}

// Never ends: the sink lives as long as the process, and a write stderr never completes must
// not keep the process from ending (the thread is detached, and nothing waits for it).
void ConsoleSink::WriterLoop() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    work_cv_.wait(lock, [&] { return !queue_.empty(); });
    std::string batch;
    for (const std::string& line : queue_) batch += line;
    queue_.clear();
    queued_bytes_ = 0;
    writing_ = true;
    writing_since_ = std::chrono::steady_clock::now();
    lock.unlock();
    WriteToStderr(batch);
    lock.lock();
    writing_ = false;
    idle_cv_.notify_all();
  }
}

void ConsoleSink::Drain() {
  std::unique_lock lock(queue_mutex_);
  if (left_out_ != 0 && WriterRunningLocked()) {
    QueueNoteLocked();
    work_cv_.notify_one();
  }
  if (writer_pid_ != ::getpid()) return;
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  while (!queue_.empty() || writing_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (writing_ && now - writing_since_ >= kStuckWrite)) return;
    idle_cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

// A fork from any thread finds the queue in a state it can use: the lock is taken around the
// fork, and the child, whose writer thread did not come along, starts its own and does not write
// again what the parent's writer will.
void ConsoleSink::BeforeFork() {
  if (ConsoleSink* console = the_console.load()) console->queue_mutex_.lock();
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
  // The parent's writer may have been waiting on these: in the child that waiter does not
  // exist, and a condition variable that counts it could hold the next notify.
  new (&console->work_cv_) std::condition_variable();
  new (&console->idle_cv_) std::condition_variable();
  console->queue_mutex_.unlock();
}

}  // namespace rex
