// What the launcher's bottom bar says a press does now: Enter or the controller's buttons, on
// the focused control, in a key capture or in an open question, in the words of the device the
// last press came from. The wording is HintFor's (launcher_layout.cpp).
#include <imgui_internal.h>

#include "qlx/draw_helpers.h"
#include "qlx/launcher_window.h"
#include "rex/imgui_compat.h"

namespace qlx {

namespace {

namespace compat = rex::imgui_compat;
using draw::AnyPopupOpen;
using draw::NavCursorVisible;

}  // namespace

void Ui::NoteAnswer(const std::string& label) {
  const ImGuiID item = ImGui::GetItemID();
  for (auto& [id, text] : answers_) {
    if (id == item) {
      text = label;
      return;
    }
  }
  answers_.emplace_back(item, label);
}

const std::string* Ui::AnswerOf(ImGuiID item) const {
  for (const auto& [id, text] : answers_) {
    if (item != 0 && id == item) return &text;
  }
  return nullptr;
}

void Ui::ForgetAnswers() {
  answers_.clear();
  back_answer_.clear();
}

// The bottom-bar buttons' ids are those of the last frame: the hint is drawn before them.
EnterTarget Launcher::EnterTargetNow() const {
  if (ui_.IsCapturingKey()) return EnterTarget::kCapture;
  if (QuestionOpen()) return EnterTarget::kAnswer;
  if (!NavCursorVisible()) return EnterTarget::kPlay;
  const ImGuiID focused = ImGui::GetCurrentContext()->NavId;
  if (focused == quit_button_) return EnterTarget::kQuit;
  if (focused == save_button_) return EnterTarget::kSave;
  if (focused == play_button_) return EnterTarget::kPlay;
  return EnterTarget::kOther;
}

// Whether a question is open: one that noted its choices.
bool Launcher::QuestionOpen() const {
  if (!AnyPopupOpen()) return false;
  return FocusedAnswer() != nullptr || !ui_.BackAnswer().empty();
}

// Enter answers only with the ring showing: a question opened by the pointer takes no Enter.
const std::string* Launcher::FocusedAnswer() const {
  if (!AnyPopupOpen()) return nullptr;
  if (!NavCursorVisible()) return nullptr;
  return ui_.AnswerOf(ImGui::GetCurrentContext()->NavId);
}

HintContext Launcher::HintNow() const {
  HintContext context;
  context.target = EnterTargetNow();
  context.input = hint_input_;
  context.enter_name = config.enter_key_name;
  if (context.target == EnterTarget::kAnswer) {
    const std::string* answer = FocusedAnswer();
    context.answer = answer != nullptr ? *answer : std::string();
    context.back = ui_.BackAnswer();
  }
  return context;
}

// Whose words the hint speaks: those of the device the last press came from. The pointer counts
// as the keyboard's: without the ring, Enter plays.
void Launcher::NoteInputDevice() {
  bool controller = false;
  bool keyboard = false;
  for (int key = compat::Key_NamedKey_BEGIN; key < compat::Key_NamedKey_END; ++key) {
    if (!compat::IsKeyPressed(static_cast<compat::Key>(key), false)) continue;
    (key >= compat::Key_GamepadStart ? controller : keyboard) = true;
  }
  const ImGuiIO& io = ImGui::GetIO();
  for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button) keyboard = keyboard || ImGui::IsMouseClicked(button);
  keyboard = keyboard || io.MouseWheel != 0.0f || io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
  hint_input_ = NextHintInput(hint_input_, controller, keyboard);
}

}  // namespace qlx
