// Controller navigation for the program's ImGui windows and the launcher dialog's backend for it,
// the UI fonts, and the virtual controller of test builds.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "launcher/launcher_dialog.h"

#include <SDL.h>
#include "rex/gamepad.h"
#include "rex/ui/imgui_drawer.h"

namespace cvn {

namespace {

namespace pad = rex::gamepad;
using rex::imgui_compat::Key;

constexpr float kDeadZone = 7849.0f;
constexpr float kStickRange = 24918.0f;  // 32767 - dead zone

struct ButtonMapping {
  pad::Button button;
  Key key;
};
// The order the keys are reported in.
constexpr ButtonMapping kButtons[] = {
    {pad::Button::kStart, rex::imgui_compat::Key_GamepadStart},
    {pad::Button::kBack, rex::imgui_compat::Key_GamepadBack},
    {pad::Button::kSouth, rex::imgui_compat::Key_GamepadFaceDown},
    {pad::Button::kEast, rex::imgui_compat::Key_GamepadFaceRight},
    {pad::Button::kWest, rex::imgui_compat::Key_GamepadFaceLeft},
    {pad::Button::kNorth, rex::imgui_compat::Key_GamepadFaceUp},
    {pad::Button::kDpadLeft, rex::imgui_compat::Key_GamepadDpadLeft},
    {pad::Button::kDpadRight, rex::imgui_compat::Key_GamepadDpadRight},
    {pad::Button::kDpadUp, rex::imgui_compat::Key_GamepadDpadUp},
    {pad::Button::kDpadDown, rex::imgui_compat::Key_GamepadDpadDown},
};

struct StickMapping {
  pad::Axis axis;
  bool negative;
  Key key;
};
// Each axis appears twice, once per half, because ImGui has a separate key for each stick
// direction. Negative Y is up.
constexpr StickMapping kStick[] = {
    {pad::Axis::kLeftX, true, rex::imgui_compat::Key_GamepadLStickLeft},
    {pad::Axis::kLeftX, false, rex::imgui_compat::Key_GamepadLStickRight},
    {pad::Axis::kLeftY, true, rex::imgui_compat::Key_GamepadLStickUp},
    {pad::Axis::kLeftY, false, rex::imgui_compat::Key_GamepadLStickDown},
};

// Passes each call on to rex::gamepad. Handles travel as void pointers that are really
// pad::Gamepad, so only handles from this backend's Open may be given back to it.
class SdlGamepadBackend final : public GamepadBackend {
 public:
  bool Start() override { return pad::InitSubsystem(); }
  void Stop() override { pad::QuitSubsystem(); }
  std::vector<int32_t> Connected() override { return pad::GetGamepads(); }
  void* Open(int32_t id) override { return pad::OpenGamepad(id); }
  void Close(void* handle) override { pad::CloseGamepad(static_cast<pad::Gamepad*>(handle)); }
  int32_t IdOf(void* handle) override { return pad::GetGamepadId(static_cast<pad::Gamepad*>(handle)); }
  bool Button(void* handle, int button) override {
    return pad::GetGamepadButton(static_cast<pad::Gamepad*>(handle), static_cast<pad::Button>(button));
  }
  int16_t Axis(void* handle, int axis) override {
    return pad::GetGamepadAxis(static_cast<pad::Gamepad*>(handle), static_cast<pad::Axis>(axis));
  }
  bool Poll(Event* event) override {
    // Controller events only: SDL2 shares one queue with the windows.
    pad::GamepadEvent raw;
    if (!pad::PollGamepadEvent(&raw, false)) return false;
    event->id = raw.id;
    // Other event types are still returned as events. Returning false for them would end the loop
    // in Update early and leave later additions and removals in the queue.
    event->type = raw.type == pad::GamepadEvent::Type::kAdded     ? Event::Type::kAdded
                  : raw.type == pad::GamepadEvent::Type::kRemoved ? Event::Type::kRemoved
                                                                  : Event::Type::kOther;
    return true;
  }
};

class KeyTableSink final : public NavigationEventSink {
 public:
  void Key(rex::imgui_compat::Key key, bool down) override { rex::imgui_compat::AddKeyEvent(key, down); }
  void Analog(rex::imgui_compat::Key key, bool down, float value) override {
    rex::imgui_compat::AddKeyAnalogEvent(key, down, value);
  }
};

KeyTableSink& DefaultSink() {
  // A function-local static lives until the program exits, so navigation objects can hold a plain
  // pointer to it.
  static KeyTableSink sink;
  return sink;
}

}  // namespace

std::unique_ptr<GamepadBackend> MakeSdlGamepadBackend() { return std::make_unique<SdlGamepadBackend>(); }

// Maps one half of an axis to 0 to 1, with 0 inside the dead zone and for the opposite half. For
// example, 20308 gives (20308 - 7849) / 24918 = 0.5. Converting to float before negating handles
// -32768, which comes out just above 1 and is clamped.
float StickDirectionValue(int16_t axis_value, bool negative) {
  const float x = static_cast<float>(axis_value);
  const float value = ((negative ? -x : x) - kDeadZone) / kStickRange;
  return std::clamp(value, 0.0f, 1.0f);
}

// A null backend selects SDL's and a null sink the shared one. The backend is owned; the sink is
// not, so a caller's sink must outlive this object.
GamepadNavigation::GamepadNavigation(std::unique_ptr<GamepadBackend> backend, NavigationEventSink* sink)
    : backend_(backend ? std::move(backend) : MakeSdlGamepadBackend()), sink_(sink ? sink : &DefaultSink()) {}

GamepadNavigation::~GamepadNavigation() { Close(); }

bool GamepadNavigation::IsOpen(int32_t id) {
  return std::any_of(pads.begin(), pads.end(), [&](void* handle) { return backend_->IdOf(handle) == id; });
}

void GamepadNavigation::OpenPad(int32_t id) {
  // A pad listed at start may also arrive as an added event; a second handle would keep it open
  // twice.
  if (IsOpen(id)) return;
  if (void* handle = backend_->Open(id)) pads.push_back(handle);
}

void GamepadNavigation::ClosePad(int32_t id) {
  for (auto it = pads.begin(); it != pads.end(); ++it) {
    if (backend_->IdOf(*it) != id) continue;
    backend_->Close(*it);
    pads.erase(it);
    // Leaves at once because erase has invalidated the iterator. An id that is not open falls
    // through the loop without effect.
    return;
  }
}

void GamepadNavigation::Report(Key key, bool down) { sink_->Key(key, down); }
void GamepadNavigation::ReportAnalog(Key key, bool down, float value) { sink_->Analog(key, down, value); }

// Called once per frame. It starts the backend on first use, applies additions and removals, and
// then reports the state of every mapped key. Events come before reading so that a removed pad's
// handle is closed and dropped before the loops below would use it.
void GamepadNavigation::Update(ImGuiIO& io) {
  if (!started) {
    started = backend_->Start();
    // A failed start is tried again on the next call, since started stays false.
    if (!started) return;
    for (const int32_t id : backend_->Connected()) OpenPad(id);
  }
  GamepadBackend::Event event;
  while (backend_->Poll(&event)) {
    if (event.type == GamepadBackend::Event::Type::kAdded) OpenPad(event.id);
    if (event.type == GamepadBackend::Event::Type::kRemoved) ClosePad(event.id);
  }
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;

  input_held_ = false;
  // Pads are merged: a key is down while any of them holds the button. Without pads any_of returns
  // false, so unplugging the last one releases its keys in the same update.
  for (const ButtonMapping& mapping : kButtons) {
    const bool down = std::any_of(pads.begin(), pads.end(), [&](void* handle) {
      return backend_->Button(handle, static_cast<int>(mapping.button));
    });
    input_held_ = input_held_ || down;
    Report(mapping.key, down);
  }
  for (const StickMapping& mapping : kStick) {
    float value = 0.0f;
    for (void* handle : pads) {
      // The strongest deflection wins. With two pads at 0.2 and 0.7 the key reports 0.7; starting
      // from 0 means no pads report a centred stick.
      value = std::max(value, StickDirectionValue(backend_->Axis(handle, static_cast<int>(mapping.axis)),
                                                  mapping.negative));
    }
    input_held_ = input_held_ || value > kStickDownThreshold;
    // The analog value is passed on even when it is too small for the key to count as down.
    ReportAnalog(mapping.key, value > kStickDownThreshold, value);
  }
}

// Reports every mapped key as up before closing. Close alone sends nothing, so keys held at that
// moment would stay down in ImGui. A later Update starts the backend again.
void GamepadNavigation::Release() {
  for (const ButtonMapping& mapping : kButtons) Report(mapping.key, false);
  for (const StickMapping& mapping : kStick) ReportAnalog(mapping.key, false, 0.0f);
  Close();
}

// Handles are closed while the subsystem is still running, and only then is it stopped. Repeated
// calls do nothing more, so the destructor can follow Release.
void GamepadNavigation::Close() {
  for (void* handle : pads) backend_->Close(handle);
  pads.clear();
  input_held_ = false;
  if (started) {
    backend_->Stop();
    started = false;
  }
}

// ---- UI fonts -----------------------------------------------------------------------------------

UiFonts& CurrentUiFonts() {
  static UiFonts fonts;
  return fonts;
}

const ImWchar* UiFontGlyphRanges() {
  // Inclusive first and last pairs, ended by 0. Static because ImGui keeps the pointer and reads
  // it only when the atlas is built.
  static const ImWchar ranges[] = {0x0020, 0x00FF, 0x2010, 0x205E, 0};
  return ranges;
}

// The tolerance keeps tiny differences from rebuilding the atlas: 1.25 to 1.2505 does not count,
// 1.25 to 1.5 does.
bool UiScaleChanged(float current, float wanted) { return std::fabs(wanted - current) >= 0.001f; }

namespace {

// Zero, negative and NaN scales all become 1, since NaN fails the comparison too.
float PositiveScale(float scale) { return scale > 0.0f ? scale : 1.0f; }

// ImGui 1.86 has no rasterizer density: a face is rasterised at its pixel size, so the faces are
// added at the UI size times the scale.
ImFont* AddFace(ImFontAtlas* atlas, const std::filesystem::path& path, float scale) {
  std::error_code error;
  // Checked first because ImGui asserts on a font file it cannot open. The error code overload
  // reports a failed lookup as not existing instead of throwing.
  if (path.empty() || !std::filesystem::exists(path, error)) return nullptr;
  ImFontConfig config;
  return atlas->AddFontFromFileTTF(path.string().c_str(), CurrentUiFonts().pixel_size * scale, &config,
                                   UiFontGlyphRanges());
}

}  // namespace

void LoadUiFonts(ImFontAtlas* atlas, float scale) {
  UiFonts& fonts = CurrentUiFonts();
  // Stored even without an atlas, and before the faces are added, which are sized by it. A face
  // whose file is absent is left null.
  fonts.scale = PositiveScale(scale);
  if (atlas == nullptr) return;
  const UiFontFiles files = FindUiFontFiles();
  fonts.regular = AddFace(atlas, files.regular, fonts.scale);
  fonts.semibold = AddFace(atlas, files.semibold, fonts.scale);
  fonts.bold = AddFace(atlas, files.bold, fonts.scale);
}

bool RebuildUiFonts(rex::ui::ImGuiDrawer* drawer, rex::ui::ImmediateDrawer* immediate, float scale) {
  UiFonts& fonts = CurrentUiFonts();
  // Without a regular face there is nothing to rebuild. False covers this and an unchanged scale
  // alike; true means the atlas was marked for rebuilding.
  if (drawer == nullptr || immediate == nullptr || fonts.regular == nullptr) return false;
  scale = PositiveScale(scale);
  if (!UiScaleChanged(fonts.scale, scale)) return false;
  // The faces are rebuilt in place: every ImFont stays where it is (the launcher, the overlays and
  // ImGui itself hold them), only its glyphs are made again at the new size. ImGui 1.86 has no
  // rasterizer density, so the size of each face's source is what changes.
  ImFontAtlas* atlas = drawer->GetIO().Fonts;
  // Taken from the unscaled size, not the current one, so repeated changes do not compound: a
  // pixel size of 16 gives 24 at 1.5 and then 32 at 2.
  const float size = fonts.pixel_size * scale;
  for (ImFontConfig& source : atlas->ConfigData) {
    // Fonts that others added to the same atlas keep their size.
    if (source.DstFont == fonts.regular || source.DstFont == fonts.semibold || source.DstFont == fonts.bold) {
      source.SizePixels = size;
    }
  }
  // Not built: the drawer makes the atlas again before its next frame (never inside one).
  atlas->TexReady = false;
  drawer->SetImmediateDrawer(nullptr);
  drawer->SetImmediateDrawer(immediate);
  // Recorded so that the next call compares against the scale now in use.
  fonts.scale = scale;
  return true;
}

#if defined(CVN_TEST_SEAMS)
namespace {
std::function<std::unique_ptr<GamepadBackend>()>& GamepadBackendFactory() {
  static std::function<std::unique_ptr<GamepadBackend>()> factory;
  return factory;
}
}  // namespace
#endif

// Null is a valid answer: GamepadNavigation's constructor then makes the SDL backend itself. Test
// builds can put another backend in its place through the factory.
std::unique_ptr<GamepadBackend> MakeNavigationBackend() {
#if defined(CVN_TEST_SEAMS)
  if (GamepadBackendFactory()) return GamepadBackendFactory()();
#endif
  return nullptr;
}

#if defined(CVN_TEST_SEAMS)
namespace testing {

// Affects only backends made afterwards. An empty function brings back the default.
void SetGamepadBackendFactory(std::function<std::unique_ptr<GamepadBackend>()> factory) {
  GamepadBackendFactory() = std::move(factory);
}

// Each step needs the one before it, and the members record how far it got, so the destructor and
// SetButton can check them after a partial failure.
VirtualGamepad::VirtualGamepad() {
  started_ = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0;
  if (!started_) return;
  device_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                      SDL_CONTROLLER_BUTTON_MAX, 0);
  if (device_ >= 0) joystick_ = SDL_JoystickOpen(device_);
}

// Undoes the constructor in reverse: the joystick is closed before its device is detached, and the
// subsystems are left last.
VirtualGamepad::~VirtualGamepad() {
  if (joystick_ != nullptr) SDL_JoystickClose(static_cast<SDL_Joystick*>(joystick_));
  if (device_ >= 0) SDL_JoystickDetachVirtual(device_);
  if (started_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

bool VirtualGamepad::SetButton(std::string_view name, bool down) {
  // Copied into a string because a string_view need not end in a null character, which SDL
  // requires.
  const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(std::string(name).c_str());
  if (joystick_ == nullptr || button == SDL_CONTROLLER_BUTTON_INVALID) return false;
  // The controller button's number serves directly as the joystick's button index, which fits
  // because the device was attached with SDL_CONTROLLER_BUTTON_MAX buttons.
  return SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(joystick_), button, down ? 1 : 0) == 0;
}

}  // namespace testing
#endif

}  // namespace cvn
