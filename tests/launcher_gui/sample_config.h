/*
 * Builds the launcher window's configuration from a settings store, a caller-owned state struct
 * and a header texture. The pages hold callbacks rather than finished widgets: they run when a
 * page is drawn and read or write settings by key, and the tab strip and play check use the store
 * in the same way. Several callbacks keep references to the store and the state, so both must
 * outlive the config and the launcher it is moved into.
 */
#pragma once

// The sample launcher's configuration: a few pages that use every kind of widget (choices,
// toggles, sliders, key capture, status cards, a task's progress, achievement tiles), a tab
// strip and a play check. Shared by the sample program and the frame benchmark.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qlx/keys.h"
#include "qlx/launcher_window.h"
#include "qlx/settings_store.h"
#include "qlx/task.h"

namespace sample {

// Page callbacks capture this by reference, so it must stay in place while the pages exist. The
// store pointer has to be set before the Controls page draws, which dereferences it directly.
struct SampleState {
  qlx::SettingsStore* store = nullptr;
  qlx::Task install_task;
  ImTextureID icon = nullptr;
};

// A key that is missing, or stored as zero or a negative number, yields an empty name.
inline std::string KeyName(const qlx::SettingsStore& store, const char* key) {
  const int code = store.GetInt(key, 0);
  return code > 0 ? qlx::KeyDisplayName(code) : std::string();
}

inline std::vector<qlx::Page> SamplePages(SampleState& state) {
  std::vector<qlx::Page> pages;
  pages.push_back(qlx::Page{
      "Display", "How the game window looks.",
      [](qlx::Ui& ui) {
        ui.Choice("Window mode", "Borderless covers the screen without changing its mode.", "window_mode",
                  "windowed",
                  {{"windowed", "Windowed"}, {"borderless", "Borderless"}, {"fullscreen", "Fullscreen"}}, 3);
        ui.Toggle("VSync", "Wait for the display before showing a frame.", "vsync", true, "Off", "On");
        ui.SliderInt("Frame rate limit", "Frames per second at most.", "fps_limit", 60, 30, 240, "%d fps", 10);
        ui.SliderFloat("Gamma", nullptr, "gamma", 1.0f, 0.5f, 2.5f, "%.2f");
        ui.Choice("Resolution scale", nullptr, "resolution_scale", "1",
                  {{"1", "1x"}, {"2", "2x"}, {"3", "3x"}, {"4", "4x"}, {"5", "5x"}}, 3);
      },
      nullptr, nullptr});
  pages.push_back(qlx::Page{
      "Controls", "Keys for the keyboard player.",
      [&state](qlx::Ui& ui) {
        // A code handed back by KeyRow is stored as decimal text, 44 becoming "44", which KeyName
        // reads back through GetInt at the next draw.
        if (auto key = ui.KeyRow("Jump", "The key that jumps.", KeyName(*state.store, "jump_key"))) {
          state.store->Set("jump_key", std::to_string(*key));
        }
        if (auto key = ui.KeyRow("Attack", nullptr, KeyName(*state.store, "attack_key"))) {
          state.store->Set("attack_key", std::to_string(*key));
        }
        ui.ShowLauncherRow(qlx::BoolSettingKey{"show_launcher", true});
      },
      nullptr, nullptr});
  pages.push_back(qlx::Page{
      "Install", "Game files from your own disc image.",
      [&state](qlx::Ui& ui) {
        ui.StatusCard(qlx::CardState::kAttention, "Game files not verified", "Install them from a disc image.", -1.0f);
        ui.StatusCard(qlx::CardState::kReady, "Disc image found", nullptr, 0.4f);
        // The button is offered only while TaskProgress returns false, which keeps a second Start
        // from being issued while progress is on show.
        if (!ui.TaskProgress(state.install_task)) {
          std::string result;
          state.install_task.Poll(&result);
          if (ui.ButtonRow("Verify", "Checks the installed files.", "Verify files", true)) {
            // Runs 100 steps of 20 ms, about two seconds. Cancel is tested before each step, so it
            // takes effect after at most one more sleep. A cancel that arrives during the last
            // step still returns "Cancelled." although done has reached 100.
            state.install_task.Start("Verifying", [](qlx::Task& task) {
              task.total = 100;
              for (int i = 0; i < 100 && !task.cancel.load(); ++i) {
                task.done = i + 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              return task.cancel.load() ? std::string("Cancelled.") : std::string();
            });
          }
        }
      },
      [] { return true; }, nullptr});
  pages.push_back(qlx::Page{
      "Achievements", "",
      [&state](qlx::Ui& ui) {
        // These totals are written by hand to agree with the tiles below: one of three is
        // unlocked, worth 10, out of 10 + 20 + 30 = 60.
        ui.AchievementSummary(1, 3, 10, 60);
        ui.AchievementGrid({{state.icon, "First Steps", "Finish the first level.", "", 10, true},
                            {state.icon, "Collector", "Find every relic.", "", 20, false},
                            {nullptr, "Secret", "", "Keep playing to find out.", 30, false}},
                           2);
      },
      nullptr, nullptr});
  pages.push_back(qlx::Page{
      "About", "",
      [](qlx::Ui& ui) {
        ui.TextField("Player name", "Shown in the game's menus.", "player_name", "Player");
        ui.Heading("Sample launcher");
        ui.Note("A sample configuration of the toolkit's launcher window.");
        ui.CaptionLink("Project page", "https://example.invalid/corvane");
        ui.ResetSettingsRow();
      },
      nullptr, nullptr});
  return pages;
}

// Textures (header art, icon) may be null.
inline qlx::LauncherConfig MakeSampleConfig(qlx::SettingsStore& store, SampleState& state, ImTextureID art) {
  qlx::LauncherConfig config;
  config.title = "Corvane";
  config.subtitle_segments = {{"PC PORT   \xC2\xB7   ", ""}, {"SAMPLE LAUNCHER", "https://example.invalid/corvane"}};
  config.header_art = art;
  config.settings = &store;
  config.pages = SamplePages(state);
  config.tracked_keys = {"window_mode", "vsync"};
  config.tabs.tabs = {{"Corvane", "C1"}, {"Corvane: Gold Edition", "Gold"}, {"Corvane 2", "C2"}};
  // The chosen tab lives in the store's "game" value: select writes the index as text, selected
  // reads it back, and a store without it gives tab 0.
  config.tabs.selected = [&store] { return store.GetInt("game", 0); };
  config.tabs.select = [&store](int index) { store.Set("game", std::to_string(index)); };
  config.play_check = [&store] {
    // The store is asked at each check, so a change to block_play applies without rebuilding the
    // config.
    if (store.Get("block_play", "") == "yes") return qlx::PlayCheck{false, "The game files are missing.", 2};
    return qlx::PlayCheck{};
  };
  config.save_on_play = true;
  return config;
}

}  // namespace sample
