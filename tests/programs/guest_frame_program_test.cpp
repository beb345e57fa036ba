// Each game program runs its stand-in game with its hooks and, at the same time on the same X
// server, without them (the test builds' switch): the same seeded frames must leave the same
// guest state at every logged frame, the hooked run must call every row of its hook table,
// present its first frame once, keep game time with real time and show the chosen frame rate
// in its title.

#include <gtest/gtest.h>

#include <ostream>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/release_files.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_TEST_SEAMS) && defined(CVN_HAVE_GAME_PROGRAM) && defined(CVN_HAVE_CVN1_PROGRAM) && \
    defined(CVN_HAVE_CVN1_GOLD_PROGRAM)

namespace {

namespace fs = std::filesystem;
using cvn::testing::ProgramFolder;
using cvn::testing::ReadText;
using cvn::testing::RunningProgram;
using cvn::testing::WaitFor;
using cvn::testing::XClient;
using cvn::testing::XvfbSession;
using namespace std::chrono_literals;

constexpr int kFrameRate = 60;
constexpr uint64_t kLastFrame = 600;
// The stand-in player leaves the game through its menu after this frame: 12 s at the chosen rate,
// so the hooked run logs a game-timing window first.
constexpr const char* kExitFrame = "720";
constexpr auto kStartTimeout = 30s;
// The run without hooks paces as the game does on its own: 30 frames a second.
constexpr auto kRunTimeout = 90s;

struct Edition {
  const char* program;
  const char* game_key;
  const char* name;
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

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The last "Guest hooks called: N of M rows" line's N and M.
std::pair<int, int> LastCallReport(const std::string& log) {
  static const std::regex line("Guest hooks called: ([0-9]+) of ([0-9]+) rows");
  std::pair<int, int> last{-1, -1};
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    last = {std::stoi((*it)[1].str()), std::stoi((*it)[2].str())};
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

std::optional<double> TitleFps(const std::string& title) {
  static const std::regex fps("FPS: ([0-9.]+)");
  std::smatch match;
  if (!std::regex_search(title, match, fps)) return std::nullopt;
  return std::stod(match[1].str());
}

// One run of the program: its own log and user data beside the shared program copy.
struct ProgramRun {
  std::string name;
  fs::path log;
  std::unique_ptr<RunningProgram> program;
  ::Window window = 0;
};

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
  }
  void TearDown() override { unsetenv("CVN_STAND_IN_EXIT_FRAME"); }

  ProgramRun Start(const std::string& name, std::vector<std::string> extra) {
    ProgramRun run;
    run.name = name;
    run.log = folder_.path() / (name + ".log");
    std::vector<std::string> args = {"--log_file=" + run.log.string(),
                                     "--user_data_root=" + (folder_.path() / (name + "_user")).string(),
                                     "--game_data_root=" + game_.string(),
                                     "--cvn_frame_rate=" + std::to_string(kFrameRate)};
    args.insert(args.end(), extra.begin(), extra.end());
    run.program = std::make_unique<RunningProgram>(folder_.path(), GetParam().program, args, xvfb_.display());
    return run;
  }

  bool ReachedLastFrame(ProgramRun& run) {
    return run.program->HasEnded() || Digests(ReadText(run.log)).count(kLastFrame) != 0;
  }

  void Close(XClient& x, ProgramRun& run) {
    if (run.window == 0) run.window = x.FindWindowOfProcess(run.program->pid());
    if (run.window != 0) x.SendDeleteWindow(run.window);
    run.program->WaitForExit(kStartTimeout);
  }

  XvfbSession xvfb_;
  ProgramFolder folder_;
  fs::path game_;
};

TEST_P(GuestFrameProgramTest, HookedAndUnhookedFramesLeaveTheSameGuestState) {
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  ProgramRun hooked = Start("hooked", {"--cvn_hook_call_report=true"});
  ProgramRun unhooked = Start("unhooked", {"--cvn_test_unhooked=true"});
  ASSERT_TRUE(hooked.program->started() && unhooked.program->started());

  std::optional<double> fps;
  WaitFor([&] {
    if (hooked.window == 0) hooked.window = x.FindWindowOfProcess(hooked.program->pid());
    // The title's rate once the run is well under way.
    if (hooked.window != 0 && Digests(ReadText(hooked.log)).count(kLastFrame - 120) != 0 && !fps) {
      fps = TitleFps(x.WindowName(hooked.window));
    }
    return ReachedLastFrame(hooked);
  }, kRunTimeout);
  ASSERT_TRUE(WaitFor([&] { return ReachedLastFrame(unhooked); }, kRunTimeout)) << ReadText(unhooked.log);
  // With its hooks the game leaves through the host's exit (the title exit, or the first game's
  // exit item) and the program ends by itself.
  const std::optional<int> exit_code = hooked.program->WaitForExit(kStartTimeout);
  Close(x, hooked);
  Close(x, unhooked);
  EXPECT_EQ(exit_code, std::optional<int>(0)) << ReadText(hooked.log);

  const std::string hooked_log = ReadText(hooked.log);
  const std::string unhooked_log = ReadText(unhooked.log);
  ASSERT_FALSE(hooked_log.empty()) << hooked.program->Stderr();
  const auto with = Digests(hooked_log);
  const auto without = Digests(unhooked_log);
  for (uint64_t frame = 60; frame <= kLastFrame; frame += 60) {
    ASSERT_TRUE(with.count(frame) && without.count(frame)) << "no digest of frame " << frame << "\n" << hooked_log;
    ASSERT_EQ(with.at(frame), without.at(frame)) << "the guest state first differs at frame " << frame;
  }
  const auto [called, rows] = LastCallReport(hooked_log);
  EXPECT_GT(rows, 0) << hooked_log;
  EXPECT_EQ(called, rows) << hooked_log;
  EXPECT_EQ(Count(hooked_log, "Guest hooks never called"), 0u) << hooked_log;
  EXPECT_EQ(Count(hooked_log, "First guest frame presented"), 1u) << hooked_log;
  EXPECT_NE(unhooked_log.find("Guest hooks: 0 of"), std::string::npos) << unhooked_log;
  // Game time runs with real time, whatever the frame rate.
  EXPECT_NE(hooked_log.find("game seconds per real second="), std::string::npos) << hooked_log;
  for (double speed : UnclampedGameSecondsPerRealSecond(hooked_log)) EXPECT_NEAR(speed, 1.0, 0.02) << hooked_log;
  ASSERT_TRUE(fps.has_value()) << "no frame rate in the title";
  EXPECT_GT(*fps, 0.85 * kFrameRate);
  EXPECT_LT(*fps, 1.1 * kFrameRate);
}

INSTANTIATE_TEST_SUITE_P(Editions, GuestFrameProgramTest,
                         ::testing::Values(Edition{"corvane_cvn2", "cvn2", "SecondGame"},
                                           Edition{"corvane_cvn1", "cvn1", "FirstGameBase"},
                                           Edition{"corvane_cvn1_gold", "cvn1-gold", "FirstGameGold"}),
                         [](const ::testing::TestParamInfo<Edition>& info) { return std::string(info.param.name); });

}  // namespace

#endif
