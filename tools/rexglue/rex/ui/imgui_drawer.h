#pragma once

// Dear ImGui on a window: owns the ImGui context with the SDL2 and OpenGL 3 backends, builds the
// font atlas through the application's callback, and draws its dialogs every UI frame.

#include <functional>
#include <memory>
#include <vector>

#include <imgui.h>

#include "rex/ui/window_listener.h"

union SDL_Event;

namespace rex::ui {

class ImGuiDrawer;
class ImmediateDrawer;
class Window;

// A piece of UI drawn every frame. Constructing one attaches it to the drawer, which from then on
// owns it: after Close() the drawer calls OnClose and deletes it at the end of the frame, and it
// deletes the dialogs still attached when it goes. Deleting a dialog directly detaches it.
class ImGuiDialog {
 public:
  explicit ImGuiDialog(ImGuiDrawer* imgui_drawer);
  virtual ~ImGuiDialog();
  ImGuiDialog(const ImGuiDialog&) = delete;
  ImGuiDialog& operator=(const ImGuiDialog&) = delete;

  // Before the first OnDraw.
  virtual void OnShow() {}
  // Once, after Close(), before the dialog is deleted.
  virtual void OnClose() {}
  virtual void OnDraw(ImGuiIO& /*io*/) {}

  void Close();
  bool is_closing() const { return closing_; }
  ImGuiIO& GetIO();
  ImGuiDrawer* imgui_drawer() const { return imgui_drawer_; }

 private:
  friend class ImGuiDrawer;
  ImGuiDrawer* imgui_drawer_;
  bool shown_ = false;
  bool closing_ = false;
};

// Frames in a row that must come out the same before a window drawn on demand rests.
inline constexpr int kSettleFrames = 2;
// The settling frames still owed after a frame that did (`changed`) or did not come out different
// from the one before it, `left` having been owed before it.
int SettleFramesLeft(int left, bool changed);

class ImGuiDrawer : public WindowListener {
 public:
  // `window` may be null (no backends then: tests drive frames without a display).
  explicit ImGuiDrawer(Window* window);
  ~ImGuiDrawer() override;
  ImGuiDrawer(const ImGuiDrawer&) = delete;
  ImGuiDrawer& operator=(const ImGuiDrawer&) = delete;

  ImGuiIO& GetIO();
  ImGuiContext* context() const { return context_; }
  Window* window() const { return window_; }

  // Called with the atlas the first time the fonts are built; the drawer adds ImGui's default
  // font when the callback added none.
  void SetFontAtlasCallback(std::function<void(ImFontAtlas*)> callback) { font_atlas_callback_ = std::move(callback); }
  // Called with the new UI scale (DPI over the medium DPI) when the window's DPI changes.
  void SetScaleChangedCallback(std::function<void(float)> callback) { scale_changed_callback_ = std::move(callback); }
  // Null drops the font texture; a drawer (again) rebuilds and uploads it before the next frame.
  void SetImmediateDrawer(ImmediateDrawer* immediate_drawer);
  ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }

  // Builds the font atlas now (the first build calls the atlas callback); otherwise the first
  // frame does.
  void BuildFonts();

  void AddDialog(ImGuiDialog* dialog);
  void RemoveDialog(ImGuiDialog* dialog);
  // At least one dialog is attached and not closing.
  bool ShowsAnyDialog() const;
  size_t dialog_count() const { return dialogs_.size(); }

  // Feeds a window event to ImGui and the key table; true when ImGui wants the input.
  bool ProcessEvent(const SDL_Event& event);
  // One UI frame: new frame, every dialog's OnDraw, render. With no window the frame is built
  // but not rendered.
  void Draw();
  // Draw in two halves, for windows that present only frames that changed: PrepareFrame builds
  // the frame (false when called from inside a frame), PreparedFrameDigest names what it would
  // draw (equal digests, equal pictures), FinishFrame renders it when `render` and ends it.
  bool PrepareFrame();
  uint64_t PreparedFrameDigest() const { return prepared_digest_; }
  void FinishFrame(bool render);
  uint64_t frame_count() const { return frame_count_; }
  // After input, or after a frame that came out different from the one before it, more frames
  // are owed before the window may rest: ImGui shows a move of the focus, a hover or a release
  // a frame or two after the input behind it. True until kSettleFrames frames in a row came out
  // the same with no input among them, and while a key is held or a key event waits for a frame.
  bool Settling() const { return settle_frames_ > 0; }

  void OnDpiChanged(UIEvent& e) override;

 private:
  uint64_t ComputeFrameDigest();
  void EnsureFonts();
  void BeginFrame();
  void DrawDialogs();
  void DeleteClosedDialogs();
  bool HasDialog(const ImGuiDialog* dialog) const;

  Window* window_;
  ImGuiContext* context_ = nullptr;
  bool backends_ready_ = false;
  bool fonts_configured_ = false;
  bool font_texture_dirty_ = false;
  bool in_frame_ = false;
  ImmediateDrawer* immediate_drawer_ = nullptr;
  std::function<void(ImFontAtlas*)> font_atlas_callback_;
  std::function<void(float)> scale_changed_callback_;
  std::vector<ImGuiDialog*> dialogs_;
  uint64_t frame_count_ = 0;
  uint64_t font_generation_ = 0;
  uint64_t unique_digest_ = 0;
  uint64_t prepared_digest_ = 0;
  uint64_t last_digest_ = 0;
  int settle_frames_ = kSettleFrames;
  float last_scale_ = 1.0f;
};

}  // namespace rex::ui
