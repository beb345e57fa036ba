/*
 * Exercises a Task, which runs one job on a worker thread, and the file copy meant to run inside
 * such a job. Start clears the cancel flag and counters, the job reports through status and
 * counters, and Poll hands out the final state once and makes the task idle again. Latches and a
 * pipe hold jobs at known points, so the tests look at a running job without guessing its timing.
 * The copy tests check that data goes to a ".part" file first and that the former target survives
 * a cancel or a failure.
 */
#include "qlx/task.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using State = Task::State;

// A one-shot gate a job waits at until the test opens it.
class Latch {
 public:
  // The flag is set under the mutex and stays set. A Wait that comes after Open therefore returns
  // at once, and a wakeup without Open goes back to waiting.
  void Open() {
    std::lock_guard<std::mutex> guard(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(m_);
    cv_.wait(guard, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls until the job has ended; the final state and its result.
std::pair<std::int32_t, std::string> PollToEnd(Task& task) {
  std::string result = "untouched";
  std::int32_t state = 0;
  while ((state = task.Poll(&result)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {state, result};
}

TEST(TaskTest, ANewTaskIsIdle) {
  Task task;
  EXPECT_EQ(task.state.load(), 0);
  EXPECT_FALSE(task.cancel.load());
  EXPECT_EQ(task.Status(), "");
  // Progress is -1 while there is no positive total, which tells "unknown" apart from 0 percent.
  EXPECT_FLOAT_EQ(task.Progress(), -1.0f);
  std::string result = "kept";
  EXPECT_EQ(task.Poll(&result), 0);
  EXPECT_EQ(result, "kept") << "polling an idle task leaves the text alone";
  EXPECT_EQ(task.Poll(nullptr), 0);
}

// The cancel flag outranks the result. Without it, an empty text means success and any other text
// is the failure message.
TEST(TaskTest, FinalStateTable) {
  struct Case {
    bool cancel;
    const char* result;
    State expected;
  } cases[] = {
      {false, "", State::Succeeded},
      {false, "Failed.", State::Failed},
      {true, "", State::Cancelled},
      {true, "Failed.", State::Cancelled},
  };
  for (const Case& c : cases) EXPECT_EQ(FinalTaskState(c.cancel, c.result), c.expected) << c.result;
}

// A job can end by returning or by throwing, and neither may escape the worker thread. A
// std::exception gives its what() text, anything else "Unexpected error". A cancelled job keeps
// its text, but its state is Cancelled.
TEST(TaskTest, JobOutcomesBecomeStatesAndResults) {
  struct Case {
    const char* name;
    Task::Job job;
    bool cancel_first;
    State state;
    const char* result;
  } cases[] = {
      {"success", [](Task&) { return std::string(); }, false, State::Succeeded, ""},
      {"failure text", [](Task&) { return std::string("Disk is full."); }, false, State::Failed, "Disk is full."},
      {"std exception", [](Task&) -> std::string { throw std::runtime_error("boom"); }, false, State::Failed, "boom"},
      {"other throw", [](Task&) -> std::string { throw 42; }, false, State::Failed, "Unexpected error"},
      {"cancelled success", [](Task&) { return std::string(); }, true, State::Cancelled, ""},
      {"cancelled std exception", [](Task&) -> std::string { throw std::runtime_error("boom"); }, true,
       State::Cancelled, "boom"},
      {"cancelled other throw", [](Task&) -> std::string { throw 42; }, true, State::Cancelled, "Unexpected error"},
  };
  for (Case& c : cases) {
    Task task;
    Latch started, go;
    Task::Job job = c.job;
    ASSERT_TRUE(task.Start("Working", [&, job](Task& t) mutable {
      started.Open();
      go.Wait();
      return job(t);
    }));
    started.Wait();
    // The flag has to be set after Start, which clears it, and before the job goes on. The two
    // latches fix that order: the job has begun and is held until the flag is stored.
    if (c.cancel_first) task.cancel.store(true);
    go.Open();
    const auto [state, result] = PollToEnd(task);
    EXPECT_EQ(state, std::int32_t(c.state)) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(task.state.load(), 0) << "collected: idle again";
    EXPECT_EQ(task.Poll(nullptr), 0) << "the final state is handed out once";
  }
}

TEST(TaskTest, SecondStartWhileRunningIsRefusedAndChangesNothing) {
  Task task;
  Latch go;
  // Starts as true so that the expectation below holds only if the call from inside the job really
  // returned false. Such a call must be refused at once, since a job that waited for its own
  // thread to end would wait forever.
  bool inner_start = true;
  ASSERT_TRUE(task.Start("First", [&](Task& t) {
    t.done.store(5);
    t.total.store(10);
    inner_start = t.Start("From inside", [](Task&) { return std::string("inner ran"); });
    go.Wait();
    return std::string();
  }));
  bool second_ran = false;
  while (task.done.load() != 5) std::this_thread::yield();
  // A refused Start must leave the running job's status and counters alone, and its own job must
  // not run at any later time.
  EXPECT_FALSE(task.Start("Second", [&](Task&) {
    second_ran = true;
    return std::string();
  }));
  EXPECT_EQ(task.Status(), "First");
  EXPECT_EQ(task.done.load(), 5);
  EXPECT_FLOAT_EQ(task.Progress(), 0.5f);
  EXPECT_EQ(task.state.load(), std::int32_t(State::Running));
  go.Open();
  const auto [state, result] = PollToEnd(task);
  EXPECT_EQ(state, std::int32_t(State::Succeeded));
  EXPECT_EQ(result, "");
  EXPECT_FALSE(inner_start);
  EXPECT_FALSE(second_ran);
}

// The loop watches the state directly because Poll would collect the result. The first job has
// then ended with its text still waiting, and the next Start drops that text. Otherwise "first
// result" would turn the second job into a failure.
TEST(TaskTest, StartAfterAnUnpolledJobDropsItsResult) {
  Task task;
  ASSERT_TRUE(task.Start("One", [](Task&) { return std::string("first result"); }));
  while (task.state.load() == std::int32_t(State::Running)) std::this_thread::yield();
  ASSERT_TRUE(task.Start("Two", [](Task& t) {
    t.SetStatus("Two, halfway");
    return std::string();
  }));
  const auto [state, result] = PollToEnd(task);
  EXPECT_EQ(state, std::int32_t(State::Succeeded));
  EXPECT_EQ(result, "");
  EXPECT_EQ(task.Status(), "Two, halfway");
}

TEST(TaskTest, StartResetsCancelAndCounters) {
  Task task;
  task.cancel.store(true);
  task.done.store(7);
  task.total.store(9);
  Latch go;
  // The job is held at the latch while the test reads the cleared values. Had the old cancel flag
  // survived, the job would return a text and the end state would not be Succeeded.
  ASSERT_TRUE(task.Start("Fresh", [&](Task& t) {
    go.Wait();
    return std::string(t.cancel.load() ? "saw cancel" : "");
  }));
  EXPECT_FALSE(task.cancel.load());
  EXPECT_EQ(task.done.load(), 0);
  EXPECT_EQ(task.total.load(), 0);
  go.Open();
  EXPECT_EQ(PollToEnd(task).first, std::int32_t(State::Succeeded));
}

// A total of zero or less gives -1, and a value past the total is not clamped: 300 of 200 gives
// 1.5. The last pair, 2^40 of 2^41, needs counters wider than 32 bits.
TEST(TaskTest, ProgressTable) {
  struct Case {
    std::int64_t done, total;
    float expected;
  } cases[] = {{0, 0, -1.0f}, {5, -3, -1.0f}, {50, 200, 0.25f}, {300, 200, 1.5f}, {0, 1, 0.0f},
               {(1ll << 40), (1ll << 41), 0.5f}};
  Task task;
  for (const Case& c : cases) {
    task.done.store(c.done);
    task.total.store(c.total);
    EXPECT_FLOAT_EQ(task.Progress(), c.expected) << c.done << "/" << c.total;
  }
}

TEST(TaskTest, DestructorCancelsAndWaits) {
  // Declared outside the block so that it outlives the task, whose job writes to it. The
  // destructor must both set the cancel flag and wait for the thread, or the check after the block
  // could run before the job stored its value.
  std::atomic<bool> saw_cancel{false};
  {
    Task task;
    ASSERT_TRUE(task.Start("Endless", [&](Task& t) {
      while (!t.cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      saw_cancel.store(true);
      return std::string();
    }));
  }
  EXPECT_TRUE(saw_cancel.load());
}

#ifdef CVN_TEST_SEAMS
TEST(TaskTest, AThreadThatCannotBeMadeLeavesTheTaskIdle) {
  Task task;
  testing::FailThreadCreation(true);
  const bool started = task.Start("Never", [](Task&) { return std::string(); });
  // Switched off before the checks, because the seam affects later starts as well. The failed
  // Start must put the state back to Idle; a task left as Running would refuse the second Start.
  testing::FailThreadCreation(false);
  EXPECT_FALSE(started);
  EXPECT_EQ(task.state.load(), std::int32_t(State::Idle));
  EXPECT_EQ(task.Poll(nullptr), 0);
  ASSERT_TRUE(task.Start("Again", [](Task&) { return std::string(); })) << "a later start works";
  EXPECT_EQ(PollToEnd(task).first, std::int32_t(State::Succeeded));
}
#endif

// ---- CopyFileWithProgress ----------------------------------------------------------------

class CopyTest : public ::testing::Test {
 protected:
  std::string In(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) { return cvn::fixtures::ReadFile(path); }
  static void Write(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }
  // The order of these two members matters: members are initialised in the order of declaration,
  // and the path is taken from the temporary folder.
  cvn::fixtures::TempDir temp_{"qlx-copy"};
  const fs::path dir_ = temp_.path();
};

TEST_F(CopyTest, CopiesInChunksWithProgress) {
  // Two full chunks of 0x800000 bytes and a rest of 123, 16777339 bytes in all, so both the
  // repeated full read and the short last one are covered.
  std::string data(0x800000 * 2 + 123, '\0');
  // The value changes from byte to byte, 0, 31, 62 and so on, and moves on by one every 512 bytes,
  // so a dropped or shifted byte shows in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 + (i >> 9));
  Write(In("src.bin"), data);
  Write(In("dst.bin"), "old");
  Task task;
  EXPECT_EQ(CopyFileWithProgress(task, In("src.bin"), In("dst.bin")), "");
  EXPECT_EQ(Read(In("dst.bin")), data);
  EXPECT_FALSE(fs::exists(In("dst.bin.part")));
  EXPECT_EQ(task.done.load(), std::int64_t(data.size()));
  EXPECT_EQ(task.total.load(), std::int64_t(data.size()));
}

TEST_F(CopyTest, TargetIsReplacedOnlyAtTheEnd) {
  // The source is a pipe the test feeds, so the copy is held between its two chunks for as long
  // as the test looks: the middle of the copy is always observed, never raced past.
  ASSERT_EQ(::mkfifo(In("src.fifo").c_str(), 0600), 0);
  Write(In("dst.bin"), "old");
  Task task;
  // The copy needs a thread of its own because this thread feeds the pipe it reads from.
  ASSERT_TRUE(task.Start("Copying", [&](Task& t) { return CopyFileWithProgress(t, In("src.fifo"), In("dst.bin")); }));
  {
    // Opening a FIFO for writing waits until the copy has opened it for reading. The block around
    // the stream matters too: closing it is what gives the copy its end of file, so it must happen
    // before the task is polled to its end.
    std::ofstream source(In("src.fifo"), std::ios::binary);
    ASSERT_TRUE(source.is_open());
    source << std::string(0x800000, 'n') << std::flush;  // the first chunk
    // The deadline only matters when the copy is stuck; the test then fails at the next check
    // instead of looping forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (task.done.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(task.done.load(), 0x800000) << "the first chunk was not copied";
    EXPECT_TRUE(fs::exists(In("dst.bin.part")));
    EXPECT_EQ(Read(In("dst.bin")), "old") << "the target changed before the copy ended";
    source << std::string(10, 'n');
  }
  EXPECT_EQ(PollToEnd(task).first, std::int32_t(State::Succeeded));
  EXPECT_EQ(Read(In("dst.bin")), std::string(0x800000 + 10, 'n'));
  EXPECT_FALSE(fs::exists(In("dst.bin.part")));
}

TEST_F(CopyTest, CancelBeforeTheFirstChunkLeavesNothing) {
  Write(In("src.bin"), "data");
  Task task;
  // The copy is called directly, without Start, so the flag set here is not cleared. A cancelled
  // copy returns an empty text, not an error, and it is the flag that makes a task count it as
  // Cancelled.
  task.cancel.store(true);
  EXPECT_EQ(CopyFileWithProgress(task, In("src.bin"), In("dst.bin")), "");
  EXPECT_FALSE(fs::exists(In("dst.bin")));
  EXPECT_FALSE(fs::exists(In("dst.bin.part")));

  Write(In("dst.bin"), "old");
  EXPECT_EQ(CopyFileWithProgress(task, In("src.bin"), In("dst.bin")), "");
  EXPECT_EQ(Read(In("dst.bin")), "old") << "a cancel keeps the former target";
}

// What stands at the partial file's name is replaced, never followed: a link there must not let
// the copy write outside the target's folder, and a FIFO must not hold the copy.
TEST_F(CopyTest, ThePartialFileIsNewWhateverStoodAtItsName) {
  Write(In("src.bin"), "data");
  cvn::fixtures::TempDir elsewhere{"qlx-copy-elsewhere"};
  const std::string outside = (elsewhere.path() / "outside.txt").string();
  Write(outside, "keep");
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
      {"an earlier partial file", [](const std::string& at) { Write(at, "stale"); }},
      {"a link to a file elsewhere", [&](const std::string& at) { fs::create_symlink(outside, at); }},
      {"a link to nothing", [&](const std::string& at) { fs::create_symlink(elsewhere.path() / "none", at); }},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"an empty folder", [](const std::string& at) { fs::create_directory(at); }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    // Puts the obstacle exactly where the copy will create its partial file.
    make(In("dst.bin.part"));
    Task task;
    EXPECT_EQ(CopyFileWithProgress(task, In("src.bin"), In("dst.bin")), "");
    EXPECT_EQ(Read(In("dst.bin")), "data");
    // symlink_status looks at the name itself. A plain exists would follow a link and report a
    // leftover dangling one as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(In("dst.bin.part"))));
    EXPECT_EQ(Read(outside), "keep");
    // Writing through the link to nothing would have created this file.
    EXPECT_FALSE(fs::exists(elsewhere.path() / "none"));
    // Removes the target so that the next case cannot pass on the data of this one.
    fs::remove(In("dst.bin"));
  }
}

TEST_F(CopyTest, FailureMessages) {
  Write(In("src.bin"), "data");
  Write(In("dst.bin"), "old");
  Task task;
  EXPECT_EQ(CopyFileWithProgress(task, In("missing"), In("dst.bin")), "Cannot read " + In("missing"));

  // Unlike the empty folder in the test above, a folder with something in it is not removed to
  // make room, so the copy stops before writing.
  fs::create_directories(In("dst.bin.part/inside"));
  EXPECT_EQ(CopyFileWithProgress(task, In("src.bin"), In("dst.bin")), "Cannot write to " + In("dst.bin.part"));
  fs::remove_all(In("dst.bin.part"));

  // A non-empty folder at the target cannot be replaced by the copy.
  fs::create_directories(In("folder/inside"));
  // Here the data is copied in full and only the last step, the move to the final name, fails. The
  // partial file must still be removed.
  EXPECT_EQ(CopyFileWithProgress(task, In("src.bin"), In("folder")), "Cannot move the copy into place at " + In("folder"));
  EXPECT_FALSE(fs::exists(In("folder.part")));

  // Reading a folder fails after it was opened.
  EXPECT_EQ(CopyFileWithProgress(task, dir_.string(), In("dst.bin")), "Reading " + dir_.string() + " failed");
  EXPECT_FALSE(fs::exists(In("dst.bin.part")));
  EXPECT_EQ(Read(In("dst.bin")), "old");
}

TEST_F(CopyTest, AShortWriteIsTheDiskFullMessage) {
  // Both files are written before the limit is lowered, since the limit applies to the whole
  // process and would cut the source short as well.
  Write(In("src.bin"), std::string(0x800000 + 4096, 'z'));
  Write(In("dst.bin"), "old");
  // A file-size limit makes the write fail the way a full disk does.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error that the copy can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The limit of 1 MiB lies well below the source's 8 MiB and 4096 bytes. Only the soft limit is
  // lowered, because an unprivileged process could not raise the hard limit again.
  small.rlim_cur = 0x100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Task task;
  const std::string result = CopyFileWithProgress(task, In("src.bin"), In("dst.bin"));
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the handler are restored before the checks, so that reading files and reporting
  // failures run under normal conditions.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, "Writing failed: is the disk full?");
  EXPECT_FALSE(fs::exists(In("dst.bin.part")));
  EXPECT_EQ(Read(In("dst.bin")), "old");
}

TEST_F(CopyTest, InvalidUtf8SourceFailsTheJob) {
  const std::string bad = In("bad\xFF");
  Write(bad, "x");
  Task task;
  // Run through a task so that a returned message and a thrown exception both end as Failed with a
  // text.
  ASSERT_TRUE(task.Start("Copying", [&](Task& t) { return CopyFileWithProgress(t, bad, In("dst.bin")); }));
  const auto [state, result] = PollToEnd(task);
  EXPECT_EQ(state, std::int32_t(State::Failed));
  EXPECT_FALSE(result.empty());
  EXPECT_FALSE(fs::exists(In("dst.bin.part"))) << "the partial file does not outlive the failure";
}

}  // namespace
}  // namespace qlx
