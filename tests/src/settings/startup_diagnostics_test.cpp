/*
 * Checks how stored settings, flag texts and facts about the machine become the startup record,
 * the log lines printed from it and the short texts kept for a crash report. Most tests fill a
 * Scenario in memory, change one input and call Build, so the expected texts do not depend on the
 * hardware they run on. The processor and operating system tests also look at the real machine.
 * The last test runs the whole path through LogStartupDiagnostics with a scripted adapter backend
 * and a captured log. That backend, the log sink and the session start are process-wide, so the
 * tests that replace them put them back.
 */
#include "diagnostics/crash_report.h"
#include "settings/startup_diagnostics.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "rex/logging.h"

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using cvn::BuildStartupDiagnostics;
using cvn::RuntimeConfigurationInfo;
using cvn::StartupDisplayInfo;
using cvn::StartupFacts;
using cvn::StartupWindowInfo;

// Settings held in a map, so a test can write the raw text of a setting, including text no
// launcher would save. A key that was never set yields the caller's fallback, while a key set to
// an empty string yields that empty string. The two cases are different inputs to the code under
// test.
class MapStore : public qlx::SettingsStore {
 public:
  MapStore() {
    // The store must spell booleans the way the tables below do, since they put "true" and "false"
    // into the map as plain text.
    true_text = "true";
    false_text = "false";
  }
  std::string Get(std::string_view key, std::string_view fallback) const override {
    const auto it = values.find(std::string(key));
    return it == values.end() ? std::string(fallback) : it->second;
  }
  void Set(std::string_view key, std::string value) override { values[std::string(key)] = std::move(value); }
  bool Save() override { return true; }
  std::map<std::string, std::string> values;
};

// One complete set of inputs with plain defaults, so each test states only what it changes.
// Settings go through store and flags through facts.flag_text; a value placed in the wrong map is
// not seen by code that reads the other.
struct Scenario {
  MapStore store;
  std::map<std::string, std::string> flags;
  StartupFacts facts;
  StartupDisplayInfo display{2560, 1440, 144, 1.25f};
  // The two leading -1 values are the width and height settings and mean they were not read. The
  // record then reports the window's own 1280x720.
  StartupWindowInfo window{-1, -1, 1280, 720, 1280, 720, false, "Xbox Controller"};
  int32_t monitor = 0;

  Scenario() {
    facts.os = "Windows 11 64-bit (build 22631)";
    facts.cpu = "Test CPU";
    facts.logical_processors = 8;
    facts.adapters = {{0, "GPU A"}, {1, "GPU B"}};
    facts.resolved_adapter = {0, "GPU A", 0x10DE, 0x2684, true};
    // The lambda looks the flag up in this object's map at call time, so flags changed after
    // construction still count. It holds the address of the Scenario: a copied or moved Scenario
    // would go on reading the map of the old one. An unset flag gives an empty string.
    facts.flag_text = [this](std::string_view name) {
      const auto it = flags.find(std::string(name));
      return it == flags.end() ? std::string() : it->second;
    };
  }
  // Builds a new record from the current inputs on each call, so a test can change a field and
  // build again.
  RuntimeConfigurationInfo Build() { return BuildStartupDiagnostics(store, facts, display, monitor, window); }
};

TEST(StartupDiagnostics, RenderSizesFollowAspectScaleAndUpscaler) {
  struct Case {
    std::string aspect, scale, upscaler, quality;
    std::string render_resolution;
    int guest_w, guest_h, internal_w, internal_h, fsr_w, fsr_h;
  };
  // The label shows the size before the upscaler reduces it, while the guest and internal sizes
  // show it afterwards. With 16:9, scale 2 and balanced FSR the label stays 2560x1440, the guest
  // drops to 752x424 and the internal size is twice that, 1504x848, which is also the FSR input.
  // With the upscaler off the FSR input is 0x0 whatever the quality says. Unknown aspect text acts
  // as 16:9, unknown quality as full size and an empty scale as 1.
  const std::vector<Case> cases = {
      {"16:9", "1", "off", "native", "Original (1280x720)", 1280, 720, 1280, 720, 0, 0},
      {"16:9", "", "off", "native", "Original (1280x720)", 1280, 720, 1280, 720, 0, 0},
      {"16:9", "2", "off", "balanced", "2x (2560x1440)", 1280, 720, 2560, 1440, 0, 0},
      {"16:9", "2", "fsr", "balanced", "2x (2560x1440)", 752, 424, 1504, 848, 1504, 848},
      {"16:9", "1", "fsr", "bogus", "Original (1280x720)", 1280, 720, 1280, 720, 1280, 720},
      {"21:9", "1", "off", "native", "Original (1680x720)", 1680, 720, 1680, 720, 0, 0},
      {"nonsense", "3", "off", "native", "3x (3840x2160)", 1280, 720, 3840, 2160, 0, 0},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.store.values = {{"cvn_aspect_ratio", c.aspect}, {"cvn_upscaler", c.upscaler},
                      {"cvn_upscale_quality", c.quality}};
    // The scale is read from the flags, unlike the aspect, upscaler and quality, which come from
    // the store.
    s.flags["resolution_scale"] = c.scale;
    const RuntimeConfigurationInfo d = s.Build();
    EXPECT_EQ(d.render_resolution, c.render_resolution) << c.aspect << c.scale << c.upscaler;
    EXPECT_EQ(d.guest_width, c.guest_w);
    EXPECT_EQ(d.guest_height, c.guest_h);
    EXPECT_EQ(d.internal_width, c.internal_w);
    EXPECT_EQ(d.internal_height, c.internal_h);
    EXPECT_EQ(d.fsr_input_width, c.fsr_w);
    EXPECT_EQ(d.fsr_input_height, c.fsr_h);
  }
}

TEST(StartupDiagnostics, GraphicsCardLabel) {
  struct Case {
    std::vector<cvn::GraphicsAdapter> adapters;
    std::string setting;
    std::string label;
  };
  // The setting is matched against the adapter's index, not its place in the list: with indices 0
  // and 2, "2" picks the second entry and "1" matches nothing, so the first is used. The whole
  // text must be a number, so "2x" is not taken as 2, and a number too long for an integer also
  // falls back. Adapters sharing a name get their index appended, which is why two empty names
  // give " (0)".
  const std::vector<Case> cases = {
      {{}, "0", "Unavailable"},
      {{{0, "GPU A"}, {2, "GPU B"}}, "auto", "GPU A"},
      {{{0, "GPU A"}, {2, "GPU B"}}, "2", "GPU B"},
      {{{0, "GPU A"}, {2, "GPU B"}}, "1", "GPU A"},
      {{{0, "GPU A"}, {2, "GPU B"}}, "2x", "GPU A"},
      {{{0, "GPU A"}, {2, "GPU B"}}, "-2", "GPU A"},
      {{{0, "GPU A"}, {2, "GPU B"}}, "99999999999999999999999", "GPU A"},
      {{{0, "Same"}, {3, "Same"}}, "3", "Same (3)"},
      {{{0, ""}, {1, ""}}, "", " (0)"},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.facts.adapters = c.adapters;
    s.store.values["cvn_graphics_adapter"] = c.setting;
    const RuntimeConfigurationInfo d = s.Build();
    EXPECT_EQ(d.graphics_card, c.label) << c.setting;
    EXPECT_EQ(d.gpu_selected, c.label);
  }
}

TEST(StartupDiagnostics, LauncherValueMappings) {
  struct Case {
    std::string key, value;
    // Pointer to a member, so one table can check a different text field of the record in each
    // row.
    std::string RuntimeConfigurationInfo::*field;
    std::string expected;
  };
  // Anisotropic values are steps, not factors: 3 gives 4x and 5 gives 16x, doubling each step.
  // Frame rates outside the accepted set, such as 75, become 60, and so does "-0", although "0"
  // means unlimited. VSync is the inverse of the tearing setting, so "false" reads as On, and
  // unreadable text counts as tearing allowed.
  const std::vector<Case> cases = {
      {"anisotropic_override", "0", &RuntimeConfigurationInfo::texture_filtering, "Off"},
      {"anisotropic_override", "1", &RuntimeConfigurationInfo::texture_filtering, "1"},
      {"anisotropic_override", "3", &RuntimeConfigurationInfo::texture_filtering, "4x"},
      {"anisotropic_override", "5", &RuntimeConfigurationInfo::texture_filtering, "16x"},
      {"anisotropic_override", "-1", &RuntimeConfigurationInfo::texture_filtering, "Game"},
      {"anisotropic_override", "-1", &RuntimeConfigurationInfo::renderer_texture_filtering, "Game"},
      {"swap_post_effect", "fxaa", &RuntimeConfigurationInfo::anti_aliasing, "FXAA"},
      {"swap_post_effect", "fxaa_extreme", &RuntimeConfigurationInfo::renderer_anti_aliasing, "FXAA Extreme"},
      {"swap_post_effect", "sharpen", &RuntimeConfigurationInfo::anti_aliasing, "Off"},
      {"cvn_frame_rate", "75", &RuntimeConfigurationInfo::frame_rate, "60"},
      {"cvn_frame_rate", "120fps", &RuntimeConfigurationInfo::frame_rate, "60"},
      {"cvn_frame_rate", "0", &RuntimeConfigurationInfo::frame_rate, "Unlimited"},
      {"cvn_frame_rate", "144", &RuntimeConfigurationInfo::frame_rate, "144"},
      {"cvn_frame_rate", "", &RuntimeConfigurationInfo::frame_rate, "60"},
      {"cvn_frame_rate", "-0", &RuntimeConfigurationInfo::frame_rate, "60"},
      {"fullscreen", "true", &RuntimeConfigurationInfo::display_mode, "Borderless Fullscreen"},
      {"fullscreen", "false", &RuntimeConfigurationInfo::display_mode, "Windowed"},
      {"d3d12_allow_variable_refresh_rate_and_tearing", "false", &RuntimeConfigurationInfo::vsync, "On"},
      {"d3d12_allow_variable_refresh_rate_and_tearing", "junk", &RuntimeConfigurationInfo::vsync, "Off"},
      {"cvn_show_render_resolution", "true", &RuntimeConfigurationInfo::render_resolution_in_title, "On"},
      {"mnk_mode", "false", &RuntimeConfigurationInfo::keyboard_mode, "Off"},
      {"cvn_msaa_compatibility", "true", &RuntimeConfigurationInfo::multisampling, "4x MSAA (Compatibility)"},
      {"cvn_msaa_compatibility", "true", &RuntimeConfigurationInfo::msaa,
       "2x as 4x (host render targets, compatibility)"},
      {"cvn_msaa_compatibility", "false", &RuntimeConfigurationInfo::msaa, "2x native (host render targets)"},
      {"cvn_aspect_ratio", "4:3", &RuntimeConfigurationInfo::aspect, "4:3"},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.store.values[c.key] = c.value;
    const RuntimeConfigurationInfo d = s.Build();
    EXPECT_EQ(d.*c.field, c.expected) << c.key << "=" << c.value;
  }
  // Without host render targets the compatibility setting has no effect on either text, so it is
  // switched on here to show that it is ignored.
  Scenario rov;
  rov.facts.host_render_targets = false;
  rov.store.values["cvn_msaa_compatibility"] = "true";
  EXPECT_EQ(rov.Build().multisampling, "ROV (fixed)");
  EXPECT_EQ(rov.Build().msaa, "2x as 4x (ROV, fixed)");

  Scenario fsr;
  fsr.store.values = {{"cvn_upscaler", "fsr"}, {"cvn_upscale_quality", "performance"}};
  EXPECT_EQ(fsr.Build().upscaling, "AMD FSR 1 Performance");
  EXPECT_EQ(fsr.Build().upscaler, "AMD FSR 1 Performance");
  Scenario off;
  EXPECT_EQ(off.Build().upscaling, "Off");
}

TEST(StartupDiagnostics, WindowMonitorAndKitFlagTexts) {
  Scenario s;
  RuntimeConfigurationInfo d = s.Build();
  EXPECT_EQ(d.window_size, "1280x720");  // settings unread: the window's size
  EXPECT_EQ(d.monitor, "Default (primary)");
  EXPECT_EQ(d.scale_percent, 125);
  EXPECT_EQ(d.presenter, "bilinear");
  EXPECT_EQ(d.allow_invalid_fetch_constants, "false");
  EXPECT_EQ(d.render_target_path, "default");
  EXPECT_EQ(d.present, "guest 60Hz | host Immediate (tearing allowed)");
  EXPECT_EQ(d.controller, "Xbox Controller");

  // A zero in either dimension makes the whole size "Default", even with a width of 1920. This
  // differs from -1, which falls back to the window's size.
  s.window.window_width_setting = 1920;
  s.window.window_height_setting = 0;
  s.monitor = 2;
  // The assignment replaces the whole map. The tearing entry changes the present text from here,
  // while the vsync text in the table above follows the same key in the store.
  s.flags = {{"present_effect", "fsr"},
             {"gpu_allow_invalid_fetch_constants", "true"},
             {"render_target_path_d3d12", "rov"},
             {"d3d12_allow_variable_refresh_rate_and_tearing", "false"}};
  d = s.Build();
  EXPECT_EQ(d.window_size, "Default");
  EXPECT_EQ(d.monitor, "Display 2");
  EXPECT_EQ(d.monitor_index, 2);
  EXPECT_EQ(d.presenter, "fsr");
  EXPECT_EQ(d.allow_invalid_fetch_constants, "true");
  EXPECT_EQ(d.render_target_path, "rov");
  EXPECT_EQ(d.present, "guest 60Hz | host VBlank (VSync On)");
}

// The line says which display is used: a monitor setting past the connected displays falls back
// to the primary one, and says so.
TEST(StartupDiagnostics, AMonitorThatDoesNotExistIsNamedAsMissing) {
  // Settings count displays from 1, with 0 for the default. Setting 3 with one display connected
  // therefore reports index 0 and names the missing display in the text.
  const struct {
    int32_t setting, displays;
    const char* text;
    int32_t index;
  } cases[] = {
      {3, 1, "Default (primary); Display 3 does not exist", 0},
      {2, 2, "Display 2", 2},
      {0, 1, "Default (primary)", 0},
      {2, 0, "Display 2", 2},  // the count is not known: taken as asked
  };
  for (const auto& c : cases) {
    Scenario s;
    s.monitor = c.setting;
    s.display.display_count = c.displays;
    const RuntimeConfigurationInfo d = s.Build();
    EXPECT_EQ(d.monitor, c.text) << c.setting << " of " << c.displays;
    EXPECT_EQ(d.monitor_index, c.index) << c.setting << " of " << c.displays;
  }
}

TEST(StartupDiagnostics, GameFilesFields) {
  Scenario s;
  RuntimeConfigurationInfo d = s.Build();
  EXPECT_EQ(d.title_id, 0x415607DAu);  // nothing read: the first game's
  EXPECT_EQ(d.status, "missing");
  EXPECT_EQ(d.fingerprint, "");
  EXPECT_EQ(d.executable_path, "default.xex");

  s.facts.game_files.status = cvn::GameFilesStatus::Valid;
  // The profile is a borrowed pointer into the static table, so nothing here has to free it.
  s.facts.game_files.profile = &cvn::kGameProfiles[2];
  s.facts.game_files.xex = cvn::XexHeaderInfo{0x4156082F, 0x39B3E2C9, 0, 0, 1, 1, "x"};
  s.facts.game_files.default_xex_size = 12664832;
  s.facts.game_files.sha256 = std::string(64, 'A');
  d = s.Build();
  EXPECT_EQ(d.title_id, 0x4156082Fu);
  EXPECT_EQ(d.status, "verified");
  EXPECT_EQ(d.fingerprint, "profile:cvn2-x360");
  EXPECT_EQ(d.executable_size, 12664832u);
  s.facts.game_files.digest_unpinned = true;  // a build that pins no digest for the release
  EXPECT_EQ(s.Build().status, "verified (digest not pinned)");

  // Raw numbers stand in for the enumerators, and 7 checks a value outside the known ones.
  // digest_unpinned is still true from above, so these rows also show that its note is added only
  // to the verified text.
  const std::vector<std::pair<uint32_t, std::string>> words = {
      {1, "unreadable"}, {2, "unrecognized"}, {3, "unsupported version"}, {4, "incomplete"}, {7, "unknown"}};
  for (const auto& [value, word] : words) {
    s.facts.game_files.status = static_cast<cvn::GameFilesStatus>(value);
    EXPECT_EQ(s.Build().status, word);
  }
}

TEST(StartupDiagnostics, ReportLinesCarryTheRecord) {
  Scenario s;
  const auto lines = cvn::RuntimeConfigurationLines(s.Build());
  // A fatal check, because the indexing below would run past the end of a shorter list.
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[0], "Runtime configuration:");
  EXPECT_NE(lines[1].find("Display mode=Windowed"), std::string::npos) << lines[1];
  EXPECT_NE(lines[4].find("Test CPU | logical processors=8"), std::string::npos) << lines[4];
}

TEST(StartupDiagnostics, CrashContextTexts) {
  Scenario s;
  RuntimeConfigurationInfo d = s.Build();
  cvn::CrashContextTexts t = cvn::CrashContextsFor(d);
  EXPECT_EQ(t.gpu, "GPU A");
  EXPECT_EQ(t.display, "2560x1440 | window=1280x720 | output=1280x720");
  EXPECT_EQ(t.timing, d.present);
  EXPECT_EQ(t.renderer, "render=1280x720 | msaa=2x native (host render targets)");
  // The adapter name is still in the record, but the crash text must not present it as the one in
  // use once the flag is cleared.
  d.gpu_resolved = false;
  EXPECT_EQ(cvn::CrashContextsFor(d).gpu, "unknown");
}

TEST(StartupDiagnostics, OperatingSystemTexts) {
  EXPECT_EQ(cvn::DescribeLinuxSystem("Linux", "6.1.0-18-amd64", "x86_64"), "Linux 6.1.0-18-amd64 64-bit");
  EXPECT_EQ(cvn::DescribeLinuxSystem("Linux", "5.10", "i686"), "Linux 5.10 32-bit");
  // rfind with position 0 matches only at the start of the string, so this is a prefix test. It
  // holds only on a Linux host.
  EXPECT_EQ(cvn::DescribeOperatingSystem().rfind("Linux", 0), 0u);
}

TEST(StartupDiagnostics, ProcessorBrand) {
  // The brand string fills three CPUID leaves of 16 bytes, so 12 words make 48 bytes. They start
  // at zero, which ends the shorter text copied in below.
  std::array<uint32_t, 12> words{};
  const char brand[] = "  Test(R) CPU @ 3.00GHz\t";
  std::memcpy(words.data(), brand, sizeof brand);
  EXPECT_EQ(cvn::ProcessorBrandFromCpuid(0x80000008u, words), "Test(R) CPU @ 3.00GHz");
  // The first argument is the highest extended leaf the processor reports. The brand occupies
  // leaves 0x80000002 to 0x80000004, so a highest leaf of 0x80000003 means it is incomplete and
  // the words are not used.
  EXPECT_EQ(cvn::ProcessorBrandFromCpuid(0x80000003u, words), "unknown");
  std::array<uint32_t, 12> blanks;
  // Fills all 48 bytes, so the reader has to stop at the end of the array by itself. Trimming then
  // leaves nothing, which is reported as unknown.
  std::memset(blanks.data(), ' ', 48);
  EXPECT_EQ(cvn::ProcessorBrandFromCpuid(0x80000004u, blanks), "unknown");  // no zero byte
  // This machine's brand, as the kernel reads it from the same CPUID leaves.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model;
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    // A line without a colon carries npos through to the next check, which leaves model empty
    // instead of searching from a wrapped position.
    const std::size_t start = colon == std::string::npos ? colon : line.find_first_not_of(" \t", colon + 1);
    if (start != std::string::npos) model = line.substr(start);
    // The kernel repeats this line for each logical processor, so the first one is enough.
    break;
  }
  EXPECT_GE(cvn::LogicalProcessorCount(), 1u);
  // Some kernels and architectures list no model name, so there is nothing to compare with. The
  // skip leaves the test at once, which is why the processor count is checked before it.
  if (model.empty()) GTEST_SKIP() << "no model name in /proc/cpuinfo";
  EXPECT_EQ(cvn::DescribeProcessor(), model);
}

TEST(StartupDiagnostics, UptimeFormat) {
  constexpr int64_t kSecond = 1000000000;
  EXPECT_EQ(cvn::FormatUptime(0), "00:00:00");
  // One nanosecond short of a minute: the seconds are cut off, not rounded, so this is 59 and not
  // 01:00.
  EXPECT_EQ(cvn::FormatUptime(59 * kSecond + kSecond - 1), "00:00:59");
  EXPECT_EQ(cvn::FormatUptime(3661 * kSecond), "01:01:01");
  // Hours do not roll over into days, and from 100 on they simply take a third digit.
  EXPECT_EQ(cvn::FormatUptime(26 * 3600 * kSecond), "26:00:00");
  EXPECT_EQ(cvn::FormatUptime(100 * 3600 * kSecond + 59 * 60 * kSecond), "100:59:00");
  const int64_t saved = cvn::SessionStart.load();
  // Moves the shared start back by 7205 seconds, giving 02:00:05. Cutting off the fraction hides
  // the short time that passes between this clock reading and the one inside FormatSessionUptime.
  cvn::SessionStart = cvn::SteadyNowNs() - 2 * 3600 * kSecond - 5 * kSecond;
  EXPECT_EQ(cvn::FormatSessionUptime(), "02:00:05");
  cvn::SessionStart = saved;
}

TEST(StartupDiagnostics, LogsEachLineAndFillsTheCrashContext) {
  cvn::ScriptedAdapterBackend backend;
  backend.adapters = {{{true, "Scripted GPU", 0x1002, 0x73BF, false, true, 1}, false}};
  // Registers the address of a local object, so it must be withdrawn before the test returns.
  cvn::SetAdapterBackend(&backend);
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  // Prints the calling function's name before the message, which lets the check below prove that
  // the lines are logged from LogStartupDiagnostics itself.
  sink->set_pattern("%! | %v");
  rex::AddLogSink("core", sink);

  MapStore store;
  // Unlike Build, this call gathers the facts itself: the adapter comes from the scripted backend
  // and the game files from a directory that does not exist, hence status=missing. The empty store
  // leaves the settings at their fallbacks.
  cvn::LogStartupDiagnostics(store, {1920, 1080, 60, 1.0f}, 0, "/nonexistent/game/data",
                             {-1, -1, 1280, 720, 1280, 720, false, ""});
  // The sink and the backend are removed before any check, because a failed ASSERT returns early
  // and would leave both registered for later tests.
  rex::RemoveLogSink("core", sink);
  cvn::SetAdapterBackend(nullptr);

  const std::vector<std::string> lines = sink->last_formatted();
  ASSERT_GE(lines.size(), 11u);
  // Counted from the end, since other messages may reach the sink first. The report is the last 11
  // lines and its heading is the first of them.
  EXPECT_EQ(lines[lines.size() - 11].rfind("cvn::LogStartupDiagnostics | Runtime configuration:", 0), 0u)
      << lines[lines.size() - 11];
  bool saw_game = false;
  for (const std::string& line : lines) saw_game |= line.find("status=missing") != std::string::npos;
  EXPECT_TRUE(saw_game);
  EXPECT_EQ(std::string(cvn::crash_report.gpu), "Scripted GPU");
  EXPECT_EQ(std::string(cvn::crash_report.display), "1920x1080 | window=1280x720 | output=1280x720");
  cvn::SetCrashReportContext(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
