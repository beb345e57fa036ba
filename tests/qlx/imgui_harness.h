#pragma once

// A headless ImGui context for widget and launcher tests: the default font, a fixed display,
// no renderer. Input is injected between frames the way a backend would feed it.

#include <functional>

#include <imgui.h>
#include <imgui_internal.h>

#include "rex/imgui_compat.h"

namespace qlx::testing {

class ImGuiHarness {
 public:
  explicit ImGuiHarness(ImVec2 display = ImVec2(1280, 720)) {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    // Keyboard navigation insists on a mapped key table; nothing feeds it here.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    io.Fonts->AddFontDefault();
    BuildAtlas();
    rex::imgui_compat::GetKeyTable().Clear();
  }
  ~ImGuiHarness() {
    rex::imgui_compat::GetKeyTable().Clear();
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  static void BuildAtlas() {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }

  // One frame running `body` between NewFrame and Render, `seconds` after the last.
  void Frame(const std::function<void()>& body, float seconds = 1.0f / 60.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = seconds;
    for (float& input : io.NavInputs) input = 0.0f;  // as a platform backend does
    rex::imgui_compat::NewFrame(io);
    ImGui::NewFrame();
    body();
    ImGui::Render();
  }
  // One frame whose body draws inside a plain full-display window "test".
  void WindowFrame(const std::function<void()>& body) {
    Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
    });
  }

  void MoveMouse(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }
  void SetMouseDown(bool down) { ImGui::GetIO().MouseDown[0] = down; }
  void KeyEvent(int key, bool down) { rex::imgui_compat::AddKeyEvent(static_cast<rex::imgui_compat::Key>(key), down); }

  // Hover, press and release at `pos`, one frame each (ImGui buttons fire on release);
  // `frame` is one full frame of the caller. Returns after the release frame.
  void Click(ImVec2 pos, const std::function<void()>& frame) {
    MoveMouse(pos);
    frame();
    SetMouseDown(true);
    frame();
    SetMouseDown(false);
    frame();
  }
  // A key pressed for one frame and released in the next.
  void Tap(int key, const std::function<void()>& frame) {
    KeyEvent(key, true);
    frame();
    KeyEvent(key, false);
    frame();
  }

 private:
  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
};

inline ImVec2 Centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }

}  // namespace qlx::testing
