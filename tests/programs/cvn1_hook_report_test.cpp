// Both editions of the first game report their guest hooks at start, end to end with the built
// programs on their release fixtures under an X server of their own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/release_files.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_HAVE_CVN1_PROGRAM) && defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using cvn::testing::ProgramFolder;
using cvn::testing::ReadText;
using cvn::testing::RunningProgram;
using cvn::testing::WaitFor;
using cvn::testing::XClient;
using cvn::testing::XvfbSession;
using namespace std::chrono_literals;

struct Edition {
  const char* program;
  const char* game_key;
  const char* report;
  const char* first_missing;
};

class Cvn1HookReportTest : public ::testing::TestWithParam<Edition> {};

TEST_P(Cvn1HookReportTest, TheProgramReportsItsOwnHookTableOnce) {
  const Edition& edition = GetParam();
  XvfbSession xvfb;
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  ProgramFolder folder;
  for (const char* file : {"rexgpu-xenos.so", edition.program}) {
    ASSERT_TRUE(folder.CopyFromBin(file)) << "build " << file << " first";
  }
  const fs::path game = folder.path() / "game" / edition.game_key;
  cvn::fixtures::WriteReleaseFolder(game, cvn::fixtures::ReleaseFixtureFor(edition.game_key));
  RunningProgram program(folder.path(), edition.program,
                         {"--user_data_root=" + (folder.path() / "user").string(), "--game_data_root=" + game.string()},
                         xvfb.display());
  ASSERT_TRUE(program.started());
  const fs::path log = folder.path() / "logs" / "corvane_001.log";
  EXPECT_TRUE(WaitFor([&] { return program.HasEnded() || ReadText(log).find("Guest hooks NOT") != std::string::npos; },
                      30s))
      << ReadText(log) << program.Stderr();
  const std::string text = ReadText(log);
  const size_t report = text.find(edition.report);
  EXPECT_NE(report, std::string::npos) << text;
  EXPECT_EQ(text.find(edition.report, report + 1), std::string::npos) << "once";
  EXPECT_NE(text.find(std::string("Guest hooks NOT registered: ") + edition.first_missing), std::string::npos) << text;
  XClient x(xvfb.display());
  ::Window window = 0;
  if (x.ok() && WaitFor([&] { return (window = x.FindWindowOfProcess(program.pid())) != 0; }, 30s)) {
    x.SendDeleteWindow(window);
    program.WaitForExit(30s);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Editions, Cvn1HookReportTest,
    ::testing::Values(Edition{"corvane_cvn1", "cvn1", "Guest hooks: 32 of 138 registered",
                              "SET_VERTEX_DECLARATION=824766D8 "},
                      Edition{"corvane_cvn1_gold", "cvn1-gold", "Guest hooks: 33 of 139 registered",
                              "SET_VERTEX_DECLARATION=8248F378 "}),
    [](const auto& info) { return std::string(info.param.game_key == std::string("cvn1") ? "Base" : "Gold"); });

}  // namespace

#endif
