// Key capture: a button that takes the next key pressed as a binding.
#include "qlx/widgets.h"

#include <optional>
#include <string>

#include <imgui_internal.h>

#include "qlx/draw_helpers.h"
#include "qlx/keys.h"

namespace qlx {
using draw::BackOutPressed;
using draw::KeyPressed;

namespace {

// Puts the keyboard and controller focus on the last item, with its ring showing.
void FocusLastItem() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

std::optional<ImGuiKey> FirstCapturableKeyPressed() {
  for (ImGuiKey key = kFirstCapturableKey; key <= kLastCapturableKey; ++key) {
    if (key != kKeyEscape && KeyPressed(key)) return key;
  }
  return std::nullopt;
}

}  // namespace

KeyCaptureStep DecideKeyCapture(const KeyCaptureInput& input) {
  // The press that started the capture must not be taken as the key.
  if (input.frame <= input.capture_frame) return KeyCaptureStep::kWait;
  if (input.escape_pressed) return KeyCaptureStep::kCancel;
  if (input.first_pressed && *input.first_pressed != kKeyEscape && *input.first_pressed >= kFirstCapturableKey &&
      *input.first_pressed <= kLastCapturableKey) {
    return KeyCaptureStep::kTake;
  }
  return KeyCaptureStep::kWait;
}

std::optional<ImGuiKey> Ui::KeyRow(const char* label, const char* help, const std::string& key_name) {
  BeginRow(label, help);
  return CaptureKeyButton(label, key_name, -FLT_MIN);
}

// ---- Key capture ----------------------------------------------------------------------------

std::optional<ImGuiKey> Ui::KeyButton(const char* id, const std::string& key_name, float width) {
  EndRows();
  return CaptureKeyButton(id, key_name, width);
}

std::optional<ImGuiKey> Ui::CaptureKeyButton(const char* id, const std::string& key_name, float width) {
  ImGui::PushID(id);
  std::optional<ImGuiKey> result;
  // One id for both looks of the button, so the focus stays on it through a capture.
  constexpr const char* kButtonId = "###capture";
  if (capture_id != id) {
    const std::string label = (key_name.empty() ? std::string("(none)") : key_name) + kButtonId;
    if (ImGui::Button(label.c_str(), ImVec2(width, 0.0f))) {
      capture_id = id;
      capture_frame = ImGui::GetFrameCount();
    }
    RefocusWhenAsked();
  } else if (AccentButton((std::string("Press a key...  (Esc cancels)") + kButtonId).c_str(), ImVec2(width, 0.0f))) {
    capture_id.clear();
  } else {
    KeyCaptureInput input;
    input.frame = ImGui::GetFrameCount();
    input.capture_frame = capture_frame;
    if (input.frame > input.capture_frame) {
      input.escape_pressed = BackOutPressed();
      if (!input.escape_pressed) input.first_pressed = FirstCapturableKeyPressed();
    }
    const KeyCaptureStep step = DecideKeyCapture(input);
    if (step == KeyCaptureStep::kTake) result = input.first_pressed;
    if (step != KeyCaptureStep::kWait) {
      capture_id.clear();
      ConsumeKeyPress();
      // The next Enter or A presses this button again, as on any focused control.
      refocus_id_ = ImGui::GetID(kButtonId);
    }
  }
  ImGui::PopID();
  return result;
}

void Ui::RefocusWhenAsked() {
  if (refocus_id_ == 0 || ImGui::GetItemID() != refocus_id_) return;
  // Navigation comes back after the frame that ended the capture, and takes a key still held
  // (Space taken as the new key) as a fresh press of the focused item when the ring shows: the
  // ring comes back in the frame after navigation has read its keys.
  if ((ImGui::GetIO().ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad)) == 0) {
    return;
  }
  refocus_id_ = 0;
  FocusLastItem();
}

bool Ui::KeyPressConsumedThisFrame() const { return key_consumed_frame == ImGui::GetFrameCount(); }
void Ui::ConsumeKeyPress() { key_consumed_frame = ImGui::GetFrameCount(); }

}  // namespace qlx
