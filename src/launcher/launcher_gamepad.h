// The bundle launcher's controller navigation and its UI fonts: launcher_gamepad.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include <imgui.h>

#include "rex/imgui_compat.h"

namespace rex::ui {
class ImGuiDrawer;
class ImmediateDrawer;
}  // namespace rex::ui

namespace cvn {

// ---- Controller navigation ----------------------------------------------------------------------

// The gamepads as the navigation sees them; the SDL one is the default.
class GamepadBackend {
 public:
  virtual ~GamepadBackend() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual std::vector<int32_t> Connected() = 0;
  // An opaque handle, null when the pad cannot be opened.
  virtual void* Open(int32_t id) = 0;
  virtual void Close(void* pad) = 0;
  virtual int32_t IdOf(void* pad) = 0;
  virtual bool Button(void* pad, int button) = 0;  // rex::gamepad::Button
  virtual int16_t Axis(void* pad, int axis) = 0;   // rex::gamepad::Axis
  struct Event {
    enum class Type { kAdded, kRemoved, kOther };
    Type type = Type::kOther;
    int32_t id = -1;
  };
  // Controller-device events only; the windows' events stay in their queue.
  virtual bool Poll(Event* event) = 0;
};
std::unique_ptr<GamepadBackend> MakeSdlGamepadBackend();

// Where the navigation's key events go; ImGui's key table by default.
class NavigationEventSink {
 public:
  virtual ~NavigationEventSink() = default;
  virtual void Key(rex::imgui_compat::Key key, bool down) = 0;
  virtual void Analog(rex::imgui_compat::Key key, bool down, float value) = 0;
};

// A stick value in 0..1 beyond the dead zone; `negative` for the left or up direction.
float StickDirectionValue(int16_t axis_value, bool negative);
inline constexpr float kStickDownThreshold = 0.1f;

class GamepadNavigation {
 public:
  // Null arguments take the SDL backend and ImGui's key table.
  explicit GamepadNavigation(std::unique_ptr<GamepadBackend> backend = nullptr,
                             NavigationEventSink* sink = nullptr);
  ~GamepadNavigation();
  GamepadNavigation(const GamepadNavigation&) = delete;
  GamepadNavigation& operator=(const GamepadNavigation&) = delete;

  void Update(ImGuiIO& io);
  void Release();
  void Close();
  // A button or a stick direction was down at the last Update.
  bool AnyInputHeld() const { return input_held_; }

  std::vector<void*> pads;
  bool started = false;

 private:
  void OpenPad(int32_t id);
  void ClosePad(int32_t id);
  bool IsOpen(int32_t id);
  void Report(rex::imgui_compat::Key key, bool down);
  void ReportAnalog(rex::imgui_compat::Key key, bool down, float value);

  std::unique_ptr<GamepadBackend> backend_;
  NavigationEventSink* sink_;
  bool input_held_ = false;
};

// ---- UI fonts -----------------------------------------------------------------------------------

struct UiFonts {
  float scale = 1.0f;
  ImFont* regular = nullptr;
  ImFont* semibold = nullptr;
  ImFont* bold = nullptr;
  float pixel_size = 18.0f;
};
UiFonts& CurrentUiFonts();
// Glyph ranges of the three faces: U+0020-U+00FF and U+2010-U+205E.
const ImWchar* UiFontGlyphRanges();
// The faces from FindUiFontFiles, rasterised at the scale (not above 0: 1); a missing file
// leaves its face null.
void LoadUiFonts(ImFontAtlas* atlas, float scale);
// Rebuilds the faces for a new scale (changes under 0.001 are ignored); true when it did.
bool RebuildUiFonts(rex::ui::ImGuiDrawer* drawer, rex::ui::ImmediateDrawer* immediate, float scale);
// Whether a scale change from `current` to `wanted` rebuilds the fonts.
bool UiScaleChanged(float current, float wanted);

}  // namespace cvn
