// Applying the settings to the runtime's flags at start, with the lines they log.
#include <gtest/gtest.h>

#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"
#include "settings/gpu_adapters.h"
#include "settings/settings.h"

namespace cvn {
namespace {

// Flags that the apply functions write or that tests set directly. The registry is shared by the
// whole process, so a flag missing both here and in kSettingsFlagNames would carry its value into
// the next test.
constexpr std::string_view kKitFlags[] = {
    "d3d12_adapter",       "present_effect",          "local_player_1_name",
    "local_player_2_name", "local_player_3_name",     "local_player_4_name",
    "async_shader_wait_ms", "native_2x_msaa",         "gpu_stream_dynamic_pages",
    "window_width",        "window_height",           "video_mode_width",
    "video_mode_height",   "render_target_path_d3d12", "resolution_scale",
};

void ResetFlags() {
  for (std::string_view name : kSettingsFlagNames) rex::cvar::ResetToDefault(name);
  for (std::string_view name : kKitFlags) rex::cvar::ResetToDefault(name);
}

// ROV support is off unless asked for, so a test has to name the adapter that has it.
ScriptedAdapterBackend::Adapter Adapter(std::string name, bool usable = true, bool rov = false) {
  ScriptedAdapterBackend::Adapter adapter;
  adapter.info.name = std::move(name);
  adapter.info.feature_level_ok = usable;
  adapter.rov = rov;
  return adapter;
}

// UsesHostRenderTargets keeps its first answer; only test builds can make it ask again.
bool ForgetHostRenderTargets() {
#if defined(CVN_TEST_SEAMS)
  ResetHostRenderTargetsCacheForTesting();
  return true;
#else
  return false;
#endif
}

// A macro because GTEST_SKIP returns from the function it is written in. Inside a helper it would
// leave only the helper, and the test would carry on with an old answer. Used in a loop, it ends
// the whole test.
#define REQUIRE_FRESH_HOST_RENDER_TARGETS() \
  if (!ForgetHostRenderTargets()) GTEST_SKIP() << "needs a test build"

// A flag the runtime does not register, for the length of a scope.
class WithoutFlag {
 public:
  // The entry is copied before the body unregisters it, so that the destructor can put it back.
  // The name must be registered at this point, because the lookup result is dereferenced
  // unchecked.
  explicit WithoutFlag(std::string_view name) : saved_(*rex::cvar::GetFlagInfo(name)) {
    rex::cvar::UnregisterFlag(name);
  }
  ~WithoutFlag() { rex::cvar::RegisterFlag(saved_); }

 private:
  rex::cvar::FlagEntry saved_;
};

// Gives each test default flags, a scripted set of adapters and a log capture. Flags, the current
// backend and the kept host render target answer are process-wide, so they are reset both before
// and after each test.
class ApplySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFlags();
    // The tests below count on these roles: 0 is usable without ROV, 1 exists but is unusable, and
    // 2 is usable with ROV.
    backend_.adapters = {Adapter("Card Zero"), Adapter("Old Card", false), Adapter("Card Two", true, true)};
    SetAdapterBackend(&backend_);
    // The result is ignored here because tests that depend on a fresh answer check it themselves
    // and skip.
    ForgetHostRenderTargets();
  }
  void TearDown() override {
    // backend_ dies with the fixture, so the process-wide pointer to it has to be dropped first.
    SetAdapterBackend(nullptr);
    ForgetHostRenderTargets();
    ResetFlags();
  }

  std::vector<rex::testing::CapturedRecord> Records() { return capture_.records(); }
  // Returns an empty string when nothing was logged, so a missing line shows up as a text mismatch
  // instead of a read from an empty vector.
  std::string LastText() {
    const auto records = capture_.records();
    return records.empty() ? std::string() : records.back().text;
  }

  ScriptedAdapterBackend backend_;
  // Capturing begins when the fixture is constructed, before SetUp. Tests that count records
  // without clearing the sink rely on SetUp logging nothing.
  rex::testing::ScopedCapture capture_{"core"};
};

TEST_F(ApplySettingsTest, GraphicsAdapterChoice) {
  struct Case {
    std::string text;
    std::string index;
    spdlog::level::level_enum level;
    std::string line;
  };
  // Text that does not name a usable adapter falls back to the first usable card with a warning.
  // That covers words, negative numbers, trailing characters as in 02x, an index out of range, a
  // number too large for 32 bits, and 1, which exists but is unusable. With empty text the message
  // has two spaces in a row.
  const Case cases[] = {
      {"auto", "0", spdlog::level::warn, "Graphics card auto is not available, using Card Zero (adapter 0)"},
      {"2", "2", spdlog::level::info, "Graphics card: Card Two (adapter 2)"},
      {"0", "0", spdlog::level::info, "Graphics card: Card Zero (adapter 0)"},
      {"1", "0", spdlog::level::warn, "Graphics card 1 is not available, using Card Zero (adapter 0)"},
      {"-1", "0", spdlog::level::warn, "Graphics card -1 is not available, using Card Zero (adapter 0)"},
      {"02x", "0", spdlog::level::warn, "Graphics card 02x is not available, using Card Zero (adapter 0)"},
      {"3", "0", spdlog::level::warn, "Graphics card 3 is not available, using Card Zero (adapter 0)"},
      {"", "0", spdlog::level::warn, "Graphics card  is not available, using Card Zero (adapter 0)"},
      {"99999999999", "0", spdlog::level::warn,
       "Graphics card 99999999999 is not available, using Card Zero (adapter 0)"},
  };
  for (const Case& c : cases) {
    ResetFlags();
    // Without this, records from earlier cases would add up and the check for exactly one record
    // would fail from the second case on.
    capture_.sink().clear();
    rex::cvar::SetFlagByName("cvn_graphics_adapter", c.text);
    ApplyGraphicsAdapter();
    EXPECT_EQ(rex::cvar::GetFlagByName("d3d12_adapter"), c.index) << c.text;
    // The choice is written back to the program's own flag as well, so after a fallback it holds 0
    // and no longer the text that was asked for.
    EXPECT_EQ(rex::cvar::GetFlagByName("cvn_graphics_adapter"), c.index) << c.text;
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u) << c.text;
    EXPECT_EQ(records[0].text, c.line);
    EXPECT_EQ(records[0].level, c.level) << c.text;
    EXPECT_TRUE(records[0].ComesFrom("src/settings")) << records[0].file;
    EXPECT_GT(records[0].line, 1);
  }
}

TEST_F(ApplySettingsTest, NoUsableAdapterLeavesTheFlags) {
  backend_.adapters = {Adapter("Unusable", false)};
  rex::cvar::SetFlagByName("cvn_graphics_adapter", "0");
  ApplyGraphicsAdapter();
  EXPECT_EQ(LastText(), "No usable Direct3D 12 graphics card found");
  // With nothing to fall back to, both flags keep their values: d3d12_adapter its default of -1
  // and cvn_graphics_adapter the 0 set above.
  EXPECT_EQ(rex::cvar::GetFlagByName("d3d12_adapter"), "-1");
  EXPECT_EQ(rex::cvar::GetFlagByName("cvn_graphics_adapter"), "0");
  backend_.library_present = false;
  // The second call logs the same text as the first, so the old record has to go or LastText would
  // pass without a new line.
  capture_.sink().clear();
  ApplyGraphicsAdapter();
  EXPECT_EQ(LastText(), "No usable Direct3D 12 graphics card found");
}

TEST_F(ApplySettingsTest, UpscalerEffectFollowsTheSelectedGame) {
  GameSettings settings;
  settings.Load({}, {});
  settings.SetSelectedGame(GameId::Cvn2);
  settings.Set("cvn_upscaler", "fsr");
  // Set stored the value for the selected game only, and the shared value is still off. The effect
  // below can therefore only come from the game's own value.
  EXPECT_EQ(settings.values["cvn_upscaler"], "off");
  ApplyUpscalerEffect(settings);
  EXPECT_EQ(rex::cvar::GetFlagByName("present_effect"), "fsr");
  // Off never clears it.
  settings.SetSelectedGame(GameId::Cvn1);
  // Cvn1 was given no upscaler, so the shared off applies, and present_effect keeps the fsr from
  // the call before.
  ApplyUpscalerEffect(settings);
  EXPECT_EQ(rex::cvar::GetFlagByName("present_effect"), "fsr");
}

TEST_F(ApplySettingsTest, GameValuesReachTheFlags) {
  GameSettings settings;
  settings.Load({}, {});
  settings.SetSelectedGame(GameId::Cvn2);
  settings.Set("cvn_frame_rate", "144");
  settings.Set("cvn_skip_intro", "true");
  settings.Set("cvn_upscale_quality", "");  // empty: the shared value applies
  // Written to the shared values directly, because Set would store it for the selected game.
  settings.values["cvn_upscale_quality"] = "balanced";
  ApplyGameValues(settings);
  EXPECT_EQ(flags::cvn_frame_rate, 144);
  EXPECT_TRUE(flags::cvn_skip_intro);
  EXPECT_EQ(flags::cvn_upscale_quality, "balanced");
  // Nothing set an aspect ratio, so the default is what arrives.
  EXPECT_EQ(flags::cvn_aspect_ratio, "16:9");
}

TEST_F(ApplySettingsTest, PlayerNames) {
  rex::cvar::SetFlagByName("cvn_player_1_name", "Player 1");
  rex::cvar::SetFlagByName("cvn_player_2_name", "Player 2");
  rex::cvar::SetFlagByName("cvn_player_3_name", "  Ann  ");
  rex::cvar::SetFlagByName("cvn_player_4_name", std::string(20, 'z'));
  // Slot 3 loses its outer blanks, and the 20 letters in slot 4 are over the limit of 15, which
  // leaves that name empty. Player 2 in slot 2 also becomes empty, while slot 1 keeps Player 1.
  ApplyPlayerNames();
  EXPECT_EQ(rex::cvar::GetFlagByName("local_player_1_name"), "Player 1");
  EXPECT_EQ(rex::cvar::GetFlagByName("local_player_2_name"), "");
  EXPECT_EQ(rex::cvar::GetFlagByName("local_player_3_name"), "Ann");
  EXPECT_EQ(rex::cvar::GetFlagByName("local_player_4_name"), "");
  // An overlong UTF-8 sequence, so the name is invalid. Slot 1 then falls back to Player 1, where
  // slot 4 above became empty.
  rex::cvar::SetFlagByName("cvn_player_1_name", "\xC0\xAF");
  rex::cvar::SetFlagByName("cvn_player_2_name", "Bob");
  ApplyPlayerNames();
  EXPECT_EQ(rex::cvar::GetFlagByName("local_player_1_name"), "Player 1");
  EXPECT_EQ(rex::cvar::GetFlagByName("local_player_2_name"), "Bob");
  EXPECT_TRUE(Records().empty());
}

TEST_F(ApplySettingsTest, PlayerNameFlagMissingFromTheRuntime) {
  rex::cvar::SetFlagByName("cvn_player_4_name", "Dee");
  {
    // The inner scope puts the flag back before TearDown resets the flags by name.
    WithoutFlag missing("local_player_3_name");
    ApplyPlayerNames();
  }
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Player names: local_player_3_name is not in this runtime");
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  // Slot 4 comes after the missing slot 3, so this shows that one missing flag does not stop the
  // remaining names.
  EXPECT_EQ(rex::cvar::GetFlagByName("local_player_4_name"), "Dee");
}

TEST_F(ApplySettingsTest, AsyncShaderWait) {
  // For 30, 60, 90 and 120 the wait is half a frame in whole milliseconds: 1000 / 90 / 2 = 5.55
  // gives 5. The same sum would give 6 for 75, but the expected value is 8, the same as for -5 and
  // 60. A rate of 0 gives 4, as 120 does.
  const std::pair<std::string, std::string> cases[] = {
      {"60", "8"}, {"90", "5"}, {"0", "4"}, {"30", "16"}, {"120", "4"}, {"75", "8"}, {"-5", "8"}};
  for (const auto& [rate, wait] : cases) {
    rex::cvar::SetFlagByName("cvn_frame_rate", rate);
    ApplyAsyncShaderWait();
    EXPECT_EQ(rex::cvar::GetFlagByName("async_shader_wait_ms"), wait) << rate;
  }
}

TEST_F(ApplySettingsTest, MsaaFollowsTheRenderTargetPath) {
  struct Case {
    std::string path;
    std::string adapter;
    bool compatibility;
    std::string msaa;  // native_2x_msaa afterwards; it starts as "false"
  };
  // On the host render target path, native_2x_msaa becomes the opposite of the compatibility
  // setting. Because the flag starts as false, an expected false cannot tell an untouched flag
  // from one written as false; the rows expecting true are those that prove a write.
  const Case cases[] = {
      {"rov", "2", true, "false"},   // ROV adapter: untouched
      {"rov", "2", false, "false"},  // untouched
      {"rov", "0", false, "true"},   // adapter without ROV
      {"rtv", "2", false, "true"},
      {"", "2", true, "false"},
      {"rov", "", false, "true"},    // no adapter value: automatic, which picks card 0
  };
  for (const Case& c : cases) {
    ResetFlags();
    // The answer is kept after the first question, so without asking anew the first row would
    // decide the path for all the others.
    REQUIRE_FRESH_HOST_RENDER_TARGETS();
    rex::cvar::SetFlagByName("render_target_path_d3d12", c.path);
    rex::cvar::SetFlagByName("d3d12_adapter", c.adapter.empty() ? "-1" : c.adapter);
    rex::cvar::SetFlagByName("cvn_msaa_compatibility", c.compatibility ? "true" : "false");
    ApplyMsaaCompatibility();
    EXPECT_EQ(rex::cvar::GetFlagByName("native_2x_msaa"), c.msaa) << c.path << " " << c.adapter;
  }
}

TEST_F(ApplySettingsTest, HostRenderTargetAnswerIsKept) {
  REQUIRE_FRESH_HOST_RENDER_TARGETS();
  rex::cvar::SetFlagByName("render_target_path_d3d12", "rov");
  rex::cvar::SetFlagByName("d3d12_adapter", "2");
  EXPECT_FALSE(UsesHostRenderTargets());
  // With this path a fresh answer would be true, as the rtv row of the MSAA table shows, so the
  // false below proves that the first answer is kept.
  rex::cvar::SetFlagByName("render_target_path_d3d12", "rtv");
  EXPECT_FALSE(UsesHostRenderTargets());
}

TEST_F(ApplySettingsTest, DynamicPageStreaming) {
  ApplyDynamicPageStreaming(GameId::Cvn2);
  EXPECT_EQ(rex::cvar::GetFlagByName("gpu_stream_dynamic_pages"), "true");
  EXPECT_EQ(LastText(), "Dynamic page streaming: gpu_stream_dynamic_pages=true");

  // Clears the true left by the first call; without a game the flag then stays false, and the line
  // is still logged.
  ResetFlags();
  ApplyDynamicPageStreaming(std::nullopt);
  EXPECT_EQ(LastText(), "Dynamic page streaming: gpu_stream_dynamic_pages=false");

  // A value given on the command line stays.
  rex::cvar::SetFlagFromCommandLine("gpu_stream_dynamic_pages", "false");
  ApplyDynamicPageStreaming(GameId::Cvn1);
  EXPECT_EQ(rex::cvar::GetFlagByName("gpu_stream_dynamic_pages"), "false");

  capture_.sink().clear();
  {
    // The missing flag must give one warning and nothing else, which is why the sink was cleared
    // just before.
    WithoutFlag missing("gpu_stream_dynamic_pages");
    ApplyDynamicPageStreaming(GameId::Cvn1);
  }
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(LastText(), "Dynamic page streaming: gpu_stream_dynamic_pages is not in this runtime");
  EXPECT_EQ(Records()[0].level, spdlog::level::warn);
}

TEST_F(ApplySettingsTest, UpscalingLine) {
  struct Case {
    std::string upscaler, quality, aspect, scale, present;
    std::string line;
  };
  // Host internal is the guest source times resolution_scale: 640x360 at scale 2 gives 1280x720.
  // Render resolution is the full size for the aspect ratio times the same scale, so 1280x720
  // gives 2560x1440 there. An unknown quality such as ultra counts as Native, and the upscaler
  // name is case-sensitive, so FSR means Off. The present_effect part repeats the flag as it
  // stands, even when it is empty.
  const Case cases[] = {
      {"off", "quality", "16:9", "1", "",
       "Upscaling: Off | Guest source: 1280x720 | Host internal: 1280x720 | FSR input: none | "
       "FSR output: none | Render resolution: 1280x720 | present_effect="},
      {"fsr", "quality", "16:9", "1", "fsr",
       "Upscaling: AMD FSR 1 Quality | Guest source: 848x480 | Host internal: 848x480 | FSR "
       "input: 848x480 | FSR output: presenter output (Presenter line) | Render resolution: "
       "1280x720 | present_effect=fsr"},
      {"fsr", "balanced", "16:9", "1", "fsr",
       "Upscaling: AMD FSR 1 Balanced | Guest source: 752x424 | Host internal: 752x424 | FSR "
       "input: 752x424 | FSR output: presenter output (Presenter line) | Render resolution: "
       "1280x720 | present_effect=fsr"},
      {"fsr", "performance", "16:9", "2", "fsr",
       "Upscaling: AMD FSR 1 Performance | Guest source: 640x360 | Host internal: 1280x720 | "
       "FSR input: 1280x720 | FSR output: presenter output (Presenter line) | Render "
       "resolution: 2560x1440 | present_effect=fsr"},
      {"fsr", "ultra", "21:9", "2", "",
       "Upscaling: AMD FSR 1 Native | Guest source: 1680x720 | Host internal: 3360x1440 | FSR "
       "input: 3360x1440 | FSR output: presenter output (Presenter line) | Render resolution: "
       "3360x1440 | present_effect="},
      {"FSR", "quality", "21:9", "1", "",
       "Upscaling: Off | Guest source: 1680x720 | Host internal: 1680x720 | FSR input: none | "
       "FSR output: none | Render resolution: 1680x720 | present_effect="},
  };
  for (const Case& c : cases) {
    // Flags are not reset between rows, so each row sets all five that the line depends on.
    rex::cvar::SetFlagByName("cvn_upscaler", c.upscaler);
    rex::cvar::SetFlagByName("cvn_upscale_quality", c.quality);
    rex::cvar::SetFlagByName("cvn_aspect_ratio", c.aspect);
    rex::cvar::SetFlagByName("resolution_scale", c.scale);
    rex::cvar::SetFlagByName("present_effect", c.present);
    capture_.sink().clear();
    LogUpscaling();
    EXPECT_EQ(LastText(), c.line);
  }
}

TEST_F(ApplySettingsTest, AspectRatioSetsTheVideoMode) {
  // The width follows from a height of 720: 720 * 21 / 9 = 1680. For 5:4 the sum gives 900, but
  // the expected width is 896. Text that is not a known ratio, such as 16/9, gets the 16:9 size.
  const std::pair<std::string, std::string> cases[] = {
      {"16:9", "1280"}, {"16:10", "1152"}, {"21:9", "1680"}, {"32:9", "2560"},
      {"4:3", "960"},   {"5:4", "896"},    {"16/9", "1280"}};
  for (const auto& [aspect, width] : cases) {
    rex::cvar::SetFlagByName("cvn_aspect_ratio", aspect);
    ApplyAspectRatio();
    EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_width"), width) << aspect;
    EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_height"), "720");
  }
  // The last row set 16/9, so the line names the ratio actually used and not the text of the flag.
  EXPECT_EQ(LastText(), "Aspect ratio: 16:9 (1280x720)");
}

TEST_F(ApplySettingsTest, GameProgramSequence) {
  REQUIRE_FRESH_HOST_RENDER_TARGETS();
  GameSettings settings;
  settings.Load({}, {});
  settings.SetSelectedGame(GameId::Cvn2);
  settings.Set("cvn_aspect_ratio", "32:9");
  settings.Set("cvn_frame_rate", "90");
  // A stray value that the sequence has to replace with the registered default, checked below.
  rex::cvar::SetFlagByName("window_width", "999");
  rex::cvar::SetFlagByName("cvn_msaa_compatibility", "true");
  // Values set for the game have to reach the flags before the steps that use them: 90 frames per
  // second leads to a wait of 5, and 32:9 to a width of 2560.
  ApplySettingsForGame(settings, GameId::Cvn2);
  EXPECT_EQ(rex::cvar::GetFlagByName("async_shader_wait_ms"), "5");
  EXPECT_EQ(rex::cvar::GetFlagByName("native_2x_msaa"), "false");
  EXPECT_EQ(rex::cvar::GetFlagByName("gpu_stream_dynamic_pages"), "true");
  EXPECT_EQ(rex::cvar::GetFlagByName("window_width"),
            rex::cvar::GetFlagInfo("window_width")->default_text);
  EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_width"), "2560");
  std::vector<std::string> order;
  // Twelve characters are enough to tell the lines apart, and the O shows that upscaling is off.
  // The comparison is exact, so an extra line or a changed order of steps fails the test.
  for (const auto& record : Records()) order.push_back(record.text.substr(0, 12));
  EXPECT_EQ(order, (std::vector<std::string>{"Dynamic page", "Upscaling: O", "Aspect ratio"}));
}

}  // namespace
}  // namespace cvn
