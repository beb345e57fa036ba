#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qlx {

// Runs one long job at a time on a worker thread of its own; the owner thread starts it
// once and polls it every frame. Start, Poll and the destructor belong to that one thread.
class Task {
 public:
  enum class State : std::int32_t { Idle = 0, Running = 1, Succeeded = 2, Failed = 3, Cancelled = 4 };
  // Returns the result text: empty on success, the failure sentence otherwise.
  using Job = std::function<std::string(Task&)>;

  Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task();

  // False while a job runs (nothing is changed) or when no worker thread could be made.
  bool Start(std::string status, Job job);
  // 0 while idle or running; once the job has ended, its final state (2, 3 or 4), the result
  // copied into `result_out` when given, and the task is idle again.
  std::int32_t Poll(std::string* result_out);

  void SetStatus(std::string status);
  std::string Status() const;
  // done / total, or -1 when the job gave no total (total < 1). Not clamped.
  float Progress() const;

  std::thread worker;
  std::atomic<std::int32_t> state{0};
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};
  mutable std::mutex lock;
  std::string status;
  std::string result;

 private:
  void Run(Job job);
};

// The final state of a job, from whether cancel was requested and its result text.
Task::State FinalTaskState(bool cancel_requested, std::string_view result);

// Job body: copies `from` to `to` through "<to>.part" with progress and cancel. Empty on
// success or cancel, otherwise the failure sentence; the target keeps its former content
// after any failure or cancel.
std::string CopyFileWithProgress(Task& task, std::string_view utf8_from, std::string_view utf8_to);

#ifdef CVN_TEST_SEAMS
namespace testing {
// Makes the next worker-thread creations fail, as when the system refuses a thread.
void FailThreadCreation(bool on);
}  // namespace testing
#endif

}  // namespace qlx
