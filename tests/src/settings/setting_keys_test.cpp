// Each key's type and default against the flag the registry holds under its name: the program's
// own flags are registered from the keys, the kit's are the kit's, and the launcher shows a key's
// default for a setting no file gives, so the two must not drift apart.
#include "core/setting_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rex/cvar.h"
#include "settings/settings.h"

namespace cvn {
namespace {

struct KeyRow {
  std::string_view name;
  uint32_t kind;
  std::string default_text;
};

KeyRow Row(const qlx::BoolSettingKey& key) { return {key.name, rex::cvar::kKindBool, qlx::DefaultText(key)}; }
KeyRow Row(const qlx::IntSettingKey& key) { return {key.name, rex::cvar::kKindInt32, qlx::DefaultText(key)}; }
KeyRow Row(const qlx::TextSettingKey& key) { return {key.name, rex::cvar::kKindText, qlx::DefaultText(key)}; }

std::vector<KeyRow> AllKeys() {
  using namespace keys;
  return {Row(kLauncher),          Row(kGame),
          Row(kGamesRoot),         Row(kSkipLauncher),
          Row(kLauncherHandoff),   Row(kSkipIntro),
          Row(kFrameRate),         Row(kShowFps),
          Row(kShowRenderResolution), Row(kShowFrameCounter),
          Row(kMsaaCompatibility), Row(kHdText),
          Row(kAspectRatio),       Row(kUpscaler),
          Row(kUpscaleQuality),    Row(kGraphicsAdapter),
          Row(kPlayer1Name),       Row(kPlayer2Name),
          Row(kPlayer3Name),       Row(kPlayer4Name),
          Row(kLauncherX),         Row(kLauncherY),
          Row(kLauncherWidth),     Row(kLauncherHeight),
          Row(kLauncherMaximized), Row(kLauncherFullscreen),
          Row(kDetailedLogging),   Row(kLogFile),
          Row(kFullscreen),        Row(kMonitor),
          Row(kWindowWidth),       Row(kWindowHeight),
          Row(kAllowTearing),      Row(kResolutionScale),
          Row(kSwapPostEffect),    Row(kAnisotropicOverride),
          Row(kD3d12Adapter),      Row(kNative2xMsaa),
          Row(kVideoModeWidth),    Row(kVideoModeHeight),
          Row(kMnkMode),           Row(kPresentEffect),
          Row(kRenderTargetPath),  Row(kStreamDynamicPages),
          Row(kAsyncShaderWaitMs)};
}

TEST(SettingKeys, EachKeyHasTheTypeAndDefaultOfTheFlagItNames) {
  std::set<std::string_view> names;
  for (const KeyRow& key : AllKeys()) {
    EXPECT_TRUE(names.insert(key.name).second) << key.name << " is defined twice";
    const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(key.name);
    ASSERT_NE(entry, nullptr) << key.name;
    EXPECT_EQ(entry->kind, key.kind) << key.name;
    EXPECT_EQ(entry->default_text, key.default_text) << key.name;
  }
}

TEST(SettingKeys, EveryManagedSettingIsADefinedKey) {
  std::set<std::string_view> names;
  for (const KeyRow& key : AllKeys()) names.insert(key.name);
  for (std::string_view name : kSettingsFlagNames) EXPECT_EQ(names.count(name), 1u) << name;
  for (std::string_view name : PerGameSettingKeys) EXPECT_EQ(names.count(name), 1u) << name;
  for (const std::string& name : WindowRestartKeys) EXPECT_EQ(names.count(name), 1u) << name;
  // Key bindings and player names are defined once in their own tables.
  for (const std::string& name : PlayerSettingKeys) {
    if (name.rfind("keybind_", 0) == 0 || name.rfind("cvn_player_", 0) == 0) continue;
    EXPECT_EQ(names.count(name), 1u) << name;
  }
}

}  // namespace
}  // namespace cvn
