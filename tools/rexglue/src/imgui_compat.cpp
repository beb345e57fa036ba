/*
 * Adds a key table with analog values, text links and sized fonts on top of ImGui's KeyMap,
 * KeysDown and NavInputs arrays. Key events queue up in one shared KeyTable; NewFrame applies them
 * and copies the result into ImGuiIO, so it runs after DeltaTime is set and before ImGui's own new
 * frame reads the input. Colour and font pushes keep stacks of what they replaced, so they must be
 * undone by the pops here. The shared state has no lock, so its use belongs on one thread.
 */
#include "rex/imgui_compat.h"

#include <SDL2/SDL_keycode.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace rex::imgui_compat {

// ---- KeyTable ---------------------------------------------------------------------------------

void KeyTable::AddKeyEvent(Key key, bool down) { AddKeyAnalogEvent(key, down, down ? 1.0f : 0.0f); }

void KeyTable::AddKeyAnalogEvent(Key key, bool down, float value) {
  // NewFrame and Busy index states_ from queued keys without a check of their own, so a key that
  // fails here must not get into the queue.
  if (!Valid(key)) return;
  // Nobody may be starting frames (no window): keep the newest events only.
  constexpr size_t kMaxQueued = 1024;
  if (queue_.size() >= kMaxQueued) queue_.erase(queue_.begin());
  queue_.push_back(Event{key, down, value});
}

void KeyTable::NewFrame(float delta_time) {
  delta_time_ = delta_time;
  // Keys age before the queue is applied, so a key pressed in this frame ends up with a duration
  // of exactly 0.
  for (State& state : states_) {
    // IsPressed needs the previous duration to tell which repeat points this frame crossed.
    state.prev_duration = state.duration;
    state.released = false;
    if (state.down) state.duration = state.duration < 0.0f ? 0.0f : state.duration + delta_time;
  }
  // One down/up change per key and frame; whatever follows a second change waits a frame.
  bool changed[kNamedKeyCount] = {};
  int applied = 0;
  for (; applied < static_cast<int>(queue_.size()); ++applied) {
    const Event& event = queue_[applied];
    State& state = states_[event.key - Key_NamedKey_BEGIN];
    const bool is_change = state.down != event.down;
    // The break holds back later events of other keys too, which keeps their order. If one key's
    // down and up arrive together, the down applies now and the up next frame, so a quick tap is
    // still seen.
    if (is_change && changed[event.key - Key_NamedKey_BEGIN]) break;
    if (is_change) {
      changed[event.key - Key_NamedKey_BEGIN] = true;
      state.down = event.down;
      if (event.down) {
        state.duration = 0.0f;
        state.prev_duration = -1.0f;
      } else {
        // Lasts for one frame; the ageing loop clears it at the next.
        state.released = true;
        state.duration = -1.0f;
      }
    }
    // Taken even without a down/up change, so a held trigger can keep moving; the last value
    // applied in the frame wins.
    state.analog = event.analog;
  }
  queue_.erase(queue_.begin(), queue_.begin() + applied);
}

void KeyTable::Clear() {
  // Held keys go up without a released frame, so IsReleased does not report them.
  for (State& state : states_) state = State{};
  queue_.clear();
}

bool KeyTable::IsDown(Key key) const {
  const State* state = Find(key);
  return state != nullptr && state->down;
}

bool KeyTable::IsPressed(Key key, bool repeat, float repeat_delay, float repeat_rate) const {
  const State* state = Find(key);
  if (state == nullptr || !state->down) return false;
  const float t = state->duration;
  // Exact zero works as the mark of a new press because NewFrame stores it rather than computing
  // it.
  if (t == 0.0f) return true;
  if (!repeat || repeat_rate <= 0.0f || t <= repeat_delay) return false;
  // Repeats fall at delay + k * rate; one is due when this frame crossed such a point.
  const float t0 = state->prev_duration;
  // The -1 makes reaching the delay itself count as a repeat. With delay 0.25 and rate 0.05, going
  // from 0.24 to 0.26 moves from -1 to 0 and fires; 0.26 to 0.28 stays at 0; 0.28 to 0.31 reaches
  // 1 and fires again.
  const int before = t0 < repeat_delay ? -1 : static_cast<int>(std::floor((t0 - repeat_delay) / repeat_rate));
  const int now = static_cast<int>(std::floor((t - repeat_delay) / repeat_rate));
  // A long frame that crosses several points still reports one press.
  return now > before;
}

bool KeyTable::IsReleased(Key key) const {
  const State* state = Find(key);
  return state != nullptr && state->released;
}

float KeyTable::AnalogValue(Key key) const {
  const State* state = Find(key);
  return state == nullptr ? 0.0f : state->analog;
}

float KeyTable::DownDuration(Key key) const {
  const State* state = Find(key);
  // Keys that are up and keys that are not in the table both give -1.
  return state == nullptr ? -1.0f : state->duration;
}

bool KeyTable::Busy() const {
  // A controller feed reports every button each frame: only events that change a key count.
  const bool changes = std::any_of(queue_.begin(), queue_.end(), [this](const Event& event) {
    const State& state = states_[event.key - Key_NamedKey_BEGIN];
    return state.down != event.down || state.analog != event.analog;
  });
  // A held key counts as busy even with an empty queue, because its duration and repeats advance
  // with each frame.
  return changes || std::any_of(std::begin(states_), std::end(states_), [](const State& state) { return state.down; });
}

KeyTable& GetKeyTable() {
  static KeyTable table;
  return table;
}

// ---- Free functions ---------------------------------------------------------------------------

void AddKeyEvent(Key key, bool down) { GetKeyTable().AddKeyEvent(key, down); }
void AddKeyAnalogEvent(Key key, bool down, float value) { GetKeyTable().AddKeyAnalogEvent(key, down, value); }
bool IsKeyDown(Key key) { return GetKeyTable().IsDown(key); }

bool IsKeyPressed(Key key, bool repeat) {
  float delay = 0.25f;
  float rate = 0.05f;
  // GetIO needs a context, so without one the fixed delay and rate above apply.
  if (ImGui::GetCurrentContext() != nullptr) {
    delay = ImGui::GetIO().KeyRepeatDelay;
    rate = ImGui::GetIO().KeyRepeatRate;
  }
  return GetKeyTable().IsPressed(key, repeat, delay, rate);
}

bool IsKeyReleased(Key key) { return GetKeyTable().IsReleased(key); }

Key KeyFromSdlKeycode(int32_t code) {
  // The range mappings rely on both enums running in the same order without gaps: SDLK_c becomes
  // Key_A + 2.
  if (code >= SDLK_a && code <= SDLK_z) return static_cast<Key>(Key_A + (code - SDLK_a));
  if (code >= SDLK_0 && code <= SDLK_9) return static_cast<Key>(Key_0 + (code - SDLK_0));
  if (code >= SDLK_F1 && code <= SDLK_F12) return static_cast<Key>(Key_F1 + (code - SDLK_F1));
  // SDL numbers F13 to F24 in a block apart from F1 to F12, so they need their own range.
  if (code >= SDLK_F13 && code <= SDLK_F24) return static_cast<Key>(Key_F13 + (code - SDLK_F13));
  // SDL places keypad 0 after keypad 9, so it is handled in the switch instead.
  if (code >= SDLK_KP_1 && code <= SDLK_KP_9) return static_cast<Key>(Key_Keypad1 + (code - SDLK_KP_1));
  switch (code) {
    case SDLK_TAB: return Key_Tab;
    case SDLK_LEFT: return Key_LeftArrow;
    case SDLK_RIGHT: return Key_RightArrow;
    case SDLK_UP: return Key_UpArrow;
    case SDLK_DOWN: return Key_DownArrow;
    case SDLK_PAGEUP: return Key_PageUp;
    case SDLK_PAGEDOWN: return Key_PageDown;
    case SDLK_HOME: return Key_Home;
    case SDLK_END: return Key_End;
    case SDLK_INSERT: return Key_Insert;
    case SDLK_DELETE: return Key_Delete;
    case SDLK_BACKSPACE: return Key_Backspace;
    case SDLK_SPACE: return Key_Space;
    case SDLK_RETURN: return Key_Enter;
    case SDLK_ESCAPE: return Key_Escape;
    case SDLK_LCTRL: return Key_LeftCtrl;
    case SDLK_LSHIFT: return Key_LeftShift;
    case SDLK_LALT: return Key_LeftAlt;
    case SDLK_LGUI: return Key_LeftSuper;
    case SDLK_RCTRL: return Key_RightCtrl;
    case SDLK_RSHIFT: return Key_RightShift;
    case SDLK_RALT: return Key_RightAlt;
    case SDLK_RGUI: return Key_RightSuper;
    case SDLK_APPLICATION: return Key_Menu;
    case SDLK_QUOTE: return Key_Apostrophe;
    case SDLK_COMMA: return Key_Comma;
    case SDLK_MINUS: return Key_Minus;
    case SDLK_PERIOD: return Key_Period;
    case SDLK_SLASH: return Key_Slash;
    case SDLK_SEMICOLON: return Key_Semicolon;
    case SDLK_EQUALS: return Key_Equal;
    case SDLK_LEFTBRACKET: return Key_LeftBracket;
    case SDLK_BACKSLASH: return Key_Backslash;
    case SDLK_RIGHTBRACKET: return Key_RightBracket;
    case SDLK_BACKQUOTE: return Key_GraveAccent;
    case SDLK_CAPSLOCK: return Key_CapsLock;
    case SDLK_SCROLLLOCK: return Key_ScrollLock;
    case SDLK_NUMLOCKCLEAR: return Key_NumLock;
    case SDLK_PRINTSCREEN: return Key_PrintScreen;
    case SDLK_PAUSE: return Key_Pause;
    case SDLK_KP_0: return Key_Keypad0;
    case SDLK_KP_PERIOD: return Key_KeypadDecimal;
    case SDLK_KP_DIVIDE: return Key_KeypadDivide;
    case SDLK_KP_MULTIPLY: return Key_KeypadMultiply;
    case SDLK_KP_MINUS: return Key_KeypadSubtract;
    case SDLK_KP_PLUS: return Key_KeypadAdd;
    case SDLK_KP_ENTER: return Key_KeypadEnter;
    case SDLK_KP_EQUALS: return Key_KeypadEqual;
    case SDLK_AC_BACK: return Key_AppBack;
    case SDLK_AC_FORWARD: return Key_AppForward;
    // Callers may pass the result on unchecked, as a key the table does not know is ignored.
    default: return Key_None;
  }
}

void WriteGamepadNavInputs(const KeyTable& table, ImGuiIO& io) {
  if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) == 0) return;
  // L1 and R1 appear twice because each drives two inputs: moving the focus, and slowing or
  // speeding up value changes.
  static const std::pair<Key, ImGuiNavInput> kMap[] = {
      {Key_GamepadFaceDown, ImGuiNavInput_Activate},
      {Key_GamepadFaceRight, ImGuiNavInput_Cancel},
      {Key_GamepadFaceUp, ImGuiNavInput_Input},
      {Key_GamepadFaceLeft, ImGuiNavInput_Menu},
      {Key_GamepadDpadLeft, ImGuiNavInput_DpadLeft},
      {Key_GamepadDpadRight, ImGuiNavInput_DpadRight},
      {Key_GamepadDpadUp, ImGuiNavInput_DpadUp},
      {Key_GamepadDpadDown, ImGuiNavInput_DpadDown},
      {Key_GamepadLStickLeft, ImGuiNavInput_LStickLeft},
      {Key_GamepadLStickRight, ImGuiNavInput_LStickRight},
      {Key_GamepadLStickUp, ImGuiNavInput_LStickUp},
      {Key_GamepadLStickDown, ImGuiNavInput_LStickDown},
      {Key_GamepadL1, ImGuiNavInput_FocusPrev},
      {Key_GamepadR1, ImGuiNavInput_FocusNext},
      {Key_GamepadL1, ImGuiNavInput_TweakSlow},
      {Key_GamepadR1, ImGuiNavInput_TweakFast},
  };
  for (const auto& [key, nav] : kMap) {
    // Analog travel counts only once the key is down, so a slightly moved stick that is not yet
    // reported as down gives 0. Negative values are cut to 0.
    const float value = table.IsDown(key) ? std::max(table.AnalogValue(key), 0.0f) : 0.0f;
    // The platform backend may have filled the input from a controller it opened itself.
    io.NavInputs[nav] = std::max(io.NavInputs[nav], value);
  }
}

void WriteKeyboardActivate(const KeyTable& table, ImGuiIO& io) {
  // While a text field takes input, Enter belongs to the field and must not also activate the
  // focused item.
  if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) == 0 || io.WantTextInput) return;
  if (table.IsDown(Key_Enter) || table.IsDown(Key_KeypadEnter)) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
}

// Writes on the frame of a press or release and leaves KeysDown alone in between, so entries set
// there by a platform backend are not overwritten every frame.
void WriteKeyTransitions(const KeyTable& table, ImGuiIO& io) {
  static const std::pair<ImGuiKey, Key> kLegacyKeys[] = {
      {ImGuiKey_Tab, Key_Tab},           {ImGuiKey_LeftArrow, Key_LeftArrow}, {ImGuiKey_RightArrow, Key_RightArrow},
      {ImGuiKey_UpArrow, Key_UpArrow},   {ImGuiKey_DownArrow, Key_DownArrow}, {ImGuiKey_PageUp, Key_PageUp},
      {ImGuiKey_PageDown, Key_PageDown}, {ImGuiKey_Home, Key_Home},           {ImGuiKey_End, Key_End},
      {ImGuiKey_Insert, Key_Insert},     {ImGuiKey_Delete, Key_Delete},       {ImGuiKey_Backspace, Key_Backspace},
      {ImGuiKey_Space, Key_Space},       {ImGuiKey_Enter, Key_Enter},         {ImGuiKey_Escape, Key_Escape},
      {ImGuiKey_KeyPadEnter, Key_KeypadEnter},
      {ImGuiKey_A, Key_A},               {ImGuiKey_C, Key_C},                 {ImGuiKey_V, Key_V},
      {ImGuiKey_X, Key_X},               {ImGuiKey_Y, Key_Y},                 {ImGuiKey_Z, Key_Z},
  };
  constexpr int kStates = IM_ARRAYSIZE(io.KeysDown);
  for (const auto& [legacy, key] : kLegacyKeys) {
    const int index = io.KeyMap[legacy];
    // KeyMap holds the backend's own index for a key, and -1 when it mapped none.
    if (index < 0 || index >= kStates) continue;
    // A duration of 0 marks the frame of the press.
    if (table.DownDuration(key) == 0.0f) {
      io.KeysDown[index] = true;
    } else if (table.IsReleased(key)) {
      io.KeysDown[index] = false;
    }
  }
}

void NewFrame(ImGuiIO& io) {
  KeyTable& table = GetKeyTable();
  // The table comes first, because the three writers below read its state for this frame.
  table.NewFrame(io.DeltaTime);
  WriteKeyTransitions(table, io);
  WriteGamepadNavInputs(table, io);
  WriteKeyboardActivate(table, io);
}

// ---- Widgets and fonts ------------------------------------------------------------------------

namespace {

// One entry per compat push: the link colour it replaced, or none for an ImGui slot.
struct PushedColor {
  bool link = false;
  // When false, the pop returns to having no link colour at all.
  bool had_link = false;
  ImVec4 previous_link;
};
std::vector<PushedColor>& ColorStack() {
  static std::vector<PushedColor> stack;
  return stack;
}
struct LinkColor {
  bool set = false;
  ImVec4 colour;
};
LinkColor& CurrentLinkColor() {
  static LinkColor link;
  return link;
}

}  // namespace

void PushStyleColor(int idx, const ImVec4& colour) {
  // The link colour is not one of ImGui's style slots here, so it is kept outside ImGui's colour
  // stack.
  if (idx != Col_TextLink) {
    ImGui::PushStyleColor(idx, colour);
    // ImGui colours get an entry too, so a pop that spans both kinds undoes them in reverse order
    // of pushing.
    ColorStack().push_back(PushedColor{});
    return;
  }
  LinkColor& link = CurrentLinkColor();
  ColorStack().push_back(PushedColor{true, link.set, link.colour});
  link = LinkColor{true, colour};
}

void PopStyleColor(int count) {
  auto& stack = ColorStack();
  // An oversized count stops at the empty stack, so ImGui colours pushed elsewhere are left in
  // place.
  for (; count > 0 && !stack.empty(); --count) {
    const PushedColor pushed = stack.back();
    stack.pop_back();
    if (pushed.link) {
      CurrentLinkColor() = LinkColor{pushed.had_link, pushed.previous_link};
    } else {
      ImGui::PopStyleColor(1);
    }
  }
}

const ImVec4* TextLinkColor() {
  const LinkColor& link = CurrentLinkColor();
  // Points into shared state, so the colour behind it changes with the next link push or pop.
  return link.set ? &link.colour : nullptr;
}

bool TextLink(const char* label) {
  // The text ends before any "##": "Open##2" draws "Open", while the full label still serves as
  // the id and keeps equal texts apart.
  const char* label_end = ImGui::FindRenderedTextEnd(label);
  ImVec2 size = ImGui::CalcTextSize(label, label_end);
  // An empty visible label would have zero width, which InvisibleButton does not accept.
  size.x = std::max(size.x, 1.0f);
  size.y = std::max(size.y, ImGui::GetFontSize());
  // Read before the button, which moves the cursor on.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(label, size);
  const bool hovered = ImGui::IsItemHovered();
  const ImVec4* link = TextLinkColor();
  // A pushed link colour is used hovered or not; without one, the button colours show the hover.
  const ImU32 color = link != nullptr ? ImGui::GetColorU32(*link)
                                      : ImGui::GetColorU32(hovered ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddText(pos, color, label, label_end);
  if (hovered) {
    // Puts the underline on the last pixel row inside the item.
    const float y = pos.y + size.y - 1.0f;
    draw_list->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), color, 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return clicked;
}

namespace {

struct PushedFont {
  ImFont* font;
  // The scale belongs to the font object and not to the push, so it has to be put back by hand.
  float previous_scale;
};

std::vector<PushedFont>& FontStack() {
  static std::vector<PushedFont> stack;
  return stack;
}

}  // namespace

void PushFont(ImFont* font, float size) {
  // Null keeps the current font, which allows a change of size alone.
  if (font == nullptr) font = ImGui::GetFont();
  FontStack().push_back(PushedFont{font, font->Scale});
  // The size is in pixels: 24 on a font built at 16 gives a scale of 1.5. A size of 0 or less
  // keeps the present scale.
  if (size > 0.0f && font->FontSize > 0.0f) font->Scale = size / font->FontSize;
  // ImGui works out the text size from Scale during this call, so the scale has to be set first.
  ImGui::PushFont(font);
}

void PopFont() {
  auto& stack = FontStack();
  if (stack.empty()) return;
  const PushedFont pushed = stack.back();
  stack.pop_back();
  // Restored before ImGui's pop, which recomputes the size of the font underneath; if that is the
  // same font, it would otherwise keep the pushed size.
  pushed.font->Scale = pushed.previous_scale;
  ImGui::PopFont();
}

}  // namespace rex::imgui_compat
