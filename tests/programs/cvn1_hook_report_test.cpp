// The first game's programs of both editions report every row of their hook table as
// registered, the Direct3D state rows included: end to end with the built program under an X
// server of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/release_files.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_HAVE_CVN1_PROGRAM) && defined(CVN_HAVE_CVN1_GOLD_PROGRAM) && defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

// Applies to each of the three waits separately (report line, window, exit), so one edition can
// take about 90 s before the test gives up.
constexpr auto kStartTimeout = 30s;

// One row per program: `game_key` picks both the release fixture and the folder name under `game`,
// and `report` must match the log text exactly, so a change in the number of hook rows means
// changing it too.
struct Edition {
  const char* program;
  const char* game_key;
  const char* report;
};

class Cvn1HookReportTest : public ::testing::TestWithParam<Edition> {
 protected:
  void SetUp() override { ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start"; }

  XvfbSession xvfb_;
  ProgramFolder folder_;
};

TEST_P(Cvn1HookReportTest, EveryRowOfTheHookTableIsRegistered) {
  const Edition& edition = GetParam();
  for (const char* file : {"rexgpu-xenos.so", edition.program}) {
    ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
  }
  const fs::path game = folder_.path() / "game" / edition.game_key;
  cvn::fixtures::WriteReleaseFolder(game, cvn::fixtures::ReleaseFixtureFor(edition.game_key));
  const std::vector<std::string> args = {"--user_data_root=" + (folder_.path() / "user").string(),
                                         "--game_data_root=" + game.string()};
  RunningProgram program(folder_.path(), edition.program, args, xvfb_.display());
  ASSERT_TRUE(program.started());
  const fs::path log = folder_.path() / "logs" / "corvane_001.log";
  // The wait also stops when the program ends, so an early exit does not use up the whole timeout.
  // `reported` can therefore be true without the line; the search for `edition.report` below
  // decides.
  const bool reported = WaitFor(
      [&] { return program.HasEnded() || ReadText(log).find("Guest hooks: ") != std::string::npos; }, kStartTimeout);
  XClient x(xvfb_.display());
  ::Window window = 0;
  // The id stays 0 until the window exists; if none appears in time, no close is sent.
  if (x.ok() && WaitFor([&] { return (window = x.FindWindowOfProcess(program.pid())) != 0; }, kStartTimeout)) {
    x.SendDeleteWindow(window);
  }
  program.WaitForExit(kStartTimeout);
  // Read after the wait for exit and asserted only then, so the text includes lines logged while
  // closing.
  const std::string text = ReadText(log);
  ASSERT_TRUE(reported) << text << program.Stderr();
  EXPECT_NE(text.find(edition.report), std::string::npos) << text;
  EXPECT_EQ(text.find("Guest hooks NOT registered"), std::string::npos) << text;
}

// GoogleTest allows only letters, digits and underscores in these names, so the key "cvn1-gold"
// cannot serve as one and becomes "Gold".
INSTANTIATE_TEST_SUITE_P(
    BothEditions, Cvn1HookReportTest,
    ::testing::Values(Edition{"corvane_cvn1", "cvn1", "Guest hooks: 138 of 138 registered"},
                      Edition{"corvane_cvn1_gold", "cvn1-gold", "Guest hooks: 139 of 139 registered"}),
    [](const ::testing::TestParamInfo<Edition>& info) { return std::string(info.param.game_key == std::string("cvn1") ? "Base" : "Gold"); });

}  // namespace

#endif
