/*
 * Checks how the qlx helpers turn requests into argument vectors, run child processes and read
 * back their answers. The first tests compare command builders as plain data, and the fixture
 * tests then record commands through test seams instead of running them. The later tests start
 * real children, with a fake zenity placed first on PATH so a FileDialog can be polled from open
 * to its end. PATH, DISPLAY and the seams belong to the whole process, so the code that changes
 * them also puts them back before the next test.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "qlx/process.h"
#include "qlx/shell.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

TEST(DialogCommandTest, FiltersAreOfferedInOrderThenAllFiles) {
  EXPECT_EQ(OpenFileDialogCommand("Pick", {}),
            (Argv{"zenity", "--file-selection", "--title=Pick", "--file-filter=All files | *"}));
  // Zenity separates patterns with spaces, so "*.iso;*.xex" must become "*.iso *.xex" after the
  // bar, while the label before it keeps the semicolon form.
  EXPECT_EQ(OpenFileDialogCommand("Select your Corvane disc image",
                                  {{"Images", "*.png"}, {"Disc images", "*.iso;*.xex"}}),
            (Argv{"zenity", "--file-selection", "--title=Select your Corvane disc image",
                  "--file-filter=Images (*.png) | *.png", "--file-filter=Disc images (*.iso;*.xex) | *.iso *.xex",
                  "--file-filter=All files | *"}));
  EXPECT_EQ(FolderDialogCommand("Where?"), (Argv{"zenity", "--file-selection", "--directory", "--title=Where?"}));
}

// An answer counts only with exit code 0 and a single line of output, from which the final newline
// is removed. Other bytes, such as spaces and UTF-8, pass through unchanged. Two lines give an
// empty answer because one path was asked for.
TEST(DialogCommandTest, AnswerFromExitCodeAndOutput) {
  EXPECT_EQ(DialogAnswer(0, "/home/u/game.iso\n"), "/home/u/game.iso");
  EXPECT_EQ(DialogAnswer(0, "/path with spaces/\xC3\xA9.iso\n"), "/path with spaces/\xC3\xA9.iso");
  EXPECT_EQ(DialogAnswer(1, ""), "") << "cancelled";
  EXPECT_EQ(DialogAnswer(-1, "/x\n"), "") << "the dialog did not end normally";
  EXPECT_EQ(DialogAnswer(0, "/a\n/b\n"), "");
  EXPECT_EQ(DialogAnswer(0, ""), "");
}

TEST(ShellCommandTest, OpenWithShellOnlyOpensWebAddressesAndPaths) {
  struct Case {
    const char* target;
    std::optional<Argv> expected;
  } cases[] = {
      {"https://example.org/releases", Argv{"xdg-open", "https://example.org/releases"}},
      {"HTTP://example.org", Argv{"xdg-open", "HTTP://example.org"}},
      {"/home/u/notes.txt", Argv{"xdg-open", "/home/u/notes.txt"}},
      {"-v", Argv{"xdg-open", "./-v"}},
      {"https://", std::nullopt},
      {"https:///etc/passwd", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"steam://run/1", std::nullopt},
      {"https://example.org/\nsecond", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenWithShellCommand(c.target), c.expected) << c.target;
}

// An existing file gives its parent folder, while a folder gives itself. A path that does not
// exist is passed on as it stands, not shortened to its parent. A name that is not valid UTF-8
// throws instead of producing a command.
TEST(ShellCommandTest, ShowInExplorerOpensTheFolderOfAFile) {
  char name[] = "/tmp/qlx-shell-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const fs::path dir(name);
  std::ofstream(dir / "file.txt") << "x";
  EXPECT_EQ(ShowInExplorerCommand((dir / "file.txt").string()), (Argv{"xdg-open", dir.string()}));
  EXPECT_EQ(ShowInExplorerCommand(dir.string()), (Argv{"xdg-open", dir.string()}));
  EXPECT_EQ(ShowInExplorerCommand((dir / "missing").string()), (Argv{"xdg-open", (dir / "missing").string()}));
  EXPECT_THROW(ShowInExplorerCommand("/tmp/\xFF"), std::system_error);
  fs::remove_all(dir);
}

#ifdef CVN_TEST_SEAMS
class ShellSeamTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::RecordShellCommands(true); }
  // The seams outlive a test, so a forced answer or Shift state left set here would leak into
  // whichever test runs next.
  void TearDown() override {
    testing::RecordShellCommands(false);
    testing::SetDialogAnswer(std::nullopt);
    testing::SetShiftHeld(std::nullopt);
  }
};

TEST_F(ShellSeamTest, ShellCallsStartTheirCommandsWithoutAShell) {
  OpenWithShell("https://example.org/a b");
  OpenWithShell("file:///etc/passwd");
  ShowInExplorer("/");
  // Two entries for three calls: the file address was refused before anything was recorded. The
  // space in the web address stays inside one argument.
  EXPECT_EQ(testing::RecordedShellCommands(),
            (std::vector<Argv>{{"xdg-open", "https://example.org/a b"}, {"xdg-open", "/"}}));
}

TEST_F(ShellSeamTest, DialogsGiveTheSeamsAnswer) {
  testing::SetDialogAnswer("/games/corvane.iso");
  EXPECT_EQ(ShowOpenFileDialog("Select", {{"Disc images", "*.iso"}}), "/games/corvane.iso");
  // An empty seam answer stands for a cancelled dialog, which is different from std::nullopt, the
  // value that removes the override.
  testing::SetDialogAnswer("");
  EXPECT_EQ(ShowFolderDialog("Folder"), "");
  // Both dialogs are recorded although the seam supplied their answers, so the command can be
  // checked without opening a window.
  const auto recorded = testing::RecordedShellCommands();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0][0], "zenity");
  EXPECT_EQ(recorded[1], FolderDialogCommand("Folder"));
}

TEST_F(ShellSeamTest, ShiftStateComesFromTheSeam) {
  testing::SetShiftHeld(true);
  EXPECT_TRUE(IsShiftHeld());
  testing::SetShiftHeld(false);
  EXPECT_FALSE(IsShiftHeld());
  // With the override gone, the call has to ask the display itself.
  testing::SetShiftHeld(std::nullopt);
  const char* display = std::getenv("DISPLAY");
  // The value is copied because setenv may invalidate the pointer getenv returned. The pointer
  // itself is still compared with null later, to tell an unset DISPLAY from an empty one.
  const std::string saved = display != nullptr ? display : "";
  ::setenv("DISPLAY", ":no-such-display", 1);
  EXPECT_FALSE(IsShiftHeld()) << "no X server: Shift is not held";
  if (display != nullptr) {
    ::setenv("DISPLAY", saved.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

TEST(TimerSeamTest, ReportLineNamesWhatDidNotTakeEffect) {
  testing::SetTimerSetupResults(false, false);
  const std::string refused = RaiseTimerResolution();
  testing::SetTimerSetupResults(true, true);
  const std::string granted = RaiseTimerResolution();
  testing::SetTimerSetupResults(std::nullopt, std::nullopt);
  // Only the part in brackets is compared, since the sleep times before it depend on the machine.
  EXPECT_NE(refused.find("(timer unchanged, power throttling off no)"), std::string::npos) << refused;
  EXPECT_NE(granted.find("(timer 1 ms, power throttling off yes)"), std::string::npos) << granted;
  // rfind with position 0 can match only at the start, so this checks the prefix of the line.
  EXPECT_EQ(refused.rfind("1 ms sleep took ", 0), 0u);
}
#endif

TEST(TimerTest, SchedulingLineFormat) {
  EXPECT_EQ(FormatSchedulingLine(15.62, 1.08, true, true),
            "1 ms sleep took 15.6 ms, now 1.1 ms (timer 1 ms, power throttling off yes)");
  EXPECT_EQ(FormatSchedulingLine(1.0, 1.0, false, false),
            "1 ms sleep took 1.0 ms, now 1.0 ms (timer unchanged, power throttling off no)");
  // A sleep may overrun by an amount that depends on load, but it must not return early, so only
  // the lower bound is tested.
  EXPECT_GE(MeasureSleep(), 1.0);
}

TEST(ProcessTest, RunsAnArgumentVectorWithoutAShell) {
  // printf reuses its format for each remaining argument, so three arguments give three pieces,
  // each ended by a bar. A shell would have expanded $(id) and split at the semicolon; here both
  // arrive as plain text.
  const ProcessOutput echo = RunAndCapture({"printf", "%s|", "a b", "$(id)", ";rm -rf x"});
  EXPECT_TRUE(echo.started);
  EXPECT_EQ(echo.exit_code, 0);
  EXPECT_EQ(echo.out, "a b|$(id)|;rm -rf x|");
  EXPECT_EQ(RunAndCapture({"false"}).exit_code, 1);
  // A program that cannot be run is told apart from one that ran and failed: "false" gives exit
  // code 1, while this one reports that it was not started. An empty vector is treated the same
  // way.
  EXPECT_FALSE(RunAndCapture({"/no/such/program"}).started);
  EXPECT_FALSE(RunAndCapture({}).started);
  EXPECT_EQ(RunAndCapture({"head", "-c", "100000", "/dev/zero"}, 10).out.size(), 10u) << "output is bounded";
  EXPECT_TRUE(SpawnDetached({"true"}));
  EXPECT_FALSE(SpawnDetached({"/no/such/program"}));
}

// 100 frames of 10 ms make 1000 ms, which is the 1.0 second window. Frame 100 therefore returns
// the line, and the 99 before it return nothing. Reporting also clears the stored frames and the
// elapsed time, so the next window starts from zero.
TEST(FrameTimeStatsTest, ReportsOncePerWindow) {
  FrameTimeStats stats;
  stats.window_seconds = 1.0;
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(stats.AddFrame(10.0).has_value()) << i;
  const auto line = stats.AddFrame(10.0);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "Frame times: 100.0 FPS average, 100.0 FPS 1% low, worst 10 ms, 0 over 50 ms, 0 over 100 ms");
  EXPECT_TRUE(stats.frame_ms.empty());
  EXPECT_EQ(stats.elapsed_ms, 0.0);
}

// The line for one window holding exactly `frames`.
std::string ReportFor(const std::vector<double>& frames) {
  // The huge window holds back a report while the frames are added, and setting it to zero makes
  // the last frame close it. The list must not be empty, because its last element is read.
  FrameTimeStats stats;
  stats.window_seconds = 1e9;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_FALSE(stats.AddFrame(frames[i]).has_value());
  stats.window_seconds = 0.0;
  return stats.AddFrame(frames.back()).value_or("no report");
}

TEST(FrameTimeStatsTest, LowsAndOverCounts) {
  // Below 200 frames k is 1: the 1% low is the worst frame alone; exactly 50 ms is not over 50.
  std::vector<double> few(150, 4.0);
  few[3] = 50.0;
  few[7] = 100.0;
  few[9] = 120.0;
  // 147 frames of 4 ms plus 50, 100 and 120 make 858 ms, and 150 / 0.858 s is 174.8 FPS. The worst
  // frame gives 1000 / 120 = 8.3. The 100 ms frame counts as over 50 but not as over 100.
  EXPECT_EQ(ReportFor(few), "Frame times: 174.8 FPS average, 8.3 FPS 1% low, worst 120 ms, 2 over 50 ms, 1 over 100 ms");
  // 250 frames: k is 2, the two largest.
  std::vector<double> many(250, 4.0);
  many[0] = 20.0;
  many[1] = 30.0;
  // 248 frames of 4 ms plus 20 and 30 make 1042 ms, so the average is 239.9 FPS. The two largest
  // average 25 ms, which gives the 40.0 FPS low.
  EXPECT_EQ(ReportFor(many), "Frame times: 239.9 FPS average, 40.0 FPS 1% low, worst 30 ms, 0 over 50 ms, 0 over 100 ms");
}

// ---- The file dialog as a child process ---------------------------------------------------------

// A folder put first on PATH holding a stand-in "zenity" script, so the dialog runs a real child.
class FakeZenity {
 public:
  explicit FakeZenity(const std::string& body) {
    char pattern[] = "/tmp/qlx-zenity-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before anything runs it. It becomes executable in the next step.
    std::ofstream(folder_ / "zenity") << "#!/bin/sh\n" << body;
    fs::permissions(folder_ / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (folder_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeZenity() {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(folder_);
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
  std::string old_path_;
};

// Waits about 10 seconds at most, 1000 polls 10 ms apart, and then returns kOpen, so a dialog that
// hangs fails the caller's comparison instead of blocking the tests. The final poll is included in
// the count.
FileDialog::State PollUntilEnded(FileDialog& dialog, int* polls = nullptr) {
  FileDialog::State state = FileDialog::State::kOpen;
  for (int i = 0; i < 1000 && state == FileDialog::State::kOpen; ++i) {
    state = dialog.Poll();
    if (polls != nullptr) ++*polls;
    if (state == FileDialog::State::kOpen) ::usleep(10000);
  }
  return state;
}

TEST(FileDialogTest, RunsBesideTheCallerAndIsAttachedToItsWindow) {
  // The script writes its arguments one per line beside itself, which lets the test search for
  // neighbouring options. The 0.3 second sleep keeps the dialog open long enough to be polled many
  // times.
  FakeZenity zenity("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nsleep 0.3\necho /games/corvane.iso\n");
  FileDialog dialog;
  ASSERT_TRUE(dialog.OpenFile("Pick", {{"Disc", "*.iso"}}, 4194310));
  EXPECT_TRUE(dialog.is_open());
  EXPECT_EQ(dialog.Poll(), FileDialog::State::kOpen) << "polling never waits for the dialog";
  int polls = 0;
  EXPECT_EQ(PollUntilEnded(dialog, &polls), FileDialog::State::kChosen);
  EXPECT_GT(polls, 3) << "the caller went on while the dialog was open";
  EXPECT_EQ(dialog.answer(), "/games/corvane.iso");
  EXPECT_FALSE(dialog.is_open());
  const std::string args = cvn::fixtures::ReadFile(zenity.folder() / "args");
  EXPECT_NE(args.find("--file-selection\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--attach=4194310\n--modal\n"), std::string::npos) << args;
  // An end state is handed out once; the poll after it finds the dialog idle.
  EXPECT_EQ(dialog.Poll(), FileDialog::State::kIdle);
}

TEST(FileDialogTest, CancelFailureAndAMissingProgram) {
  {
    FakeZenity zenity("exit 1\n");
    FileDialog dialog;
    ASSERT_TRUE(dialog.OpenFolder("Pick", 0));
    EXPECT_EQ(PollUntilEnded(dialog), FileDialog::State::kCancelled);
  }
  {
    // Exit code 1 means the user cancelled. Another non-zero code is a failure, and its number
    // appears in the error text.
    FakeZenity zenity("exit 3\n");
    FileDialog dialog;
    ASSERT_TRUE(dialog.OpenFolder("Pick", 0));
    EXPECT_EQ(PollUntilEnded(dialog), FileDialog::State::kFailed);
    EXPECT_NE(dialog.error().find("code 3"), std::string::npos) << dialog.error();
  }
  {
    FakeZenity zenity("sleep 30\n");
    FileDialog dialog;
    ASSERT_TRUE(dialog.OpenFolder("Pick", 0));
    EndOpenDialogs();  // the process is about to end: the dialog goes with it
    // The script would sleep for 30 seconds, longer than the helper polls, so kFailed can only
    // appear here if the child was really ended early.
    EXPECT_EQ(PollUntilEnded(dialog), FileDialog::State::kFailed);
  }
  const char* path = std::getenv("PATH");
  const std::string old_path = path != nullptr ? path : "";
  ::setenv("PATH", "/nonexistent", 1);
  FileDialog dialog;
  // A start that fails returns false and also leaves a kFailed state to collect once, so a caller
  // that only polls still learns of it.
  EXPECT_FALSE(dialog.OpenFile("Pick", {}, 0));
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(dialog.error(), kNoDialogProgramText);
  EXPECT_EQ(dialog.Poll(), FileDialog::State::kFailed);
  EXPECT_EQ(dialog.Poll(), FileDialog::State::kIdle);
}

// The waiting forms are the same dialog, asked until it ends: its answer, or nothing when the
// user cancels or the program fails.
TEST(FileDialogTest, TheWaitingFormsGiveTheAnswerOrNothing) {
  struct Case {
    const char* script;
    const char* file;
    const char* folder;
  };
  const Case cases[] = {
      {"sleep 0.1\necho /games/corvane.iso\n", "/games/corvane.iso", "/games/corvane.iso"},
      {"exit 1\n", "", ""},
      {"exit 3\n", "", ""},
  };
  // Each script runs twice, once for each form. The fake is rebuilt on each pass, which restores
  // PATH in between.
  for (const Case& c : cases) {
    FakeZenity zenity(c.script);
    EXPECT_EQ(ShowOpenFileDialog("Pick", {{"Disc", "*.iso"}}), c.file) << c.script;
    EXPECT_EQ(ShowFolderDialog("Pick"), c.folder) << c.script;
  }
}

TEST(FileDialogTest, ClosingEndsTheDialogsProgram) {
  // exec replaces the shell with sleep under the same process id, so the number in the file is
  // that of the program the dialog started.
  FakeZenity zenity("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30\n");
  pid_t child = -1;
  {
    FileDialog dialog;
    ASSERT_TRUE(dialog.OpenFolder("Pick", 0));
    for (int i = 0; i < 300 && !fs::exists(zenity.folder() / "pid"); ++i) ::usleep(10000);
    child = std::atoi(cvn::fixtures::ReadFile(zenity.folder() / "pid").c_str());
    ASSERT_GT(child, 0);
  }  // the dialog object goes: its program must not linger
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that has not
  // been waited for still exists, so the dialog must also collect it before its destructor
  // returns.
  EXPECT_NE(::kill(child, 0), 0) << "the dialog's program outlived it";
}

}  // namespace
}  // namespace qlx
