// What a user finds in the session log of a start that went wrong on their side: their own
// mistakes on the command line and in corvane.toml, a user_data folder on a full disk, and a logs
// folder that takes no file. A game program without game files is started, which ends at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#include <X11/Xutil.h>

#if defined(CVN_HAVE_GAME_PROGRAM) && defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

// The test builds' full-disk switch of the programs' write test (folders separated by ':').
constexpr const char* kFullFolders = "CVN_TEST_FULL_FOLDERS";

class UserFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", "corvane_cvn2"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
  }
  void TearDown() override { unsetenv(kFullFolders); }

  // Runs the game program to its end; its session log's text.
  std::string RunToTheEnd(const std::vector<std::string>& args, const fs::path& log) {
    RunningProgram game(folder_.path(), "corvane_cvn2", args, xvfb_.display());
    EXPECT_TRUE(game.started());
    const auto exit_code = game.WaitForExit(30s);
    EXPECT_TRUE(exit_code.has_value()) << "still running";
    return ReadText(log);
  }

  fs::path Portable() const { return folder_.path() / "user_data"; }
  fs::path ProgramLogs() const { return folder_.path() / "logs"; }

  XvfbSession xvfb_;
  ProgramFolder folder_;
};

// Warnings raised before the log opens used to reach the console only.
TEST_F(UserFoldersTest, TheUsersMistakesAreInTheSessionLogInTheOrderMade) {
  std::ofstream(folder_.path() / "corvane.toml") << "# my settings\n"
                                                  << "window_width = \"1600\n"
                                                  << "window_height = 900\n";
  const std::string log =
      RunToTheEnd({"--no_such_flag", "--monitor=abc"}, ProgramLogs() / "corvane_001.log");
  const size_t flag = log.find("Unknown flag --no_such_flag ignored");
  const size_t value = log.find("Invalid value \"abc\" for --monitor");
  const size_t line = log.find((folder_.path() / "corvane.toml").string() + ":2: missing closing quote; line skipped");
  const size_t banner = log.find("Program: cvn2");
  ASSERT_NE(flag, std::string::npos) << log;
  ASSERT_NE(value, std::string::npos) << log;
  ASSERT_NE(line, std::string::npos) << log;
  ASSERT_NE(banner, std::string::npos) << log;
  EXPECT_LT(flag, value);
  EXPECT_LT(value, line);
  EXPECT_LT(line, banner);
  EXPECT_EQ(log.find("Unknown flag --no_such_flag ignored", flag + 1), std::string::npos) << "written once";
}

// The user's settings in user_data stay the run's settings when the disk is full, the log says
// that nothing can be saved, and the failed write test leaves no file.
TEST_F(UserFoldersTest, AFullDiskKeepsTheUsersDataAndSaysItCannotBeSaved) {
  fs::create_directories(Portable());
  std::ofstream(Portable() / "settings.toml") << "cvn_show_fps = true\n";
  setenv(kFullFolders, Portable().c_str(), 1);
  const std::string log = RunToTheEnd({}, ProgramLogs() / "corvane_001.log");
  EXPECT_NE(log.find("User data: " + Portable().string() + " cannot be written (is the disk full?); its data is "
                     "used, but settings and saves cannot be saved this run"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Player settings: " + (Portable() / "settings.toml").string()), std::string::npos) << log;
  EXPECT_EQ(log.find("legacy folder"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(Portable() / ".write_test"));
  EXPECT_FALSE(fs::exists(folder_.path() / "xdg" / "corvane")) << "nothing moved to the per-user folder";
}

// A FIFO where a log belongs used to block every program in its open for ever: named like a
// session log with a discard marker beside it, handed over in CVN_SESSION_LOG, or given as
// --log_file. Each is now left alone, and the program says so on stderr and in its log.
TEST_F(UserFoldersTest, AFifoWhereALogBelongsIsSkippedAndSaidSo) {
  fs::create_directories(ProgramLogs());
  const fs::path fifo_log = ProgramLogs() / "corvane_001.log";
  ASSERT_EQ(::mkfifo(fifo_log.c_str(), 0644), 0);
  std::ofstream(ProgramLogs() / "corvane_001.log.discard");

  const std::string swept = RunToTheEnd({}, ProgramLogs() / "corvane_002.log");
  EXPECT_NE(swept.find("Session logs: " + fifo_log.string() + " is not a regular file; left as it is"),
            std::string::npos)
      << swept;
  EXPECT_TRUE(fs::is_fifo(fifo_log));

  setenv("CVN_SESSION_LOG", fifo_log.c_str(), 1);
  setenv("CVN_SESSION_PARENT", "0", 1);
  const std::string handed = RunToTheEnd({}, ProgramLogs() / "corvane_003.log");
  unsetenv("CVN_SESSION_LOG");
  unsetenv("CVN_SESSION_PARENT");
  const std::string refused = "Launcher handoff: the session log " + fifo_log.string() +
                              " is not a regular file; a new log is kept";
  EXPECT_NE(handed.find(refused), std::string::npos) << handed;
  EXPECT_NE(ReadText(folder_.path() / "corvane_cvn2.stderr").find(refused), std::string::npos);

  const fs::path fifo_flag = folder_.path() / "pipe.log";
  ASSERT_EQ(::mkfifo(fifo_flag.c_str(), 0644), 0);
  const fs::path fallback = ProgramLogs() / "rex.log";
  const std::string instead = RunToTheEnd({"--log_file=" + fifo_flag.string()}, fallback);
  const std::string replaced =
      "Log file " + fifo_flag.string() + " is not a regular file; logging to " + fallback.string() + " instead";
  EXPECT_NE(instead.find(replaced), std::string::npos) << instead;
  EXPECT_NE(instead.find("Program: cvn2"), std::string::npos) << instead;
  EXPECT_NE(ReadText(folder_.path() / "corvane_cvn2.stderr").find(replaced), std::string::npos);
}

// A logs folder that exists but takes no file used to get the session log (and every crash
// report) anyway, so they were lost.
TEST_F(UserFoldersTest, AnUnwritableLogsFolderSendsTheLogToUserDataAndSaysSo) {
  fs::create_directories(ProgramLogs());
  setenv(kFullFolders, ProgramLogs().c_str(), 1);
  const fs::path fallback = Portable() / "logs";
  const std::string log = RunToTheEnd({}, fallback / "corvane_001.log");
  EXPECT_NE(log.find("Logs: " + ProgramLogs().string() + " cannot be written; the session log and crash reports go to " +
                     fallback.string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Program: cvn2"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(ProgramLogs()));
}

// The first line of a log, without its record prefix.
std::string FirstLine(const std::string& log) { return log.substr(0, log.find('\n')); }

// A log file the user named that cannot be opened used to leave no log and no crash report, while
// the log on stderr still said crash reporting was enabled.
TEST_F(UserFoldersTest, ALogFileThatCannotBeOpenedGivesWayToTheUsualPlace) {
  std::ofstream(folder_.path() / "plain_file") << "not a folder";
  const fs::path given = folder_.path() / "plain_file" / "mine.log";
  const fs::path used = ProgramLogs() / "corvane_001.log";
  const std::string log = RunToTheEnd({"--log_file=" + given.string()}, used);
  const std::string note =
      "Log file " + given.string() + " cannot be opened; the session log and crash reports go to " + used.string();
  EXPECT_NE(FirstLine(log).find(note), std::string::npos) << log;
  EXPECT_NE(log.find("Windows crash reporting enabled for current log."), std::string::npos) << log;
  EXPECT_NE(log.find("Program: cvn2"), std::string::npos) << log;
  EXPECT_NE(ReadText(folder_.path() / "corvane_cvn2.stderr").find(note), std::string::npos);
}

// With no place that takes a log, the program says so once, naming each place, and promises no
// crash report.
TEST_F(UserFoldersTest, NoPlaceForALogIsSaidOnceAndNoCrashReportIsPromised) {
  std::ofstream(ProgramLogs()) << "a file where the logs folder belongs";
  fs::create_directories(Portable());
  std::ofstream(Portable() / "settings.toml") << "cvn_show_fps = true\n";
  fs::create_directories(folder_.path() / "state");
  std::ofstream(folder_.path() / "state" / "corvane") << "a file";
  fs::create_directories(folder_.path() / "tmp");
  std::ofstream(folder_.path() / "tmp" / "corvane") << "a file";
  setenv(kFullFolders, (Portable().string() + ":" + (Portable() / "logs").string()).c_str(), 1);
  setenv("TMPDIR", (folder_.path() / "tmp").c_str(), 1);
  RunToTheEnd({}, {});
  unsetenv("TMPDIR");
  const std::string err = ReadText(folder_.path() / "corvane_cvn2.stderr");
  const std::string said = "Logs: no folder takes a session log (tried " + ProgramLogs().string() + ", " +
                           (Portable() / "logs").string() + ", " + (folder_.path() / "state" / "corvane" / "logs").string() +
                           ", " + (folder_.path() / "tmp" / "corvane" / "logs").string() +
                           "); this run keeps no log and no crash report";
  const size_t at = err.find(said);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(said, at + 1), std::string::npos) << "said once: " << err;
  EXPECT_EQ(err.find("crash reporting enabled"), std::string::npos) << err;
}

// A game program given a --game_data_root without its game used to run the copy in the games
// folder without a word; a log level it does not know was named on stderr only.
TEST_F(UserFoldersTest, AGameDataRootWithoutTheGameAndAnUnknownLogLevelAreInTheLog) {
  const fs::path gone = folder_.path() / "no_such_folder";
  const fs::path empty = folder_.path() / "empty_folder";
  fs::create_directories(empty);
  const struct {
    fs::path root;
    std::string said;
  } cases[] = {
      {gone, "--game_data_root " + gone.string() + " does not exist"},
      {empty, "--game_data_root " + empty.string() + " does not hold Corvane 2"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root.string());
    const fs::path log_path = ProgramLogs() / ("corvane_00" + std::to_string(++run) + ".log");
    const std::string log = RunToTheEnd({"--game_data_root=" + c.root.string(), "--log_level=loud"}, log_path);
    // Nor is the game in the games folder: what the folder given lacks follows.
    const size_t said = log.find(c.said + " (");
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_NE(log.find("Game files of Corvane 2 in " + c.root.string() + ": missing", said), std::string::npos) << log;
    EXPECT_NE(log.find("Unknown log level \"loud\" (--log_level); using info"), std::string::npos) << log;
  }
}

// With neither the program folder nor the per-user folder writable, a game would play while
// nothing it saves can be kept: the start is refused, naming both folders.
TEST_F(UserFoldersTest, NoWritableFolderRefusesTheStartAndNamesTheFoldersTried) {
  const fs::path per_user = folder_.path() / "xdg" / "corvane";
  setenv(kFullFolders, (Portable().string() + ":" + per_user.string()).c_str(), 1);
  RunningProgram game(folder_.path(), "corvane_cvn2", {}, xvfb_.display());
  ASSERT_TRUE(game.started());
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  ::Window box = 0;
  ASSERT_TRUE(WaitFor([&] { return game.HasEnded() || (box = x.FindWindowNamed("Corvane cannot start")) != 0; }, 30s));
  ASSERT_NE(box, 0u) << "no message box; stderr: " << game.Stderr();
  // The advice at the end of the text used to be off-screen: the box was one line 2179 px wide.
  XWindowAttributes box_size{}, screen{};
  ASSERT_TRUE(
      WaitFor([&] { return XGetWindowAttributes(x.display(), box, &box_size) != 0 && box_size.width > 1; }, 10s));
  ASSERT_NE(XGetWindowAttributes(x.display(), DefaultRootWindow(x.display()), &screen), 0);
  EXPECT_LE(box_size.width, screen.width) << "the message box is wider than the screen";
  x.SendDeleteWindow(box);
  const auto exit_code = game.WaitForExit(30s);
  ASSERT_TRUE(exit_code.has_value()) << "still running after the box was closed";
  EXPECT_EQ(*exit_code, 1);
  const std::string err = game.Stderr();
  EXPECT_NE(err.find("Nothing this program saves could be kept: neither " + Portable().string() + " nor " +
                     per_user.string() + " can be written."),
            std::string::npos)
      << err;
  const std::string log = ReadText(ProgramLogs() / "corvane_001.log");
  EXPECT_NE(log.find("Nothing this program saves could be kept"), std::string::npos) << "the reason is kept: " << log;
  EXPECT_EQ(log.find("Program: cvn2"), std::string::npos) << "the game did not start: " << log;
}

}  // namespace

#endif
