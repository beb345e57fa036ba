/*
 * Exercises the logging kit from the record to its outputs: categories and levels, capture sinks,
 * the log file, and a console whose reader has stopped. Loggers and their sinks are shared by the
 * whole process, so the file tests use a fixture that shuts logging down and restores the levels
 * afterwards. Tests that read the log file back mostly flush first, since a writer takes the
 * records there. The console tests point stderr at a pipe, a terminal or a file and account for
 * the lines by counting them.
 */
#include "rex/logging.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/stalled_terminal.h"

#include "rex/testing/capture_sink.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers can poll for content without
// checking that it exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Gives a test a folder of its own for log files and undoes its changes to the process-wide
// logging state.
class LoggingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rex_log_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Lets go of the test's own file before the defaults are applied through a fresh one.
    rex::ShutdownLogging();
    rex::LogOptions defaults;
    rex::InitLogging(dir_ / "reset.log", defaults);  // restores the default levels
    // Closes reset.log too, so that no sink still writes in the folder when it is removed.
    rex::ShutdownLogging();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST(LoggingCategories, BuiltInCategoriesComeFirstInOrder) {
  const std::vector<std::string> expected = {"core", "cpu", "apu", "gpu", "krnl", "sys", "fs"};
  const std::vector<std::string> all = rex::GetAllCategories();
  ASSERT_GE(all.size(), expected.size());
  // Compares just the first seven: categories registered by other tests in the same process come
  // after them.
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 7), expected);
  for (size_t i = 0; i < expected.size(); ++i) {
    // Registering a name that exists returns its index and adds nothing, so the built-in ids are 0
    // to 6 in this order.
    EXPECT_EQ(rex::RegisterLogCategory(expected[i]), i);
    ASSERT_NE(rex::GetLoggerRaw(expected[i]), nullptr);
    EXPECT_EQ(rex::GetLoggerRaw(expected[i])->name(), expected[i]);
  }
}

TEST(LoggingCategories, NewCategoriesAppendOnceAndUnknownOnesHaveNoLogger) {
  // Asking for a logger does not create its category; that takes a registration.
  EXPECT_EQ(rex::GetLoggerRaw("logging_test_never"), nullptr);
  const uint32_t id = rex::RegisterLogCategory("logging_test_extra");
  EXPECT_EQ(rex::RegisterLogCategory("logging_test_extra"), id);
  const std::vector<std::string> all = rex::GetAllCategories();
  ASSERT_LT(id, all.size());
  EXPECT_EQ(all[id], "logging_test_extra");
  EXPECT_NE(rex::GetLoggerRaw("logging_test_extra"), nullptr);
}

TEST(LoggingCapture, RecordsCarrySourceAndCanBeScopedToOneCategory) {
  rex::testing::ScopedCapture core("core");
  // Without a name the capture listens to all categories, so it gets both records below while the
  // first one gets a single record.
  rex::testing::ScopedCapture all;
  REXLOG_INFO("core", "value {}", 42);
  // Must stay directly under the log statement, since it works out that statement's line from its
  // own.
  const int line = __LINE__ - 1;
  REXLOG_WARN("gpu", "gpu says {}", "hi");

  const auto core_records = core.records();
  ASSERT_EQ(core_records.size(), 1u);
  EXPECT_EQ(core_records[0].text, "value 42");
  EXPECT_EQ(core_records[0].logger, "core");
  EXPECT_EQ(core_records[0].level, spdlog::level::info);
  EXPECT_NE(core_records[0].file.find("logging_test.cpp"), std::string::npos);
  EXPECT_EQ(core_records[0].line, line);
  // TestBody is the method into which GoogleTest puts the body of a test.
  EXPECT_NE(core_records[0].function.find("TestBody"), std::string::npos);

  ASSERT_EQ(all.records().size(), 2u);
  EXPECT_EQ(all.records()[1].logger, "gpu");

  all.Detach();
  REXLOG_ERROR("gpu", "after detach");
  EXPECT_EQ(all.records().size(), 2u);
  // Detaching also takes the sink out of the category's list; it does not merely stop it from
  // recording.
  for (const auto& sink : rex::LogSinksOf("gpu")) EXPECT_NE(sink.get(), &all.sink());
}

TEST(LoggingCapture, LogAtKeepsTheGivenFileAndFunction) {
  rex::testing::ScopedCapture capture("core");
  // The message is taken as finished text, not as a format string, so the braces must come out
  // unchanged.
  rex::LogAt("core", spdlog::level::warn, "src/guest_hook_report", 0, "cvn::LogGuestHooks", "Hooks: {} braces kept");
  rex::LogAt("no_such_category", spdlog::level::info, "src/settings", 12, "cvn::LogStartupDiagnostics", "to core");
  rex::LogAt("core", spdlog::level::info, nullptr, 0, nullptr, "no source");

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "Hooks: {} braces kept");
  EXPECT_EQ(records[0].file, "src/guest_hook_report");
  EXPECT_EQ(records[0].line, 1);
  EXPECT_EQ(records[0].function, "cvn::LogGuestHooks");
  // A category that does not exist falls back to core, so the record is not lost.
  EXPECT_EQ(records[1].logger, "core");
  EXPECT_EQ(records[1].line, 12);
  EXPECT_EQ(records[2].line, 0);
}

// A record comes from a path when the path's parts stand in a row in its file's path, the last
// a folder or the file's name; a part cut short, a part out of place or no line is another place.
TEST(LoggingCapture, ComesFromMatchesTheWholePathPartByPart) {
  struct Case {
    const char* file;
    int line;
    const char* path;
    bool expected;
  };
  // For example, src/launcher matches launcher_art.cpp because launcher is a whole folder there.
  // The path src/launcher_achievements fails because the launcher folder stands between its two
  // parts, and src/settings fails under mysrc because a part must match from its first letter. An
  // empty path matches nothing.
  const Case cases[] = {
      {"/work/tree/src/hooks/frame_pacing.cpp", 40, "src/hooks/frame_pacing", true},
      {"../../src/hooks/frame_pacing.h", 40, "src/hooks/frame_pacing", true},
      {"/work/tree/src/launcher/launcher_art.cpp", 9, "src/launcher", true},
      {"/work/tree/src/launcher/launcher_achievements.cpp", 9, "src/launcher/launcher_achievements", true},
      {"src/stack_check", 1, "src/stack_check", true},
      {"/work/tree/src/launcher/launcher_achievements.cpp", 9, "src/launcher_achievements", false},
      {"/work/tree/src/hooks/frame_pacing.cpp", 40, "src/frame_pacing", false},
      {"/work/tree/src/hooks/frame_pacing_rules.cpp", 40, "src/hooks/frame_pacing", false},
      {"/work/tree/src/hooks/cvn2/frame_pacing.cpp", 40, "src/hooks/frame_pacing", false},
      {"/work/tree/mysrc/settings/settings.cpp", 5, "src/settings", false},
      {"/work/tree/src/settings_pages.cpp", 5, "src/settings", false},
      {"/work/tree/src/settings/settings.cpp", 0, "src/settings", false},
      {"/work/tree/src/settings/settings.cpp", 5, "", false},
  };
  for (const Case& c : cases) {
    rex::testing::CapturedRecord record;
    record.file = c.file;
    record.line = c.line;
    EXPECT_EQ(record.ComesFrom(c.path), c.expected) << c.file << " line " << c.line << " from " << c.path;
  }
}

TEST(LoggingLevels, ParsesLevelNames) {
  struct Case {
    const char* text;
    std::optional<spdlog::level::level_enum> level;
  };
  // The whole text has to be a known name: an empty text and one with capitals and a trailing
  // blank give no level. The names warn and warning mean the same level.
  const Case cases[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
      {"critical", spdlog::level::critical}, {"off", spdlog::level::off}, {"verbose", std::nullopt},
      {"", std::nullopt}, {"INFO ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rex::ParseLogLevel(c.text), c.level);
  }
}

TEST_F(LoggingFileTest, FileSinkReceivesRecordsWithTheirSource) {
  // The logs folder does not exist yet; opening the log has to create it.
  const fs::path log = dir_ / "logs" / "corvane_001.log";
  ASSERT_TRUE(rex::InitLogging(log, rex::LogOptions{}));
  REXLOG_INFO("core", "hello {}", "file");
  const int line = __LINE__ - 1;
  rex::LogAt("gpu", spdlog::level::err, "src/frame_pacing", 3, "cvn::PaceFrame", "late frame");
  // Records reach the file through a background writer, so the file is complete for reading only
  // after this flush.
  rex::FlushLogging();

  const std::string text = ReadFile(log);
  // Stops at the blank after the line number, because the function name that follows depends on
  // the compiler; its end is checked separately.
  EXPECT_NE(text.find("[info] [core] hello file (logging_test.cpp:" + std::to_string(line) + " "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("TestBody)"), std::string::npos) << text;
  EXPECT_NE(text.find("[error] [gpu] late frame (src/frame_pacing:3 cvn::PaceFrame)"), std::string::npos) << text;
}

TEST_F(LoggingFileTest, EveryCategoryHoldsTheSameFileSink) {
  ASSERT_TRUE(rex::InitLogging(dir_ / "kit.log", rex::LogOptions{}));
  rex::RegisterLogCategory("logging_test_late");  // created after the file was opened
  const auto file_sink = rex::GetFileSink();
  ASSERT_NE(file_sink, nullptr);
  for (const std::string& category : rex::GetAllCategories()) {
    SCOPED_TRACE(category);
    int found = 0;
    for (const auto& sink : rex::LogSinksOf(category)) {
      // A category holds other kinds of sinks as well, such as the one for stderr, so the file
      // sink is picked out by its type.
      if (dynamic_cast<rex::LogFileSink*>(sink.get()) != nullptr) {
        EXPECT_EQ(sink, file_sink);
        ++found;
      }
    }
    // A count of 0 would mean that a category misses the log file, and 2 that its records are
    // written twice.
    EXPECT_EQ(found, 1);
  }
  EXPECT_EQ(fs::path(file_sink->filename()), dir_ / "kit.log");
}

TEST_F(LoggingFileTest, SinksOthersAddedSurviveInitAndShutdown) {
  rex::testing::ScopedCapture capture("core");
  ASSERT_TRUE(rex::InitLogging(dir_ / "first.log", rex::LogOptions{}));
  // A second start replaces the file sink and keeps the capture, so the record below must be in
  // second.log and not in first.log.
  ASSERT_TRUE(rex::InitLogging(dir_ / "second.log", rex::LogOptions{}));
  const auto sinks = rex::LogSinksOf("core");
  EXPECT_EQ(sinks.front(), rex::GetFileSink());
  EXPECT_EQ(std::count(sinks.begin(), sinks.end(), rex::GetFileSink()), 1);
  REXLOG_INFO("core", "seen by both");
  rex::ShutdownLogging();
  REXLOG_INFO("core", "seen by the capture");
  EXPECT_TRUE(capture.contains("seen by both"));
  EXPECT_TRUE(capture.contains("seen by the capture"));
  EXPECT_EQ(ReadFile(dir_ / "first.log").find("seen by both"), std::string::npos);
  EXPECT_NE(ReadFile(dir_ / "second.log").find("seen by both"), std::string::npos);
}

TEST_F(LoggingFileTest, AppendsToAnExistingLog) {
  const fs::path log = dir_ / "continued.log";
  std::ofstream(log) << "from the launcher\n";
  ASSERT_TRUE(rex::InitLogging(log, rex::LogOptions{}));
  REXLOG_INFO("core", "from the game");
  rex::FlushLogging();
  const std::string text = ReadFile(log);
  // Searching backwards from position 0 can match only at the start, so this proves the old
  // content is still first.
  EXPECT_EQ(text.rfind("from the launcher\n", 0), 0u);
  EXPECT_NE(text.find("from the game"), std::string::npos);
}

TEST_F(LoggingFileTest, LevelsComeFromTheOptionsPerCategory) {
  rex::LogOptions options;
  // The bare name sets the level for the categories in general, and gpu=debug overrides it for one
  // of them.
  options.level = "warn,gpu=debug";
  const fs::path log = dir_ / "levels.log";
  ASSERT_TRUE(rex::InitLogging(log, options));
  EXPECT_EQ(rex::GetLoggerRaw("core")->level(), spdlog::level::warn);
  EXPECT_EQ(rex::GetLoggerRaw("gpu")->level(), spdlog::level::debug);
  REXLOG_INFO("core", "core info dropped");
  REXLOG_DEBUG("gpu", "gpu debug kept");
  rex::FlushLogging();
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.find("core info dropped"), std::string::npos);
  EXPECT_NE(text.find("gpu debug kept"), std::string::npos);

  // Not a level name: logging still starts, and core goes to info rather than staying at the warn
  // set before.
  options.level = "loud";
  ASSERT_TRUE(rex::InitLogging(log, options));
  EXPECT_EQ(rex::GetLoggerRaw("core")->level(), spdlog::level::info);
}

TEST_F(LoggingFileTest, CloseAndShutdownStopWritingToTheFile) {
  const fs::path log = dir_ / "closed.log";
  ASSERT_TRUE(rex::InitLogging(log, rex::LogOptions{}));
  REXLOG_INFO("core", "before close");
  // True while there is a file sink. After the shutdown below there is none, and the same call
  // returns false.
  ASSERT_TRUE(rex::CloseLogFile());
  REXLOG_ERROR("core", "after close");
  rex::FlushLogging();
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("before close"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);

  // The sink is still found (and then released) while its file is closed.
  ASSERT_NE(rex::GetFileSink(), nullptr);
  rex::ShutdownLogging();
  EXPECT_EQ(rex::GetFileSink(), nullptr);
  EXPECT_FALSE(rex::CloseLogFile());
  for (const auto& sink : rex::LogSinksOf("core")) EXPECT_EQ(dynamic_cast<rex::LogFileSink*>(sink.get()), nullptr);
  REXLOG_WARN("core", "after shutdown goes to stderr only");
  EXPECT_EQ(ReadFile(log).find("after shutdown"), std::string::npos);
}

TEST_F(LoggingFileTest, RecordsReachTheFileWithinSecondsWithoutAFlush) {
  const fs::path log = dir_ / "periodic.log";
  ASSERT_TRUE(rex::InitLogging(log, rex::LogOptions{}));
  REXLOG_INFO("core", "an info record");
  REXLOG_WARN("core", "a warning");
  // The writer flushes after a warning and at least once a second; the bound holds at full load.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string text;
  // Polls instead of flushing, since a flush would hide whether the writer gets there by itself.
  // The file is read before the clock is checked, so the text from the last try is the one
  // examined below.
  while ((text = ReadFile(log)).find("a warning") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(text.find("an info record"), std::string::npos) << text;
  EXPECT_NE(text.find("a warning"), std::string::npos) << text;
  EXPECT_LT(text.find("an info record"), text.find("a warning"));
}

// 3000 unknown flags before the file opens: the log holds the first warnings, and says how many
// more there were.
TEST_F(LoggingFileTest, WarningsBeforeTheFileOpensAreKeptOrCounted) {
  // No log file may be open when the keeping starts, so any earlier one is let go first.
  rex::ShutdownLogging();
  rex::KeepWarningsUntilLogFile();
  for (int i = 0; i < 300; ++i) REXLOG_WARN("core", "Unknown flag --no_such_flag_{} ignored", i);
  // Must neither appear in the file nor be counted: with it the dropped count below would be 45,
  // not 44.
  REXLOG_INFO("core", "an info record is not kept");
  const fs::path log = dir_ / "early.log";
  rex::LogOptions options;
  // Leaves out the time and the source, so that the whole file can be compared with one expected
  // string.
  options.pattern = "%l|%v";
  ASSERT_TRUE(rex::InitLogging(log, options));
  REXLOG_WARN("core", "after the file opened");
  rex::FlushLogging();
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += fmt::format("warning|Unknown flag --no_such_flag_{} ignored\n", i);
  // 300 warnings less the 256 kept leave 44. The note follows the kept ones and comes before
  // anything logged after the opening, so the file stays in order.
  expected += "warning|44 log record(s) dropped: only the first 256 warnings before the log file opened are kept\n";
  expected += "warning|after the file opened\n";
  EXPECT_EQ(ReadFile(log), expected);
}

TEST_F(LoggingFileTest, UnopenableFileLeavesLoggingOnStderr) {
  // A plain file stands where the log's folder would have to be, so neither the folder nor the log
  // can be created.
  std::ofstream(dir_ / "plain_file") << "x";
  EXPECT_FALSE(rex::InitLogging(dir_ / "plain_file" / "sub.log", rex::LogOptions{}));
  EXPECT_EQ(rex::GetFileSink(), nullptr);
  REXLOG_INFO("core", "still fine");
}

// Every byte the pipe holds until nothing more is in it.
std::string DrainPipe(int fd) {
  std::string text;
  char buffer[4096];
  // The descriptor must be non-blocking: while a writer still has the pipe open, a read from an
  // empty one would otherwise wait instead of returning -1 and ending the loop.
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
  return text;
}

// Whether `work` returned within 5 s; a call held longer is let go by `release` (drain what
// holds it), so that the test never hangs.
bool ReturnsAtOnce(const std::function<void()>& work, const std::function<void()>& release) {
  // The future from std::async waits for its task when it is destroyed, so a call that stays stuck
  // would hang the test here unless something lets it go.
  std::future<void> done = std::async(std::launch::async, work);
  // The verdict is fixed before release is first called, so a call that returns only thanks to the
  // draining still counts as held.
  const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Releases again and again, because one draining may free just enough room for the next few
  // lines. It gives up after 30 s.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
       std::chrono::steady_clock::now() < deadline;) {
    release();
  }
  return returned;
}

// `count` warnings from each of three threads, and then the flush an exit makes.
void WarnFromThreads(int count, const std::string& padding) {
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 3; ++thread) {
    // Copies its values: the loop variable has moved on by the time the thread reads it.
    threads.emplace_back([=] {
      for (int i = 0; i < count; ++i) REXLOG_WARN("core", "warning {} {} while stderr is stuck{}", thread, i, padding);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Part of the measured work, so a flush that waits on stderr fails the check just as a held
  // thread does.
  rex::FlushLogging();
}

// Points stderr at `fd` for its lifetime.
class StderrTo {
 public:
  // The old stderr is duplicated before it is replaced, so that the destructor can put it back.
  // The given descriptor stays the caller's to close, after this object is gone.
  explicit StderrTo(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
  ~StderrTo() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Sums the counts of "(N line(s) left out here: ...)" notes in `text`.
uint64_t LeftOutCount(const std::string& text) {
  // Works on the position of the words after the number, since the number's own length varies.
  uint64_t total = 0;
  for (size_t at = text.find("line(s) left out here: stderr was not taking output)"); at != std::string::npos;
       at = text.find("line(s) left out here: stderr was not taking output)", at + 1)) {
    const size_t open = text.rfind('(', at);
    // Takes the digits between the bracket and the blank before the words. In "(57 line(s) left
    // out here", the words begin 4 places after the bracket, so the length is 4 - 2 = 2, which
    // gives "57".
    total += std::stoull(text.substr(open + 1, at - open - 2));
  }
  return total;
}

// A parent that keeps the program's stderr pipe open and never reads it: once the pipe is full,
// warnings and errors must not hold the threads that log them (a game's threads among them), nor
// the flush of an exit. Every line is either shown once stderr takes lines again, or counted in a
// note that is.
TEST(LoggingConsole, AFullStderrPipeNeverHoldsTheLoggingThreads) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int reader = pipe_fds[0], writer = pipe_fds[1];
  // Non-blocking while the pipe is filled, so that a full pipe ends the loops with an error
  // instead of stopping the test.
  ASSERT_EQ(::fcntl(writer, F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(4096, 'x');
  // A chunk of this size goes into a Linux pipe whole or not at all, so some room can be left when
  // this loop ends.
  while (::write(writer, chunk.data(), chunk.size()) > 0) {
  }
  // Single bytes use up that remaining room, leaving the pipe with no space for even a short line.
  while (::write(writer, "x", 1) > 0) {
  }
  ASSERT_EQ(::fcntl(writer, F_SETFL, 0), 0);  // full, and a write to it would wait
  // DrainPipe relies on this to return once the pipe is empty.
  ASSERT_EQ(::fcntl(reader, F_SETFL, O_NONBLOCK), 0);
  std::string shown;
  size_t attempts = 0;
  {
    StderrTo stderr_to(writer);
    constexpr int kEach = 200;  // more than the console's queue holds
    // Whatever is drained to free a held call is kept in shown, since those lines belong to the
    // final sum too.
    EXPECT_TRUE(ReturnsAtOnce([] { WarnFromThreads(kEach, ""); }, [&] { shown += DrainPipe(reader); }))
        << "a warning or the flush waited for a stderr that nobody reads";
    // A reader again: what was held goes out, and the count of what was left out with it.
    attempts = 0;
    // Draining makes room, and the marker line then shows when the console writes again. The
    // marker is repeated because one logged while the queue is still full may itself be left out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find("stderr takes lines again") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      shown += DrainPipe(reader);
      REXLOG_WARN("core", "stderr takes lines again");
      // Counts markers logged, not markers seen, as some of them may end up in a note instead.
      ++attempts;
      rex::FlushLogging();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    shown += DrainPipe(reader);
  }
  ::close(writer);
  ::close(reader);
  ASSERT_NE(shown.find("stderr takes lines again"), std::string::npos);
  // Three threads with 200 warnings make 600 lines, and the markers come on top. With 5 attempts,
  // for example, the lines shown and the lines counted in notes must add up to 605.
  const uint64_t left_out = LeftOutCount(shown);
  EXPECT_GT(left_out, 0u) << "the console's queue is bounded";
  EXPECT_EQ(Occurrences(shown, "while stderr is stuck") + Occurrences(shown, "stderr takes lines again") + left_out,
            3u * 200u + attempts)
      << "each line shown or counted";
}

// A terminal that stopped reading with a few bytes of room: poll() reports it writable, and a
// line longer than that room would wait in write(2) for ever, holding every thread that logs.
TEST(LoggingConsole, AStalledTerminalNeverHoldsTheLoggingThreads) {
  // All three sizes are below the 300 characters of padding, so no warning fits into the room that
  // is left.
  for (size_t room : {size_t{10}, size_t{60}, size_t{200}}) {
    SCOPED_TRACE(room);
    cvn::fixtures::StalledTerminal terminal(room);
    ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal with room left";
    const int fd = terminal.OpenBlocking();
    ASSERT_GE(fd, 0);
    {
      StderrTo stderr_to(fd);
      const std::string padding(300, '.');
      // Closing the terminal is the way to release a held call here, as nobody reads from it.
      EXPECT_TRUE(ReturnsAtOnce([&] { WarnFromThreads(20, padding); }, [&] { terminal.Close(); }))
          << "a warning or the flush waited on the terminal";
    }
    terminal.Close();  // lets the console's writer out of its write
    ::close(fd);
  }
}

// stderr a file (`2> run.txt`) never waits: every line goes into it at once, from however many
// threads, also while the console's writer runs (the kit's own lines used to start it, and from
// then on every line went through its bounded queue and was left out when that was full).
TEST(LoggingConsole, AFileTakesEveryLine) {
  std::string pattern = (fs::temp_directory_path() / "rex_stderr_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path file = fs::path(pattern) / "stderr.txt";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  constexpr int kThreads = 8, kEach = 10000, kKitLineEvery = 500;
  {
    StderrTo stderr_to(fd);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([thread] {
        for (int i = 0; i < kEach; ++i) {
          // Thread 0 writes one at 0, 500, 1000 and so on, which makes 10000 / 500 = 20 of them
          // among the ordinary records.
          if (thread == 0 && i % kKitLineEvery == 0) rex::WriteConsoleLine(fmt::format("kit line {}", i));
          REXLOG_WARN("core", "console line {} {}", thread, i);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // The file is read through its path after stderr is restored, so lines still on their way must
    // be out by now.
    rex::FlushLogging();
  }
  ::close(fd);
  const std::string text = ReadFile(file);
  EXPECT_EQ(LeftOutCount(text), 0u);
  // A wider search than the one in LeftOutCount, which would miss a note giving another reason.
  EXPECT_EQ(Occurrences(text, "left out here"), 0u);
  // 8 threads with 10000 lines must give 80000. The bracket in the search text ties a match to the
  // end of a category tag.
  EXPECT_EQ(Occurrences(text, "] console line "), size_t(kThreads) * kEach);
  EXPECT_EQ(Occurrences(text, "kit line "), size_t(kEach / kKitLineEvery));
  std::error_code ignored;
  fs::remove_all(file.parent_path(), ignored);
}

TEST(LoggingDefaults, DefaultFileSitsInLogsBesideTheProgram) {
  const fs::path path = rex::DefaultLogFilePath();
  EXPECT_EQ(path.filename(), "rex.log");
  EXPECT_EQ(path.parent_path().filename(), "logs");
  // The link in /proc leads to the running program, so the expected folder does not depend on the
  // working directory.
  EXPECT_EQ(path.parent_path().parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
