// Each game program runs its stand-in game with its hooks and, at the same time on the same X
// server, without them (the test builds' switch): the same seeded frames must leave the same
// guest state at every logged frame, the hooked run must call every row of its hook table,
// present its first frame once, keep game time with real time and show the chosen frame rate
// in its title.

#include <gtest/gtest.h>

#include <ostream>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/release_files.h"
#include "presents_per_frame.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_TEST_SEAMS) && defined(CVN_HAVE_GAME_PROGRAM) && defined(CVN_HAVE_CVN1_PROGRAM) && \
    defined(CVN_HAVE_CVN1_GOLD_PROGRAM)

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr int kFrameRate = 60;
constexpr uint64_t kLastFrame = 600;
// The stand-in player leaves the game through its menu after this frame: 12 s at the chosen rate,
// so the hooked run logs a game-timing window first.
constexpr const char* kExitFrame = "720";
// The default runs play 22 s: two game-timing windows, the first with the game's long frame.
constexpr const char* kTwoWindowsExitFrame = "1320";
constexpr auto kStartTimeout = 30s;
// The run without hooks paces as the game does on its own: 30 frames a second.
constexpr auto kRunTimeout = 90s;

struct Edition {
  const char* program;
  const char* game_key;
  const char* name;
  // The switches of the families that are off unless the player turns them on.
  std::vector<std::string> off_by_default;
  // Their rows' labels, as the call report names them.
  std::set<std::string> off_by_default_rows;
};
void PrintTo(const Edition& edition, std::ostream* out) { *out << edition.program; }

// "Guest state digest: frame F 0x..." lines of a log, by frame.
std::map<uint64_t, std::string> Digests(const std::string& log) {
  static const std::regex line("Guest state digest: frame ([0-9]+) (0x[0-9A-F]+)");
  std::map<uint64_t, std::string> digests;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    digests[std::stoull((*it)[1].str())] = (*it)[2].str();
  }
  return digests;
}

// The frames the game presented between its first and last digest lines, and the seconds between
// them by the program's own clock (the lines' "at T s").
struct PresentedFrames {
  uint64_t frames = 0;
  double seconds = 0;
};
PresentedFrames FramesOnTheProgramsClock(const std::string& log) {
  static const std::regex line("Guest state digest: frame ([0-9]+) 0x[0-9A-F]+ at ([0-9.]+) s");
  std::vector<std::pair<uint64_t, double>> marks;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    marks.emplace_back(std::stoull((*it)[1].str()), std::stod((*it)[2].str()));
  }
  if (marks.size() < 2) return {};
  return {marks.back().first - marks.front().first, marks.back().second - marks.front().second};
}

// A limiter may let a present through early by at most one period after a late one, so over a
// run the frames stay within the rate's count on the program's clock and two more. A loaded
// machine only makes the count smaller; a limiter that does not pace (a rate it holds wrongly)
// makes it larger.
void ExpectPacedAtMost(const std::string& log, int rate, const std::string& name) {
  const PresentedFrames presented = FramesOnTheProgramsClock(log);
  ASSERT_GE(presented.frames, 60u) << name << ": no two digest lines\n" << log;
  EXPECT_LE(double(presented.frames), 1.01 * rate * presented.seconds + 2.0)
      << name << ": " << presented.frames << " frames in " << presented.seconds << " s at " << rate << " fps";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Each "Presents:" window counts the presents the limiter let through and nothing else: at most
// the chosen rate (the swaps the game makes beside its frames are not presents), and no window
// carries the one before it.
void ExpectPresentsWithinTheRate(const std::string& log, int rate, const std::string& name) {
  static const std::regex line("Presents: presents/s=([0-9.]+) \\| fastest present interval=([0-9.]+) ms");
  size_t windows = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it, ++windows) {
    const double per_second = std::stod((*it)[1].str());
    EXPECT_GT(per_second, 0.0) << name << ": " << it->str();
    EXPECT_LE(per_second, 1.02 * rate + 0.5) << name << ": " << it->str();
  }
  EXPECT_GE(windows, 1u) << name << ": no present statistics\n" << log;
}

// The runs with and without hooks count the same presents a frame (the swaps the game makes beside
// its frames are none in either), however fast each ran.
void ExpectTheSamePresentsPerFrame(const std::string& with_log, const std::string& without_log,
                                   const std::string& name) {
  const PresentsPerFrame with = PresentsPerFrameOf(with_log), without = PresentsPerFrameOf(without_log);
  ASSERT_GE(with.windows, 1u) << name << ": no present statistics with hooks\n" << with_log;
  ASSERT_GE(without.windows, 1u) << name << ": no present statistics without hooks\n" << without_log;
  EXPECT_LE(std::max(with.lowest, without.lowest), std::min(with.highest, without.highest))
      << name << ": presents a frame with hooks " << with.lowest << " to " << with.highest << ", without "
      << without.lowest << " to " << without.highest;
}

// The host does every memory routine call it promises to (flat ranges, to the last byte below
// 0xE0000000 or of the guest space): the stand-in logs a call of that kind that reached the game's
// own routine.
void ExpectTheHostTookItsMemoryCalls(const std::string& log, const std::string& name) {
  EXPECT_EQ(Count(log, "Stand-in memory routine"), 0u) << name << "\n" << log;
}

// The GPU waits block the whole run: the stand-in GPU wakes them (now and then it writes without
// a wake, which a later wake forgives), and a wait whose ring moved lets go of the old ring's word
// (the stand-in leaves 52494E47 there, which nobody writes). A host that keeps the old ring's
// word says so at every move (about seven a run); on a loaded machine the stand-in's own move can
// come late enough for one such line before it, so up to two are the machine's, not the host's.
void ExpectTheGpuWaitsKeptBlocking(const std::string& log, const std::string& name) {
  EXPECT_EQ(Count(log, "blocking disabled"), 0u) << name << "\n" << log;
  EXPECT_LE(Count(log, "word 52494E47 unchanged") + Count(log, "word 474E4952 unchanged"), 2u)
      << name << ": the host kept blocking on the word of a ring that moved\n" << log;
}

// The last "Guest hooks called: N of M rows, K natively" line.
struct CallReport {
  int called = -1, rows = -1, native = -1;
  std::set<std::string> always_fell_back;  // "LABEL=ADDRESS" of the rows the last such line names
};
CallReport LastCallReport(const std::string& log) {
  static const std::regex line("Guest hooks called: ([0-9]+) of ([0-9]+) rows, ([0-9]+) natively");
  static const std::regex fell_back("Guest hooks always fell back: ([^\n]*)");
  CallReport last;
  size_t at = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    last.called = std::stoi((*it)[1].str());
    last.rows = std::stoi((*it)[2].str());
    last.native = std::stoi((*it)[3].str());
    at = size_t(it->position());
  }
  last.always_fell_back.clear();
  const std::string tail = log.substr(at);
  std::smatch match;
  if (std::regex_search(tail, match, fell_back)) {
    std::istringstream names(match[1].str());
    // A row is "LABEL=ADDRESS"; the record's source and function follow the list.
    for (std::string name; names >> name && name.front() != '(';) last.always_fell_back.insert(name);
  }
  return last;
}

// "game seconds per real second=X" of each timing window of a log in which no step was clamped:
// a hitch of 0.1 s or more (a loaded machine) slows game time on purpose.
std::vector<double> UnclampedGameSecondsPerRealSecond(const std::string& log) {
  static const std::regex line("game seconds per real second=([0-9.]+) [^\n]*clamped=([0-9]+)");
  std::vector<double> values;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    if ((*it)[2].str() == "0") values.push_back(std::stod((*it)[1].str()));
  }
  return values;
}

// The "Game timing" windows of a log: each one's largest step and its count of clamped steps.
struct TimingWindow {
  double largest_ms;
  int clamped;
};
std::vector<TimingWindow> GameTimingWindows(const std::string& log) {
  static const std::regex line("Game timing: [^\n]* max=([0-9.]+) ms \\| clamped=([0-9]+)");
  std::vector<TimingWindow> windows;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    windows.push_back({std::stod((*it)[1].str()), std::stoi((*it)[2].str())});
  }
  return windows;
}

// A window shows a step of 100 ms (the longest the game takes) when it clamped one, and only then:
// the game's long frame in the first window, and whatever hitches a loaded machine adds, stay in
// the windows they happened in. (An unclamped step within 20 us of the limit would read as one.)
void ExpectEachWindowKeepsItsOwnLargestStep(const std::string& log) {
  const std::vector<TimingWindow> windows = GameTimingWindows(log);
  ASSERT_GE(windows.size(), 2u) << log;
  EXPECT_GT(windows.front().clamped, 0) << "the game's long frame";
  for (size_t i = 0; i < windows.size(); ++i) {
    const std::string window = "window " + std::to_string(i) + ": max=" + std::to_string(windows[i].largest_ms) +
                               " ms clamped=" + std::to_string(windows[i].clamped);
    if (windows[i].clamped > 0) EXPECT_GE(windows[i].largest_ms, 99.99) << window;
    else EXPECT_LT(windows[i].largest_ms, 99.98) << window;
  }
}

std::optional<double> TitleFps(const std::string& title) {
  static const std::regex fps("FPS: ([0-9.]+)");
  std::smatch match;
  if (!std::regex_search(title, match, fps)) return std::nullopt;
  return std::stod(match[1].str());
}

// The save diagnostics' lines of a log in order, and the lines the stand-in logged from what it
// passed to the same calls ("Stand-in save call: ..."). An enumeration's item count is the
// kernel's, which the stand-in does not know.
std::pair<std::vector<std::string>, std::vector<std::string>> SaveLines(const std::string& log) {
  static const std::regex line(
      "(Stand-in save call: )?((Content (create|close|enumerate|device selector)|Profile title settings|"
      "Profile settings write failed|Profile settings read failed)[^\n]*)");
  // The record's source and function at the end of the line, then the enumeration's item count.
  static const std::regex source(" \\([^ ()]+:[0-9]+ .*\\)$");
  static const std::regex items(" items=-?[0-9]+$");
  std::vector<std::string> host, stand_in;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const std::string text = std::regex_replace(std::regex_replace((*it)[2].str(), source, ""), items, "");
    ((*it)[1].matched ? stand_in : host).push_back(text);
  }
  return {host, stand_in};
}

// One run of the program: its own log and user data beside the shared program copy.
struct ProgramRun {
  std::string name;
  fs::path log;
  std::unique_ptr<RunningProgram> program;
  ::Window window = 0;
};

// Players' names of one to fifteen bytes, some of several bytes a character; the fourth keeps the
// game's own. The first game skips its intro.
const std::vector<std::string> kSettingsOfAPlayer = {
    "--cvn_player_1_name=Z", "--cvn_player_2_name=Zoë Åström", "--cvn_player_3_name=ABCDEFGHIJKLMNO",
    "--cvn_player_4_name=Player 4", "--cvn_aspect_ratio=4:3", "--cvn_upscaler=fsr",
    "--cvn_upscale_quality=performance", "--cvn_skip_intro=true"};

class GuestFrameProgramTest : public ::testing::TestWithParam<Edition> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", GetParam().program}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    game_ = folder_.path() / "game" / GetParam().game_key;
    cvn::fixtures::WriteReleaseFolder(game_, cvn::fixtures::ReleaseFixtureFor(GetParam().game_key));
    setenv("CVN_STAND_IN_EXIT_FRAME", kExitFrame, 1);
    LeaveLeaksToTheOtherProgramTests();
  }
  void TearDown() override {
    unsetenv("CVN_STAND_IN_EXIT_FRAME");
    unsetenv("CVN_STAND_IN_VARIANT");
    if (asan_options_) setenv("ASAN_OPTIONS", asan_options_->c_str(), 1);
  }

  // In the AddressSanitizer pass, LeakSanitizer's stop of every thread at a game program's exit
  // now and then crashes inside the sanitizer itself ("Tracer caught signal 11") in these long,
  // many-threaded runs, and the program then ends with 1 after its clean exit. These tests judge
  // the guest state; the other program tests keep the leak check of the same programs.
  void LeaveLeaksToTheOtherProgramTests() {
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options == nullptr) return;
    asan_options_ = options;
    setenv("ASAN_OPTIONS", (*asan_options_ + ":detect_leaks=0").c_str(), 1);
  }
  std::optional<std::string> asan_options_;

  ProgramRun Start(const std::string& name, std::vector<std::string> extra, int frame_rate = kFrameRate) {
    ProgramRun run;
    run.name = name;
    run.log = folder_.path() / (name + ".log");
    std::vector<std::string> args = {"--log_file=" + run.log.string(),
                                     "--user_data_root=" + (folder_.path() / (name + "_user")).string(),
                                     "--game_data_root=" + game_.string(),
                                     "--cvn_frame_rate=" + std::to_string(frame_rate)};
    args.insert(args.end(), extra.begin(), extra.end());
    run.program = std::make_unique<RunningProgram>(folder_.path(), GetParam().program, args, xvfb_.display());
    return run;
  }

  // The run with hooks counts their calls; the run without plays the host's part by the same
  // switches and settings. The switches are turned on by each of the texts a player may write.
  std::vector<std::string> EverySwitchOn(std::vector<std::string> extra, bool hooked) const {
    static const char* const kOn[] = {"yes", "1", "true"};
    extra.push_back(hooked ? "--cvn_hook_call_report=true" : "--cvn_test_unhooked=true");
    for (size_t i = 0; i < GetParam().off_by_default.size(); ++i) {
      extra.push_back("--" + GetParam().off_by_default[i] + "=" + kOn[i % 3]);
    }
    return extra;
  }

  bool ReachedLastFrame(ProgramRun& run) {
    return run.program->HasEnded() || Digests(ReadText(run.log)).count(last_frame_) != 0;
  }

  void Close(XClient& x, ProgramRun& run) {
    if (run.window == 0) run.window = x.FindWindowOfProcess(run.program->pid());
    if (run.window != 0) x.SendDeleteWindow(run.window);
    run.program->WaitForExit(kStartTimeout);
  }

  // Waits for every run's last frame; the hooked ones leave by themselves.
  void RunToTheEnd(XClient& x, std::vector<ProgramRun*> runs, std::set<ProgramRun*> unhooked) {
    for (ProgramRun* run : runs) {
      ASSERT_TRUE(WaitFor([&] { return ReachedLastFrame(*run); }, kRunTimeout)) << run->name << "\n" << ReadText(run->log);
    }
    for (ProgramRun* run : runs) {
      if (unhooked.count(run)) continue;
      EXPECT_EQ(run->program->WaitForExit(kRunTimeout), std::optional<int>(0)) << run->name << "\n" << ReadText(run->log);
    }
    for (ProgramRun* run : runs) Close(x, *run);
  }

  void ExpectSameGuestState(const std::string& with_log, const std::string& without_log, const std::string& name) const {
    const auto with = Digests(with_log);
    const auto without = Digests(without_log);
    for (uint64_t frame = 60; frame <= last_frame_; frame += 60) {
      ASSERT_TRUE(with.count(frame) && without.count(frame)) << name << ": no digest of frame " << frame << "\n" << with_log;
      ASSERT_EQ(with.at(frame), without.at(frame)) << name << ": the guest state first differs at frame " << frame;
    }
  }

  // Every row called; the call report's rows that always fell back to the game's own function.
  static std::set<std::string> ExpectEveryRowCalled(const std::string& log) {
    const CallReport report = LastCallReport(log);
    EXPECT_GT(report.rows, 0) << log;
    EXPECT_EQ(report.called, report.rows) << log;
    EXPECT_EQ(Count(log, "Guest hooks never called"), 0u) << log;
    return report.always_fell_back;
  }

  // The rows of the families that are off by default, among `rows` ("LABEL=ADDRESS").
  std::set<std::string> OffByDefault(const std::set<std::string>& rows) const {
    std::set<std::string> found;
    for (const std::string& row : rows) {
      if (GetParam().off_by_default_rows.count(row.substr(0, row.find('=')))) found.insert(row);
    }
    return found;
  }

  // With every switch on, the off-by-default families' rows did their work natively.
  void ExpectTheOffByDefaultRowsRanNatively(const std::set<std::string>& every_switch_on) const {
    EXPECT_EQ(OffByDefault(every_switch_on), std::set<std::string>{})
        << "rows that never ran natively with every switch on";
  }

  // Each line the host's save diagnostics wrote, in order, is the line the stand-in wrote from
  // what it passed in.
  static void ExpectSaveLinesMatchTheCalls(const std::string& log, const std::string& name, size_t at_least = 20) {
    const auto [host, stand_in] = SaveLines(log);
    EXPECT_GE(stand_in.size(), at_least) << name << ": the save calls did not run\n" << log;
    EXPECT_EQ(host, stand_in) << name;
  }

  XvfbSession xvfb_;
  ProgramFolder folder_;
  fs::path game_;
  uint64_t last_frame_ = kLastFrame;
};

TEST_P(GuestFrameProgramTest, HookedRunsLeaveTheGuestStateOfTheRunWithoutHooks) {
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  setenv("CVN_STAND_IN_EXIT_FRAME", kTwoWindowsExitFrame, 1);
  ProgramRun hooked = Start("hooked", {"--cvn_hook_call_report=true"});
  ProgramRun unhooked = Start("unhooked", {"--cvn_test_unhooked=true"});
  ProgramRun all_on = Start("all_on", EverySwitchOn({}, true));
  ProgramRun all_on_unhooked = Start("all_on_unhooked", EverySwitchOn({}, false));
  ASSERT_TRUE(hooked.program->started() && unhooked.program->started() && all_on.program->started() &&
              all_on_unhooked.program->started());

  std::optional<double> fps;
  WaitFor([&] {
    if (hooked.window == 0) hooked.window = x.FindWindowOfProcess(hooked.program->pid());
    // The title's rate once the run is well under way.
    if (hooked.window != 0 && Digests(ReadText(hooked.log)).count(kLastFrame - 120) != 0 && !fps) {
      fps = TitleFps(x.WindowName(hooked.window));
    }
    return ReachedLastFrame(hooked);
  }, kRunTimeout);
  // With its hooks the game leaves through the host's exit (the title exit, or the first game's
  // exit item) and the program ends by itself.
  RunToTheEnd(x, {&hooked, &unhooked, &all_on, &all_on_unhooked}, {&unhooked, &all_on_unhooked});

  const std::string hooked_log = ReadText(hooked.log);
  const std::string all_on_log = ReadText(all_on.log);
  const std::string unhooked_log = ReadText(unhooked.log);
  ASSERT_FALSE(hooked_log.empty()) << hooked.program->Stderr();
  ExpectSameGuestState(hooked_log, unhooked_log, "default switches");
  ExpectSameGuestState(all_on_log, ReadText(all_on_unhooked.log), "every switch on");
  const std::set<std::string> default_fell_back = ExpectEveryRowCalled(hooked_log);
  const std::set<std::string> all_on_fell_back = ExpectEveryRowCalled(all_on_log);
  ExpectTheOffByDefaultRowsRanNatively(all_on_fell_back);
  // By default those rows hand every call to the game, and turning every switch on leaves no row
  // more to the game than before.
  EXPECT_EQ(OffByDefault(default_fell_back).size(), GetParam().off_by_default_rows.size())
      << ::testing::PrintToString(default_fell_back);
  for (const std::string& row : all_on_fell_back) EXPECT_TRUE(default_fell_back.count(row)) << row;
  ExpectSaveLinesMatchTheCalls(hooked_log, "default switches");
  ExpectSaveLinesMatchTheCalls(all_on_log, "every switch on");
  EXPECT_EQ(Count(hooked_log, "First guest frame presented"), 1u) << hooked_log;
  EXPECT_NE(unhooked_log.find("Guest hooks: 0 of"), std::string::npos) << unhooked_log;
  // Game time runs with real time, whatever the frame rate.
  EXPECT_NE(hooked_log.find("game seconds per real second="), std::string::npos) << hooked_log;
  for (double speed : UnclampedGameSecondsPerRealSecond(hooked_log)) EXPECT_NEAR(speed, 1.0, 0.02) << hooked_log;
  ExpectEachWindowKeepsItsOwnLargestStep(hooked_log);
  // The limiter holds the chosen rate on the program's own clock; how close a loaded machine
  // comes to it is the benches' to judge. The title shows a rate the limiter allows.
  ExpectPacedAtMost(hooked_log, kFrameRate, "default switches");
  ExpectPacedAtMost(all_on_log, kFrameRate, "every switch on");
  ExpectPresentsWithinTheRate(hooked_log, kFrameRate, "default switches");
  ExpectPresentsWithinTheRate(all_on_log, kFrameRate, "every switch on");
  ExpectTheSamePresentsPerFrame(hooked_log, unhooked_log, "default switches");
  ExpectTheSamePresentsPerFrame(all_on_log, ReadText(all_on_unhooked.log), "every switch on");
  ExpectTheGpuWaitsKeptBlocking(hooked_log, "default switches");
  ExpectTheGpuWaitsKeptBlocking(all_on_log, "every switch on");
  ExpectTheHostTookItsMemoryCalls(hooked_log, "default switches");
  ExpectTheHostTookItsMemoryCalls(all_on_log, "every switch on");
  ASSERT_TRUE(fps.has_value()) << "no frame rate in the title";
  EXPECT_GT(*fps, 0.0);
  EXPECT_LT(*fps, 1.1 * kFrameRate);
}

// A player's own settings: custom names, another aspect ratio, the upscaler, the intro skipped.
// The run without hooks plays the host's part from the same settings.
TEST_P(GuestFrameProgramTest, APlayersSettingsGiveTheGuestStateTheHostMeans) {
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  ProgramRun all_on = Start("all_on", EverySwitchOn(kSettingsOfAPlayer, true));
  ProgramRun unhooked = Start("unhooked", EverySwitchOn(kSettingsOfAPlayer, false));
  ASSERT_TRUE(all_on.program->started() && unhooked.program->started());
  RunToTheEnd(x, {&all_on, &unhooked}, {&unhooked});

  const std::string all_on_log = ReadText(all_on.log);
  const std::string unhooked_log = ReadText(unhooked.log);
  ASSERT_FALSE(all_on_log.empty()) << all_on.program->Stderr();
  ExpectSameGuestState(all_on_log, unhooked_log, "a player's settings");
  ExpectTheOffByDefaultRowsRanNatively(ExpectEveryRowCalled(all_on_log));
  ExpectSaveLinesMatchTheCalls(all_on_log, "a player's settings");
  ExpectTheGpuWaitsKeptBlocking(all_on_log, "a player's settings");
  ExpectTheHostTookItsMemoryCalls(all_on_log, "a player's settings");
}

// The second game's other aspect choices, with and without the upscaler at each quality.
TEST_P(GuestFrameProgramTest, EveryAspectChoiceGivesTheRenderSizesTheHostMeans) {
  if (std::string(GetParam().game_key) != "cvn2") GTEST_SKIP() << "the aspect hooks are the second game's";
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  const std::vector<std::vector<std::string>> choices = {
      {"--cvn_aspect_ratio=16:10"},
      {"--cvn_aspect_ratio=21:9", "--cvn_upscaler=fsr", "--cvn_upscale_quality=quality"},
      {"--cvn_aspect_ratio=32:9", "--cvn_upscaler=fsr", "--cvn_upscale_quality=balanced"},
      {"--cvn_aspect_ratio=5:4", "--cvn_upscaler=fsr", "--cvn_upscale_quality=native"},
      {"--cvn_aspect_ratio=16:9", "--cvn_upscaler=fsr", "--cvn_upscale_quality=performance"}};
  std::vector<ProgramRun> runs;
  for (size_t i = 0; i < choices.size(); ++i) {
    runs.push_back(Start("hooked_" + std::to_string(i), choices[i]));
    std::vector<std::string> unhooked = choices[i];
    unhooked.push_back("--cvn_test_unhooked=true");
    runs.push_back(Start("unhooked_" + std::to_string(i), unhooked));
  }
  std::vector<ProgramRun*> all;
  std::set<ProgramRun*> without;
  for (size_t i = 0; i < runs.size(); ++i) {
    all.push_back(&runs[i]);
    if (i % 2 == 1) without.insert(&runs[i]);
  }
  RunToTheEnd(x, all, without);
  for (size_t i = 0; i < choices.size(); ++i) {
    ExpectSameGuestState(ReadText(runs[2 * i].log), ReadText(runs[2 * i + 1].log), choices[i].front());
  }
}

// Variants of the seeded frames, each with its own seed and inputs (CVN_STAND_IN_VARIANT) and a
// player's settings the default runs never take: frame rates other than 60 (the native 30
// among them), each run meeting a present late by more than a period, names of 15 bytes
// ending in a character of two, three and four bytes, names of 16 bytes (which the settings turn
// back into the game's own) and a name for the fourth player, 21:9 at each upscale quality
// (1680 at 2.0 is a half-way rounding), and in the first game the intro skip signing in the last
// slot or none. Every variant frame also copies across the GPU's register page (its record is in
// the digest), and one waits on a device whose fence never comes. Short runs: what the variants
// add happens in the first frames.
struct FrameVariant {
  int number;
  int frame_rate;
  std::vector<std::string> settings;
};
const std::vector<FrameVariant> kFrameVariants = {
    {1, 144,
     {"--cvn_player_1_name=ABCDEFGHIJKLMé", "--cvn_player_2_name=日本語の名", "--cvn_player_3_name=ABCDEFGHIJK😀",
      "--cvn_player_4_name=Zoë", "--cvn_aspect_ratio=21:9", "--cvn_upscaler=fsr", "--cvn_upscale_quality=performance",
      "--cvn_skip_intro=true"}},
    {2, 120,
     {"--cvn_player_1_name=Player 1", "--cvn_player_2_name=ABCDEFGHIJKLMNé", "--cvn_player_3_name=ABCDEFGHIJKL😀",
      "--cvn_player_4_name=ABCDEFGHIJKL日",
      "--cvn_aspect_ratio=21:9", "--cvn_upscaler=fsr", "--cvn_upscale_quality=balanced", "--cvn_skip_intro=true"}},
    // A name of 16 bytes given to the kit's own name flag: the settings put the player's name (here
    // none) over it before the game runs, so the hooks never have to cut it.
    {3, 90,
     {"--cvn_player_4_name=Ωmega", "--local_player_2_name=ABCDEFGHIJKLMNé", "--cvn_aspect_ratio=21:9",
      "--cvn_upscaler=fsr", "--cvn_upscale_quality=native"}},
    // The games' native rate: the first game's present callback keeps the game's own argument and
    // its options get the host's native interval; the second game's limiter stands aside.
    {4, 30, {"--cvn_player_1_name=Thirty", "--cvn_aspect_ratio=16:10", "--cvn_skip_intro=true"}},
};
constexpr uint64_t kVariantLastFrame = 300;

// The variants' GPU wait on a device whose fence never comes (the stand-in's words 57090957 and
// 570B0B57, the same in either byte order): without the device's stop bit the host blocks until
// it gives the wait up and says so; once the stop is set part-way, it blocks no more, so it never
// gives that wait up.
void ExpectTheStopEndsBlocking(const std::string& log, const std::string& name) {
  EXPECT_EQ(Count(log, "GPU wait fence: word 57090957 unchanged for 8 blocks"), 1u)
      << name << ": the host did not block the wait whose device has every bit but the stop\n" << log;
  EXPECT_EQ(Count(log, "word 570B0B57 unchanged"), 0u) << name << ": the host blocked a wait whose device says stop\n"
                                                        << log;
}

TEST_P(GuestFrameProgramTest, SeededVariantsLeaveTheGuestStateOfTheRunWithoutHooks) {
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  last_frame_ = kVariantLastFrame;
  setenv("CVN_STAND_IN_EXIT_FRAME", std::to_string(kVariantLastFrame + 30).c_str(), 1);
  std::vector<ProgramRun> runs;
  for (const FrameVariant& variant : kFrameVariants) {
    setenv("CVN_STAND_IN_VARIANT", std::to_string(variant.number).c_str(), 1);
    const std::string name = "variant_" + std::to_string(variant.number);
    runs.push_back(Start(name, EverySwitchOn(variant.settings, true), variant.frame_rate));
    runs.push_back(Start(name + "_unhooked", EverySwitchOn(variant.settings, false), variant.frame_rate));
  }
  std::vector<ProgramRun*> all;
  std::set<ProgramRun*> without;
  for (size_t i = 0; i < runs.size(); ++i) {
    ASSERT_TRUE(runs[i].program->started()) << runs[i].name;
    all.push_back(&runs[i]);
    if (i % 2 == 1) without.insert(&runs[i]);
  }
  RunToTheEnd(x, all, without);
  for (size_t i = 0; i < kFrameVariants.size(); ++i) {
    const std::string hooked_log = ReadText(runs[2 * i].log);
    ExpectSameGuestState(hooked_log, ReadText(runs[2 * i + 1].log), runs[2 * i].name);
    ExpectSaveLinesMatchTheCalls(hooked_log, runs[2 * i].name, 12);
    ExpectPacedAtMost(hooked_log, kFrameVariants[i].frame_rate, runs[2 * i].name);
    ExpectTheStopEndsBlocking(hooked_log, runs[2 * i].name);
    ExpectTheGpuWaitsKeptBlocking(hooked_log, runs[2 * i].name);
    ExpectTheHostTookItsMemoryCalls(hooked_log, runs[2 * i].name);
  }
}

// A run closed soon after its last frame may log one more window after its last digest line:
// that window has no frame count to be held against, and the windows before it still count.
TEST(PresentsPerFrame, AWindowAfterTheLastDigestLeavesTheWindowsBeforeItCounted) {
  const std::string log =
      "[2026-12-26 10:00:00.000] [1] [info] [core] First guest frame presented\n"
      "[2026-12-26 10:00:02.000] [1] [info] [core] Guest state digest: frame 60 0x1 at 2.0 s\n"
      "[2026-12-26 10:00:10.000] [1] [info] [core] Presents: presents/s=30.0 | fastest present interval=33.0 ms\n"
      "[2026-12-26 10:00:10.100] [1] [info] [core] Guest state digest: frame 300 0x2 at 10.1 s\n"
      "[2026-12-26 10:00:20.000] [1] [info] [core] Guest state digest: frame 600 0x3 at 20.0 s\n"
      "[2026-12-26 10:00:20.050] [1] [info] [core] Presents: presents/s=30.0 | fastest present interval=33.0 ms\n";
  const PresentsPerFrame counted = PresentsPerFrameOf(log);
  EXPECT_EQ(counted.windows, 1u);
  // 300 presents in the first window, give or take its slack, over the frames 58 to 300.
  EXPECT_NEAR(counted.lowest, (300.0 - 0.56) / 300.0, 1e-9);
  EXPECT_NEAR(counted.highest, (300.0 + 0.56) / 58.0, 1e-9);
  EXPECT_EQ(PresentsPerFrameOf(log.substr(0, log.find("[2026-12-26 10:00:10.100]"))).windows, 0u)
      << "a window with no digest after it";
}

const std::vector<std::string> kSecondGameOffByDefault = {"cvn_skip_redundant_shader_constants"};
const std::vector<std::string> kFirstGameOffByDefault = {"cvn_skip_redundant_shader_constants",
                                                         "cvn_native_engine_matrix_and_type",
                                                         "cvn_lockfree_string_and_resource_refs"};

const std::set<std::string> kSecondGameOffByDefaultRows = {"SET_VERTEX_SHADER_CONSTANTS", "SET_PIXEL_SHADER_CONSTANTS"};
const std::set<std::string> kFirstGameOffByDefaultRows = {
    "SET_VERTEX_SHADER_CONSTANTS", "SET_PIXEL_SHADER_CONSTANTS", "IS_OF_TYPE",     "MATRIX_MULTIPLY",
    "MATRIX_COPY",                 "RELEASE_STRING",             "ASSIGN_STRING", "RELEASE_RESOURCE",
    "APPEND_REF"};

INSTANTIATE_TEST_SUITE_P(Editions, GuestFrameProgramTest,
                         ::testing::Values(Edition{"corvane_cvn2", "cvn2", "SecondGame", kSecondGameOffByDefault,
                                                   kSecondGameOffByDefaultRows},
                                           Edition{"corvane_cvn1", "cvn1", "FirstGameBase", kFirstGameOffByDefault,
                                                   kFirstGameOffByDefaultRows},
                                           Edition{"corvane_cvn1_gold", "cvn1-gold", "FirstGameGold",
                                                   kFirstGameOffByDefault, kFirstGameOffByDefaultRows}),
                         [](const ::testing::TestParamInfo<Edition>& info) { return std::string(info.param.name); });

}  // namespace

#endif
