// Report lines of the session log: banner, runtime configuration block, clean exit.
#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/session_log.h"
#include "diagnostics/session_report.h"

namespace cvn {
namespace {

// Every optional piece is filled in here, so RuntimeConfigurationLines returns its full twelve
// lines and each test case only has to blank or change what it examines. A changed value here also
// changes the expected strings of the exact-lines test and of the cases that quote the same line.
RuntimeConfigurationInfo FullInfo() {
  RuntimeConfigurationInfo info;
  info.display_mode = "Windowed";
  info.window_size = "1280x720";
  info.monitor = "Primary";
  info.aspect_ratio = "16:9 Original";
  info.vsync = "On";
  info.render_resolution_in_title = "Off";
  info.graphics_card = "Automatic";
  info.render_resolution = "2x";
  info.anti_aliasing = "FXAA";
  info.multisampling = "Off";
  info.texture_filtering = "16x";
  info.upscaling = "FSR";
  info.os = "Debian GNU/Linux 12";
  info.cpu = "Test CPU";
  info.logical_processors = 8;
  info.gpu_selected = "auto";
  info.gpu_resolved_name = "llvmpipe";
  info.gpu_resolved = true;
  info.gpu_adapter_index = 0;
  // The ids are logged as hexadecimal: 4318 is 0x10DE, and the zero device id is padded, giving
  // vendor/device=10DE/0000. A device id of 0 therefore doesn't suppress the pair while the vendor
  // id is set.
  info.gpu_vendor_id = 4318;
  info.gpu_device_id = 0;
  info.monitor_index = 2;
  info.display_width = 1920;
  info.display_height = 1080;
  info.refresh_hz = 60;
  info.scale_percent = 125;
  info.fullscreen = false;
  info.window_width = 1280;
  info.window_height = 720;
  info.output_width = 2560;
  info.output_height = 1440;
  info.aspect = "16:9";
  info.title_id = 0x0ABC1234;
  // Both kinds of separator are mixed on purpose: the game line must show just default.xex, cut
  // after the last separator of either kind.
  info.executable_path = "C:\\games\\cvn2/default.xex";
  // This is 5 * 2^30, which doesn't fit in 32 bits; a narrowing on the way to the text would print
  // 1073741824 instead.
  info.executable_size = 5368709120ull;
  info.sha256 = "ABCDEF";
  info.fingerprint = "cvn2-x360";
  info.status = "verified";
  info.frame_rate = "60";
  info.present = "host VBlank";
  info.render_width = 2560;
  info.render_height = 1440;
  info.internal_width = 1280;
  info.internal_height = 720;
  info.fsr_input_width = 1280;
  info.fsr_input_height = 720;
  info.presenter = "fsr";
  info.upscaler = "FSR 1";
  info.guest_width = 1280;
  info.guest_height = 720;
  info.msaa = "2x";
  info.renderer_anti_aliasing = "fxaa";
  info.renderer_texture_filtering = "16x";
  info.allow_invalid_fetch_constants = "true";
  info.render_target_path = "rtv";
  info.keyboard_mode = "on";
  info.controller = "Xbox Controller";
  return info;
}

TEST(SessionReportTest, BannerAndCleanExitLines) {
  // Nothing is set on it, so the expected banner strings below come from BuildInfo's own defaults
  // and must change together with them.
  const BuildInfo info;
  EXPECT_EQ(BannerVersionLine(info), "Corvane port 0.1.0");
  EXPECT_EQ(BannerBuildLine(info), "Build: Release x86-64 | ReXGlue SDK 0.10.0 | Direct3D 12");
  // The uptime is handed over as finished text and appears unchanged, here with a three-digit hour
  // count.
  EXPECT_EQ(CleanExitLine("123:04:05"), "Execution complete: clean exit, uptime 123:04:05");
}

TEST(SessionReportTest, FullRecordGivesTwelveExactLines) {
  // The whole vector is compared, so order, count, separators and spelling are all fixed. The
  // cases in OptionalPiecesFollowTheirConditions address lines by their position in this list,
  // starting with 0 for the heading.
  const std::vector<std::string> lines = RuntimeConfigurationLines(FullInfo());
  const std::vector<std::string> expected = {
      "Runtime configuration:",
      "Launcher Display: Display mode=Windowed | Window size=1280x720 | Monitor=Primary | Aspect Ratio=16:9 "
      "Original | VSync=On | Render resolution in title=Off",
      "Launcher Graphics: Graphics card=Automatic | Render resolution=2x | Anti-aliasing=FXAA | "
      "Multisampling=Off | Texture filtering=16x | Upscaling=FSR",
      "Runtime OS: Debian GNU/Linux 12",
      "Runtime CPU: Test CPU | logical processors=8",
      "Runtime GPU: selected=auto | resolved=llvmpipe | adapter=0 | vendor/device=10DE/0000",
      "Runtime display: 1920x1080@60Hz | scale=125% | monitor=2 | windowed | window=1280x720 | "
      "output=2560x1440 | aspect=16:9",
      "Runtime game: title_id=0ABC1234 | default.xex | size=5368709120 | fingerprint=cvn2-x360 | "
      "status=verified",
      "Runtime game sha256: ABCDEF",
      "Runtime timing: frame_rate=60 | present=host VBlank",
      "Runtime renderer: guest=1280x720 | internal=1280x720 | fsr input=1280x720 | render "
      "resolution=2560x1440 | presenter=fsr | upscaling=FSR 1 | msaa=2x | anti-aliasing=fxaa | texture "
      "filtering=16x | allow_invalid_fetch_constants=true | target=rtv",
      "Runtime input: keyboard_mode=on | controller=Xbox Controller",
  };
  EXPECT_EQ(lines, expected);
}

// The lines are checked at info level, where minimal logging decides by the text of the line.
// Rewording a line or adding a new one can make it vanish from a minimal log, and this test is
// what notices. The full record is used so that no optional line escapes the check.
TEST(SessionReportTest, EveryLineSurvivesMinimalLogging) {
  RuntimeConfigurationInfo info = FullInfo();
  std::vector<std::string> lines = RuntimeConfigurationLines(info);
  lines.push_back(BannerVersionLine(BuildInfo{}));
  lines.push_back(BannerBuildLine(BuildInfo{}));
  lines.push_back(CleanExitLine("00:00:01"));
  for (const std::string& line : lines) EXPECT_TRUE(MinimalLogKeeps(spdlog::level::info, line)) << line;
}

TEST(SessionReportTest, OptionalPiecesFollowTheirConditions) {
  struct Case {
    const char* name;
    // Receives a fresh copy of the full record, so the edits of one case don't reach the next.
    std::function<void(RuntimeConfigurationInfo&)> edit;
    // Zero-based position in the returned lines after the edit: 5 is the GPU line, 6 the display,
    // 7 the game, 10 the renderer. Without a sha256 the later lines move up by one, which is why
    // timing is expected at 8 rather than 9.
    size_t line;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty sha256 drops its line; timing follows the game line",
       [](auto& i) { i.sha256.clear(); }, 8, "Runtime timing: frame_rate=60 | present=host VBlank"},
      {"resolved without a name", [](auto& i) { i.gpu_resolved_name.clear(); }, 5,
       "Runtime GPU: selected=auto | resolved=unknown | adapter=0 | vendor/device=10DE/0000"},
      {"name without resolving; no adapter; no ids",
       [](auto& i) {
         // The name llvmpipe is still in the record, yet the line must say unknown: the flag
         // decides, not the presence of a name.
         i.gpu_resolved = false;
         i.gpu_adapter_index = -1;
         // The device id is already 0 in the full record, so this leaves both ids at zero.
         i.gpu_vendor_id = 0;
       },
       5, "Runtime GPU: selected=auto | resolved=unknown"},
      {"ids wider than four digits keep them all",
       [](auto& i) {
         // Four digits is a minimum width: 0x12345 prints as 12345, while 0x1 is padded to 0001.
         i.gpu_vendor_id = 0x12345;
         i.gpu_device_id = 0x1;
       },
       5, "Runtime GPU: selected=auto | resolved=llvmpipe | adapter=0 | vendor/device=12345/0001"},
      {"primary monitor, unknown refresh, one window side 0, fullscreen, no aspect",
       [](auto& i) {
         // Monitor 0 is written as the word primary; other positions, such as the 2 of the full
         // record, are written as numbers.
         i.monitor_index = 0;
         i.refresh_hz = 0;
         i.window_height = 0;
         i.fullscreen = true;
         i.aspect.clear();
         // A negative output width doesn't get printed, unlike the negative internal and fsr
         // widths in a later case.
         i.output_width = -5;
       },
       6, "Runtime display: 1920x1080 | scale=125% | monitor=primary | fullscreen"},
      {"no separator, no size, no fingerprint or status",
       [](auto& i) {
         i.executable_path = "default.xex";
         i.executable_size = 0;
         i.fingerprint.clear();
         i.status.clear();
         // Title ids are padded to eight hexadecimal digits, so 0x1F becomes 0000001F.
         i.title_id = 0x1F;
       },
       7, "Runtime game: title_id=0000001F | default.xex"},
      {"path ending in separators names its last folder",
       [](auto& i) { i.executable_path = "/games\\cvn2\\//"; }, 7,
       "Runtime game: title_id=0ABC1234 | cvn2 | size=5368709120 | fingerprint=cvn2-x360 | status=verified"},
      {"empty path", [](auto& i) { i.executable_path.clear(); }, 7,
       "Runtime game: title_id=0ABC1234 | unknown | size=5368709120 | fingerprint=cvn2-x360 | status=verified"},
      {"negative internal and fsr widths are shown; empty texts dropped",
       [](auto& i) {
         // Only a width of exactly 0 counts as absent for these two sizes; -2 still prints, next
         // to the unchanged height, as -2x720.
         i.internal_width = -2;
         i.fsr_input_width = -1;
         i.presenter.clear();
         i.upscaler.clear();
         i.msaa.clear();
         i.renderer_anti_aliasing.clear();
         i.renderer_texture_filtering.clear();
         i.allow_invalid_fetch_constants.clear();
         i.render_target_path.clear();
       },
       10, "Runtime renderer: guest=1280x720 | internal=-2x720 | fsr input=-1x720 | render resolution=2560x1440"},
      {"no internal or fsr size",
       [](auto& i) {
         // The heights stay at 720, so a zero width is enough to drop the piece.
         i.internal_width = 0;
         i.fsr_input_width = 0;
       },
       10,
       "Runtime renderer: guest=1280x720 | render resolution=2560x1440 | presenter=fsr | upscaling=FSR 1 | "
       "msaa=2x | anti-aliasing=fxaa | texture filtering=16x | allow_invalid_fetch_constants=true | target=rtv"},
      {"no upscaling choice, no controller",
       [](auto& i) {
         i.upscaling.clear();
         // This case compares just the graphics line; the effect on the input line is checked
         // after the loop.
         i.controller.clear();
       },
       2,
       "Launcher Graphics: Graphics card=Automatic | Render resolution=2x | Anti-aliasing=FXAA | "
       "Multisampling=Off | Texture filtering=16x"},
  };
  for (const Case& c : cases) {
    RuntimeConfigurationInfo info = FullInfo();
    c.edit(info);
    const std::vector<std::string> lines = RuntimeConfigurationLines(info);
    // Guards the indexing below: a missing line ends the test with the case's name instead of
    // reading past the end of the vector.
    ASSERT_LT(c.line, lines.size()) << c.name;
    EXPECT_EQ(lines[c.line], c.expected) << c.name;
    // Counts the lines too, since a piece that is left out must shorten its line and not remove
    // it. An empty sha256 is the one edit that takes a whole line away, 12 becoming 11.
    EXPECT_EQ(lines.size(), info.sha256.empty() ? 11u : 12u) << c.name;
  }
  RuntimeConfigurationInfo no_controller = FullInfo();
  no_controller.controller.clear();
  // The input line stays even without a controller and is still the last one, with just the
  // keyboard part.
  EXPECT_EQ(RuntimeConfigurationLines(no_controller).back(), "Runtime input: keyboard_mode=on");
}

// Slashes and backslashes both separate, whatever the platform, and trailing ones are skipped
// before the cut: "a/b\" gives b. A path made of separators alone gives an empty string; the word
// unknown for an empty path is seen only in the game line.
TEST(SessionReportTest, LastPathComponent) {
  struct Case {
    std::string_view path, expected;
  };
  for (const Case& c : std::vector<Case>{{"a/b/c.xex", "c.xex"},
                                         {"a\\b\\c.xex", "c.xex"},
                                         {"a\\b/c", "c"},
                                         {"a/b\\", "b"},
                                         {"plain", "plain"},
                                         {"//", ""}}) {
    EXPECT_EQ(LastPathComponent(c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace cvn
