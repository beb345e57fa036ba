// The launcher's settings pages (Display, Graphics, Gameplay, Controls) and the text and key
// rules behind their rows. Every row reads the dialog's settings store each frame and writes a
// change at once; nothing here acts on a running game.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/game_table.h"
#include "platform/platform.h"
#include "qlx/widgets.h"
#include "settings/gpu_adapters.h"

namespace qlx {
class SettingsStore;
}  // namespace qlx

namespace cvn {

// ---- Display page (pure) ------------------------------------------------------------------------

// The aspect-ratio row the store's "cvn_aspect_ratio" names (the default's when unset).
uint32_t StoredAspectRatio(const qlx::SettingsStore& store);

// "1280 × 720" (U+00D7 between blanks).
std::string FormatWindowSize(int32_t width, int32_t height);
// "Default" for a size of 0 or less; off scale 1.0 with "   (W × H on screen)" appended.
std::string WindowSizeLabel(float scale, int32_t width, int32_t height);
// "Default", "Display n (not connected)" or "Display n[ (primary)]   W × H".
std::string MonitorLabel(int32_t number, const std::vector<MonitorInfo>& monitors);

struct WindowSizeEntry {
  int32_t width = 0;
  int32_t height = 0;
  bool selected = false;
  bool operator==(const WindowSizeEntry&) const = default;
};
// The window sizes of aspect row `aspect` offered for the current size on the reference display
// (none: every size of the aspect ratio).
std::vector<WindowSizeEntry> WindowSizeEntries(int32_t width, int32_t height, uint32_t aspect,
                                               const MonitorInfo* reference);

// ---- Graphics page (pure) -----------------------------------------------------------------------

// A whole decimal number: an optional "-" and digits only, within the signed 32-bit range.
std::optional<int32_t> ParseWholeNumber(std::string_view text);
// The listed adapter a stored choice names, else the first listed one; -1 with no adapter.
int32_t ResolveAdapterChoice(std::string_view stored, const std::vector<GraphicsAdapter>& adapters);
// One option per adapter; a name shared with another listed adapter gets " (index)".
std::vector<qlx::ChoiceOption> AdapterOptions(const std::vector<GraphicsAdapter>& adapters);
// "Original — 1280x720", "2x — 2560x1440 — Recommended for 1440p" (16:9 only), ...
std::string RenderResolutionLabel(int32_t scale, uint32_t aspect);
// The four upscaling quality labels for the aspect ratio at the stored render scale.
std::vector<std::string> UpscaleQualityLabels(uint32_t aspect, int32_t resolution_scale);

// Whether the Multisampling row is shown; the answer needs a device on the adapter, so it is
// kept for the adapter text it was computed for.
struct MultisamplingCache {
  bool computed = false;
  std::string adapter_text;
  bool show = true;
};
bool ShowMultisampling(MultisamplingCache& cache, std::string_view adapter_text,
                       const std::vector<GraphicsAdapter>& adapters, const std::function<bool(int32_t)>& supports_rov,
                       const std::function<std::string()>& render_target_path);

// ---- Gameplay page (pure) -----------------------------------------------------------------------

// The message of a name check result; empty for a valid name.
const char* PlayerNameMessage(PlayerNameCheck result);

// What a name field's edit filter needs: the value at the start of the frame and the result of
// the last edit it checked.
struct PlayerNameEdit {
  std::string value;
  PlayerNameCheck result = PlayerNameCheck::kValid;
  bool checked = false;
};
// The name field's edit callback: an edit that breaks the name rule is replaced by the value
// the field had at the start of the frame.
int PlayerNameEditFilter(ImGuiInputTextCallbackData* data);

// ---- Controls page (pure) -----------------------------------------------------------------------

// The binding name of a keyboard key; none for the modifier keys and the few keys without one.
std::optional<std::string_view> BindingKeyName(int32_t key);
// A binding name back to its key; none for a text that names no key.
std::optional<int32_t> BindingKeyFromName(std::string_view name);
// Escape, F2, F3, F4, F7, F10, F11, F12 and the grave accent stay with the game's own functions.
bool IsReservedBindingKey(int32_t key);
// One combination ("Shift+Up"): blanks at its ends ignored, modifiers Alt, Ctrl, Shift, Control.
bool IsValidKeyCombination(std::string_view combination);
// The stored text when every combination in it is valid, else the defaults.
std::string EffectiveBinding(std::string_view stored, std::string_view defaults);
// The combinations joined with " or ".
std::string ShownBinding(std::string_view binding);
// "Shift+" "Ctrl+" "Alt+" (those held) and the key name.
std::string CapturedBinding(std::string_view key_name, bool shift, bool ctrl, bool alt);

// The name rows' help: the game keeps 15 bytes of UTF-8, so a letter with an accent takes two.
inline constexpr const char* kPlayerNameHelp =
    "Up to 15 characters, fewer with accented letters or symbols (15-byte limit).";
inline constexpr const char* kKeyUnusableToast = "That key cannot be used.";
inline constexpr const char* kKeyboardResetToast = "Keyboard controls reset to defaults.";

// ---- The pages ----------------------------------------------------------------------------------

class SettingsPages {
 public:
  struct Sources {
    std::function<const GameDefinition&()> game;  // the game selected in the launcher
    std::vector<MonitorInfo> monitors;              // primary first, as when the dialog opened
    std::vector<GraphicsAdapter> adapters;
    std::function<void()> fit_window_size;            // after an aspect ratio change
    std::function<bool(int32_t)> supports_rov;        // empty: the process's adapter backend
    std::function<std::string()> render_target_path;  // empty: the kit's flag
  };
  explicit SettingsPages(Sources sources);

  void DrawDisplay(qlx::Ui& ui);
  void DrawGraphics(qlx::Ui& ui);
  void DrawGameplay(qlx::Ui& ui);
  void DrawControls(qlx::Ui& ui);
  // The page's draw function; empty for the pages drawn elsewhere.
  std::function<void(qlx::Ui&)> DrawFunction(int32_t page);

  const Sources& sources() const { return sources_; }
  MultisamplingCache multisampling;
  // The result of the last edit checked in the name field of `key` (an undone edit's message
  // outlives its frame) while the stored name is still the one it was checked against; valid else.
  PlayerNameCheck RememberedNameCheck(std::string_view key, std::string_view stored) const;

 private:
  void DrawWindowSizeRow(qlx::Ui& ui);
  void DrawMonitorRow(qlx::Ui& ui);
  void DrawVsyncRow(qlx::Ui& ui);
  void DrawAdapterRow(qlx::Ui& ui);
  void DrawUpscalingRows(qlx::Ui& ui);
  void DrawPlayerNameRow(qlx::Ui& ui, std::string_view key, const char* label, const char* hint);
  void DrawKeyRows(qlx::Ui& ui);

  Sources sources_;
  struct NameCheck {
    std::string value;  // the stored name when the edit was checked
    PlayerNameCheck result = PlayerNameCheck::kValid;
  };
  // Per settings key; a name changed from outside (a reset) no longer matches and is not shown.
  std::map<std::string, NameCheck, std::less<>> name_checks_;
};

}  // namespace cvn
