// The built programs started without a display, as on a machine where no desktop runs: they end
// with the graphics-unavailable exit rather than running on SDL's invisible drivers, unless asked
// to; the log of such a failed start is kept, and the configuration file can name that log.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/stalled_terminal.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr auto kExitTimeout = 30s;
constexpr const char* kNoDisplay = "";

class NoDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the tests' own environment says must not decide for the program.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(folder_.CopyFromBin("rexgpu-xenos.so")) << "build rexgpu-xenos first";
  }
  // The stalled-terminal test sets it; a failed assertion there must not pass it on.
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  void CopyProgram(const std::string& program) {
    ASSERT_TRUE(folder_.CopyFromBin(program)) << "build " << program << " first";
  }
  std::string UserData() const { return "--user_data_root=" + (folder_.path() / "user").string(); }

  // The numbered session logs and discard markers the run left in the logs folder.
  std::vector<std::string> LogsFolder() const {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder_.path() / "logs", error), end; !error && it != end; it.increment(error)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ProgramFolder folder_;
};

TEST_F(NoDisplayTest, EveryProgramEndsWithTheGraphicsUnavailableExit) {
  for (const std::string program : {"corvane_bundle", "corvane_cvn2"}) {
    SCOPED_TRACE(program);
    CopyProgram(program);
    const fs::path log = folder_.path() / (program + ".log");
    RunningProgram run(folder_.path(), program, {"--log_file=" + log.string(), UserData()}, kNoDisplay);
    ASSERT_TRUE(run.started());
    const auto exit_code = run.WaitForExit(kExitTimeout);
    ASSERT_TRUE(exit_code.has_value()) << "runs on without a display";
    EXPECT_EQ(*exit_code, 1);
    const std::string text = ReadText(log);
    EXPECT_NE(text.find("No display to open a window on: SDL offers only its \""), std::string::npos) << text;
    EXPECT_NE(text.find("Graphics unavailable; neither the launcher nor a game can open without graphics"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("SDL video driver:"), std::string::npos) << "no window was opened";
    EXPECT_EQ(text.find("clean exit"), std::string::npos) << "a failed start is no clean exit";
    EXPECT_NE(text.find("Execution complete: exit code 1, uptime "), std::string::npos) << text;
  }
}

// Started by a parent that keeps its stderr pipe open and never reads it, with more warnings than
// the pipe holds (an unknown flag each): the program still gets to its end, where it used to wait
// for ever on its first warning past the pipe's size.
TEST_F(NoDisplayTest, AStderrPipeNobodyReadsDoesNotHoldTheProgram) {
  CopyProgram("corvane_cvn2");
  const fs::path pipe = folder_.path() / "corvane_cvn2.stderr";  // where the program's stderr goes
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // held open, never read
  ASSERT_GE(reader, 0);
  const fs::path log = folder_.path() / "cvn2.log";
  std::vector<std::string> args = {"--log_file=" + log.string(), UserData()};
  for (int i = 0; i < 3000; ++i) args.push_back("--no_such_flag_" + std::to_string(i) + "=1");
  RunningProgram run(folder_.path(), "corvane_cvn2", args, kNoDisplay);
  ASSERT_TRUE(run.started());
  const auto exit_code = run.WaitForExit(kExitTimeout);
  ::close(reader);
  ASSERT_TRUE(exit_code.has_value()) << "held by its stderr";
  EXPECT_EQ(*exit_code, 1);
  const std::string text = ReadText(log);
  EXPECT_NE(text.find("Unknown flag --no_such_flag_0 ignored"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("log record(s) dropped: only the first 256 warnings before the log file opened are kept"),
            std::string::npos)
      << "the warnings past those kept are counted";
  EXPECT_NE(text.find("Graphics unavailable; neither the launcher nor a game can open without graphics"),
            std::string::npos);
}

// Started on a terminal that stopped reading with 10, 60 or 200 bytes of room left, as over a
// stalled SSH session, with more warnings than the room takes: the program still gets to its end,
// where it used to wait in its first write of a line longer than that room.
TEST_F(NoDisplayTest, ATerminalThatStoppedReadingDoesNotHoldTheProgram) {
  CopyProgram("corvane_cvn2");
  // As in a user's session: without it, the Wayland client library that SDL tries first writes
  // its complaint straight to stderr, past the kit's logging.
  const fs::path runtime = folder_.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::vector<std::string> args = {UserData()};
  for (int i = 0; i < 200; ++i) args.push_back("--no_such_flag_" + std::to_string(i) + "=1");
  for (size_t room : {size_t{10}, size_t{60}, size_t{200}}) {
    SCOPED_TRACE(room);
    cvn::fixtures::StalledTerminal terminal(room);
    ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal with room left";
    // The program's stderr: the path the run opens for it leads to the terminal.
    const fs::path stderr_path = folder_.path() / "corvane_cvn2.stderr";
    std::error_code ignored;
    fs::remove(stderr_path, ignored);
    fs::create_symlink(terminal.device(), stderr_path);
    const fs::path log = folder_.path() / fmt::format("cvn2_{}.log", room);
    args.insert(args.begin(), "--log_file=" + log.string());
    RunningProgram run(folder_.path(), "corvane_cvn2", args, kNoDisplay);
    args.erase(args.begin());
    ASSERT_TRUE(run.started());
    const auto exit_code = run.WaitForExit(kExitTimeout);
    terminal.Close();
    ASSERT_TRUE(exit_code.has_value()) << "held by its terminal";
    EXPECT_EQ(*exit_code, 1);
    const std::string text = ReadText(log);
    EXPECT_NE(text.find("Unknown flag --no_such_flag_199 ignored"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("Graphics unavailable; neither the launcher nor a game can open without graphics"),
              std::string::npos);
  }
}

TEST_F(NoDisplayTest, AskedForTheInvisibleDriverTheLauncherRunsOnIt) {
  CopyProgram("corvane_bundle");
  const fs::path log = folder_.path() / "bundle.log";
  const fs::path shot = folder_.path() / "shot.png";
  RunningProgram run(folder_.path(), "corvane_bundle",
                     {"--log_file=" + log.string(), UserData(), "--allow_headless_video=true",
                      "--screenshot_file=" + shot.string(), "--screenshot_frame=3", "--quit_after_screenshot=true"},
                     kNoDisplay);
  const auto exit_code = run.WaitForExit(kExitTimeout);
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_EQ(*exit_code, 0) << run.Stderr();
  EXPECT_TRUE(fs::exists(shot));
  const std::string text = ReadText(log);
  EXPECT_TRUE(text.find("SDL video driver: offscreen") != std::string::npos ||
              text.find("SDL video driver: dummy") != std::string::npos)
      << text;
}

TEST_F(NoDisplayTest, TheLogOfAFailedStartIsKeptWithDetailedLoggingOff) {
  CopyProgram("corvane_cvn2");
  RunningProgram run(folder_.path(), "corvane_cvn2", {UserData(), "--detailed_logging=false"}, kNoDisplay);
  const auto exit_code = run.WaitForExit(kExitTimeout);
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_EQ(*exit_code, 1);
  EXPECT_EQ(LogsFolder(), std::vector<std::string>{"corvane_001.log"}) << "kept, and no discard marker";
  const std::string text = ReadText(folder_.path() / "logs" / "corvane_001.log");
  EXPECT_NE(text.find("Graphics unavailable"), std::string::npos) << text;
  EXPECT_NE(text.find("Program: cvn2"), std::string::npos) << "minimal logging still keeps its lines";
}

// Programs started in the same instant with one user-data folder used to pick the same number
// now and then and write into one log.
TEST_F(NoDisplayTest, ProgramsStartedTogetherKeepALogEach) {
  const std::vector<std::string> programs = {"corvane_bundle", "corvane_cvn1", "corvane_cvn2"};
  for (const std::string& program : programs) CopyProgram(program);
  constexpr size_t kRounds = 6;
  for (size_t round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<RunningProgram>> runs;
    for (const std::string& program : programs) {
      runs.push_back(std::make_unique<RunningProgram>(folder_.path(), program, std::vector<std::string>{UserData()},
                                                      kNoDisplay));
    }
    for (auto& run : runs) ASSERT_TRUE(run->WaitForExit(kExitTimeout).has_value());
  }
  const std::vector<std::string> logs = LogsFolder();
  EXPECT_EQ(logs.size(), programs.size() * kRounds);
  for (const std::string& name : logs) {
    const std::string text = ReadText(folder_.path() / "logs" / name);
    const size_t first = text.find("] Program: ");
    EXPECT_NE(first, std::string::npos) << name;
    EXPECT_EQ(text.find("] Program: ", first + 1), std::string::npos) << name << " holds two programs' runs";
  }
}

TEST_F(NoDisplayTest, ALogFileLineOfTheConfigurationFileNamesTheSessionLog) {
  CopyProgram("corvane_cvn2");
  const fs::path log = folder_.path() / "chosen" / "from_config.log";
  fs::create_directories(log.parent_path());
  std::ofstream(folder_.path() / "corvane.toml") << "log_file = \"" << log.string() << "\"\n";
  RunningProgram run(folder_.path(), "corvane_cvn2", {UserData()}, kNoDisplay);
  ASSERT_TRUE(run.WaitForExit(kExitTimeout).has_value());
  const std::string text = ReadText(log);
  EXPECT_NE(text.find("Program: cvn2"), std::string::npos) << run.Stderr();
  EXPECT_NE(text.find("Windows crash reporting enabled for current log."), std::string::npos);
  for (const std::string& name : LogsFolder()) ADD_FAILURE() << "a numbered log was written as well: " << name;

  // The command line still outranks the file.
  const fs::path given = folder_.path() / "given.log";
  RunningProgram again(folder_.path(), "corvane_cvn2", {UserData(), "--log_file=" + given.string()}, kNoDisplay);
  ASSERT_TRUE(again.WaitForExit(kExitTimeout).has_value());
  EXPECT_NE(ReadText(given).find("Program: cvn2"), std::string::npos);
  const std::string first = ReadText(log);
  EXPECT_EQ(first.find("Program: cvn2"), first.rfind("Program: cvn2")) << "the second run wrote elsewhere";
}

}  // namespace
