// What a user reads in the session log after editing the settings files by hand: every value
// the program takes otherwise than written, every unknown key, and a per-game value that
// replaces one given on the command line, each with its file and line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/release_files.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_HAVE_GAME_PROGRAM) && defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

// Creates the missing parent folders and replaces any earlier content. Binary mode keeps each "\n"
// a single byte, and the temporary stream closes at the end of its statement, so the text is on
// disk before the program starts.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SettingsWarningsProgramTest, TheSessionLogNamesEveryValueTheProgramReplaces) {
  XvfbSession xvfb;
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  ProgramFolder folder;
  for (const char* file : {"rexgpu-xenos.so", "corvane_cvn2"}) {
    ASSERT_TRUE(folder.CopyFromBin(file)) << "build " << file << " first";
  }
  cvn::fixtures::WriteReleaseFolder(folder.path() / "game" / "cvn2", cvn::fixtures::ReleaseFixtureFor("cvn2"));
  const fs::path user = folder.path() / "user";
  Write(folder.path() / "corvane.toml",
        "# shipped\ncvn_show_fps = 0x1\ncvn_hd_txt = true\ncvn_upscaler = [\"fsr\"]\n");
  Write(user / "settings.toml",
        "# mine\ncvn_launcher = perhaps\ndetailed_logging = maybe\ncvn_aspect_ratio = \"17:9\"\n"
        "notes = \"\"\"\nmonitor = 2\n\"\"\"\ncvn_show_render_resolution = true\ncvn_show_render_resolution = false\n");
  Write(user / "cvn2" / "game_settings.toml", "cvn_frame_rate = 30\ncvn_skip_intro = ja\ncvn_show_fps = true\n");

  RunningProgram game(folder.path(), "corvane_cvn2",
                      {"--user_data_root=" + user.string(), "--cvn_frame_rate=144"}, xvfb.display());
  ASSERT_TRUE(game.started());
  const fs::path log_path = folder.path() / "logs" / "corvane_001.log";
  // An early exit also ends the wait, so a failed start is reported at once instead of after 30 s;
  // the last check tells the two apart.
  ASSERT_TRUE(WaitFor([&] { return ReadText(log_path).find("Aspect ratio:") != std::string::npos || game.HasEnded(); },
                      30s));
  const std::string log = ReadText(log_path);
  const std::string settings = (user / "settings.toml").string();
  const std::string shipped = (folder.path() / "corvane.toml").string();
  const std::string per_game = (user / "cvn2" / "game_settings.toml").string();
  // The last entry is wrapped in std::string because a braced list in a range-for needs elements
  // of one type, and the others are concatenations.
  for (const std::string& line : {
           shipped + ":2: cvn_show_fps = 0x1 is not a value the setting takes as written; using false",
           shipped + ":3: unknown setting cvn_hd_txt ignored",
           shipped + ":4: cvn_upscaler is not a single value; line skipped",
           settings + ":2: cvn_launcher = perhaps is not a value the setting takes as written; using false",
           settings + ":3: detailed_logging = maybe is not a value the setting takes as written; using false",
           settings + ":4: cvn_aspect_ratio = 17:9 is not one of its choices; using 16:9",
           settings + ":5: multi-line strings are not supported; lines 5 to 7 skipped",
           settings + ":9: cvn_show_render_resolution is set again; this line replaces line 8",
           per_game + ":2: cvn_skip_intro = ja is not a value the setting takes as written; using false",
           per_game + ":3: cvn_show_fps is not a setting kept per game; ignored",
           std::string("--cvn_frame_rate=144 from the command line is replaced by 30 from cvn2/game_settings.toml"),
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // (Later lines of the start, which name the monitor in use, may be in the file already.)
  EXPECT_EQ(log.find(settings + ":6:"), std::string::npos) << "a line inside a multi-line string is no setting";
  EXPECT_EQ(log.find("monitor = 2"), std::string::npos) << "a line inside a multi-line string is no setting";
  EXPECT_EQ(log.find("monitor=2"), std::string::npos) << "nor taken as one";
  // First and last match coincide when the text occurs once. They would also be equal if it were
  // absent, but the loop above has already required it.
  EXPECT_EQ(log.find("--cvn_frame_rate=144 from the command line"),
            log.rfind("--cvn_frame_rate=144 from the command line"))
      << "said once";
  EXPECT_FALSE(game.HasEnded()) << game.Stderr();
}

}  // namespace

#endif
