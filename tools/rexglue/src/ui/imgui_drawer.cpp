/*
 * Runs an ImGui context and the dialogs shown in it. A frame starts in PrepareFrame, which lays
 * out the dialogs and digests the resulting draw data, and ends in FinishFrame, which may render
 * that data and then deletes closed dialogs. The digest and the settle counter tell whether the
 * picture is still changing. A dialog belongs to the drawer for as long as it is on the list.
 * Without an SDL window the same path runs at a fixed size and step, and nothing is rendered.
 */
#include "rex/ui/imgui_drawer.h"

#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

#include "rex/imgui_compat.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/window.h"

namespace rex::ui {
namespace {

// Frame size and step of a drawer without a window.
constexpr float kHeadlessWidth = 1280.0f;
constexpr float kHeadlessHeight = 720.0f;
constexpr float kHeadlessDeltaTime = 1.0f / 60.0f;

// The backends take GL texture names; the application hands out ImmediateTexture addresses.
void TranslateTextureIds(ImDrawData* draw_data) {
  if (draw_data == nullptr) return;
  for (int i = 0; i < draw_data->CmdListsCount; ++i) {
    for (ImDrawCmd& cmd : draw_data->CmdLists[i]->CmdBuffer) {
      // An id that is not the address of a live texture, such as the backend's own font texture
      // name, stays as it is. The ids are rewritten in the draw data itself, which is why
      // PrepareFrame takes its digest first.
      if (ImmediateTexture* texture = ImmediateTexture::FromImTextureId(cmd.TextureId)) {
        cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture->gl_name()));
      }
    }
  }
}

}  // namespace

// ---- ImGuiDialog --------------------------------------------------------------------------------

ImGuiDialog::ImGuiDialog(ImGuiDrawer* imgui_drawer) : imgui_drawer_(imgui_drawer) {
  // Only the pointer is stored here. The derived part is not constructed yet, so OnShow waits for
  // the next DrawDialogs.
  if (imgui_drawer_ != nullptr) imgui_drawer_->AddDialog(this);
}

ImGuiDialog::~ImGuiDialog() {
  if (imgui_drawer_ != nullptr) imgui_drawer_->RemoveDialog(this);
}

// Only marks the dialog, so it can be called from the dialog's own OnDraw; DeleteClosedDialogs
// deletes it once the frame is finished.
void ImGuiDialog::Close() { closing_ = true; }

// Needs a dialog that is attached to a drawer.
ImGuiIO& ImGuiDialog::GetIO() { return imgui_drawer_->GetIO(); }

// ---- ImGuiDrawer --------------------------------------------------------------------------------

ImGuiDrawer::ImGuiDrawer(Window* window) : window_(window) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Nothing of ImGui's own is written to the working folder.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  if (window_ != nullptr && window_->sdl_window() != nullptr) {
    ImGui_ImplSDL2_InitForOpenGL(window_->sdl_window(), SDL_GL_GetCurrentContext());
    ImGui_ImplOpenGL3_Init("#version 330 core");
    // Remembered so that later backend calls, the shutdown included, are made only after this
    // setup.
    backends_ready_ = true;
  }
  if (window_ != nullptr) {
    window_->AddListener(this);
    last_scale_ = window_->GetDpi() / window_->GetMediumDpi();
  }
}

ImGuiDrawer::~ImGuiDrawer() {
  ImGui::SetCurrentContext(context_);
  // The loop works on a copy because OnClose and the destructors may change dialogs_. A dialog
  // that went away in the meantime fails the HasDialog test and is not deleted twice.
  const std::vector<ImGuiDialog*> dialogs = dialogs_;
  for (ImGuiDialog* dialog : dialogs) {
    if (!HasDialog(dialog)) continue;
    if (dialog->closing_) dialog->OnClose();
    RemoveDialog(dialog);
    // Detached first, so the dialog's destructor does not call back into this drawer.
    dialog->imgui_drawer_ = nullptr;
    delete dialog;
  }
  if (window_ != nullptr) {
    window_->RemoveListener(this);
    if (window_->imgui_drawer() == this) window_->SetImGuiDrawer(nullptr);
  }
  // The backends keep their state in the ImGui context, so they have to shut down before it is
  // destroyed.
  if (backends_ready_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
  }
  ImGui::DestroyContext(context_);
}

ImGuiIO& ImGuiDrawer::GetIO() {
  ImGui::SetCurrentContext(context_);
  return ImGui::GetIO();
}

void ImGuiDrawer::SetImmediateDrawer(ImmediateDrawer* immediate_drawer) {
  immediate_drawer_ = immediate_drawer;
  // The texture is rebuilt at the next frame start, never in the middle of a frame.
  font_texture_dirty_ = true;
  // Seeds the frame digest, so the next frame counts as changed even when its geometry is the
  // same.
  ++font_generation_;
}

// Takes over ownership: the drawer ends a listed dialog with delete, so it must come from new.
// Null and a dialog already listed are ignored.
void ImGuiDrawer::AddDialog(ImGuiDialog* dialog) {
  if (dialog != nullptr && !HasDialog(dialog)) dialogs_.push_back(dialog);
}

// Does not delete: a dialog taken off the list is the caller's again.
void ImGuiDrawer::RemoveDialog(ImGuiDialog* dialog) {
  dialogs_.erase(std::remove(dialogs_.begin(), dialogs_.end(), dialog), dialogs_.end());
}

// Compares addresses and never reads through the pointer, so loops over a copied list can ask
// about a dialog that is already deleted.
bool ImGuiDrawer::HasDialog(const ImGuiDialog* dialog) const {
  return std::find(dialogs_.begin(), dialogs_.end(), dialog) != dialogs_.end();
}

bool ImGuiDrawer::ShowsAnyDialog() const {
  return std::any_of(dialogs_.begin(), dialogs_.end(), [](const ImGuiDialog* d) { return !d->closing_; });
}

// A change restarts the countdown; otherwise it drops by one and stops at zero: 2 gives 1, and 0
// stays 0.
int SettleFramesLeft(int left, bool changed) { return changed ? kSettleFrames : std::max(left - 1, 0); }

bool ImGuiDrawer::ProcessEvent(const SDL_Event& event) {
  ImGui::SetCurrentContext(context_);
  // Any event may change what is shown, even one ImGui does not claim, so the countdown restarts.
  settle_frames_ = kSettleFrames;
  if (backends_ready_) ImGui_ImplSDL2_ProcessEvent(&event);
  const ImGuiIO& io = ImGui::GetIO();
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // Auto-repeats are not passed on: the key table gets one press and one release for a held
      // key.
      if (event.key.repeat == 0) {
        imgui_compat::AddKeyEvent(imgui_compat::KeyFromSdlKeycode(event.key.keysym.sym),
                                  event.type == SDL_KEYDOWN);
      }
      // The result says whether ImGui wants this input for itself. The flags were worked out by
      // the latest NewFrame, so they do not reflect this event yet.
      return io.WantCaptureKeyboard;
    case SDL_TEXTINPUT:
      return io.WantTextInput;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      return io.WantCaptureMouse;
    default:
      return false;
  }
}

void ImGuiDrawer::OnDpiChanged(UIEvent& /*e*/) {
  if (window_ == nullptr) return;
  float dpi = window_->GetDpi();
  // An unknown DPI counts as the medium one, which gives scale 1. A DPI of 144 with a medium of 96
  // gives 1.5.
  if (dpi <= 0.0f) dpi = window_->GetMediumDpi();
  const float scale = dpi / window_->GetMediumDpi();
  if (std::fabs(scale - last_scale_) < 0.001f) return;
  last_scale_ = scale;
  if (scale_changed_callback_) scale_changed_callback_(scale);
}

void ImGuiDrawer::BuildFonts() {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // The callback gets one chance to add fonts; the default font is added only if the atlas is
  // still empty afterwards.
  if (!fonts_configured_) {
    fonts_configured_ = true;
    if (font_atlas_callback_) font_atlas_callback_(io.Fonts);
    if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
  }
  // A font rebuild marks the atlas as not built; its pixels then have to be made again.
  if (!io.Fonts->TexReady) io.Fonts->ClearTexData();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Called for its side effect of building the atlas; the returned pixels are not used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

void ImGuiDrawer::EnsureFonts() {
  ImGuiIO& io = ImGui::GetIO();
  // The first frame comes through here even with a renderer, whose own NewFrame then creates the
  // font texture from the built atlas.
  if (!fonts_configured_ || !backends_ready_) {
    // Without a renderer the atlas is still built, so text can be measured and laid out.
    BuildFonts();
    font_texture_dirty_ = false;
    return;
  }
  // Before the first finished frame the backend has yet to make its texture, so there is nothing
  // to replace.
  if (font_texture_dirty_ && frame_count_ > 0) {
    // A font rebuild marks the atlas as not built; its pixels then have to be made again.
    if (!io.Fonts->TexReady) io.Fonts->ClearTexData();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  font_texture_dirty_ = false;
}

void ImGuiDrawer::BeginFrame() {
  ImGui::SetCurrentContext(context_);
  EnsureFonts();
  ImGuiIO& io = ImGui::GetIO();
  if (backends_ready_) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
  } else {
    io.DisplaySize = ImVec2(kHeadlessWidth, kHeadlessHeight);
    io.DeltaTime = kHeadlessDeltaTime;
    // The platform backend clears the navigation inputs each frame; without one, this does.
    for (float& input : io.NavInputs) input = 0.0f;
  }
  // A key event not seen yet (the controller feed's too) or a key held: input for this frame.
  if (imgui_compat::GetKeyTable().Busy()) settle_frames_ = kSettleFrames;
  // After the backend's NewFrame, which clears the navigation inputs.
  imgui_compat::NewFrame(io);
  ImGui::NewFrame();
  in_frame_ = true;
}

void ImGuiDrawer::DrawDialogs() {
  ImGuiIO& io = ImGui::GetIO();
  // OnShow and OnDraw may add or remove dialogs. One added now is not in the copy and first
  // appears in the next frame.
  const std::vector<ImGuiDialog*> dialogs = dialogs_;
  for (ImGuiDialog* dialog : dialogs) {
    if (!HasDialog(dialog) || dialog->closing_) continue;
    if (!dialog->shown_) {
      dialog->shown_ = true;
      dialog->OnShow();
    }
    // Checked again because OnShow may have closed or removed the dialog.
    if (!HasDialog(dialog) || dialog->closing_) continue;
    dialog->OnDraw(io);
  }
}

bool ImGuiDrawer::PrepareFrame() {
  if (in_frame_) return false;  // a dialog painting the window from inside a frame
  BeginFrame();
  DrawDialogs();
  ImGui::Render();
  in_frame_ = false;
  prepared_digest_ = ComputeFrameDigest();
  // Compared before last_digest_ is overwritten; a differing digest restarts the settle countdown.
  settle_frames_ = SettleFramesLeft(settle_frames_, prepared_digest_ != last_digest_);
  last_digest_ = prepared_digest_;
  return true;
}

// Belongs after a PrepareFrame that returned true. With render false the frame still counts and
// closed dialogs still go, only the drawing is left out.
void ImGuiDrawer::FinishFrame(bool render) {
  if (render && backends_ready_) {
    ImDrawData* draw_data = ImGui::GetDrawData();
    TranslateTextureIds(draw_data);
    ImGui_ImplOpenGL3_RenderDrawData(draw_data);
  }
  ++frame_count_;
  // Comes after rendering, so whatever the draw commands reach through a dialog outlives the draw.
  DeleteClosedDialogs();
}

uint64_t ImGuiDrawer::ComputeFrameDigest() {
  ImGui::SetCurrentContext(context_);
  const ImDrawData* data = ImGui::GetDrawData();
  uint64_t digest = font_generation_;
  const auto mix = [&digest](const void* bytes, size_t size) {
    digest = (digest ^ std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(bytes), size))) *
             0x100000001B3ull;
  };
  // Without valid draw data there is nothing to compare, so a counter value stands in and differs
  // from the one handed out before.
  if (data == nullptr || !data->Valid) return ++unique_digest_;
  const float frame[6] = {data->DisplayPos.x, data->DisplayPos.y, data->DisplaySize.x, data->DisplaySize.y,
                          data->FramebufferScale.x, data->FramebufferScale.y};
  mix(frame, sizeof(frame));
  for (int list = 0; list < data->CmdListsCount; ++list) {
    const ImDrawList* draw = data->CmdLists[list];
    mix(draw->VtxBuffer.Data, draw->VtxBuffer.size_in_bytes());
    mix(draw->IdxBuffer.Data, draw->IdxBuffer.size_in_bytes());
    for (const ImDrawCmd& cmd : draw->CmdBuffer) {
      // A callback may draw anything: such a frame is never the same as the last.
      if (cmd.UserCallback != nullptr) return ++unique_digest_;
      // Copied field by field into equal-sized integers, so no padding bytes of ImDrawCmd reach
      // the hash.
      const uintptr_t fields[4] = {reinterpret_cast<uintptr_t>(cmd.TextureId), cmd.VtxOffset, cmd.IdxOffset,
                                   cmd.ElemCount};
      mix(fields, sizeof(fields));
      mix(&cmd.ClipRect, sizeof(cmd.ClipRect));
    }
  }
  return digest;
}

void ImGuiDrawer::DeleteClosedDialogs() {
  const std::vector<ImGuiDialog*> dialogs = dialogs_;
  for (ImGuiDialog* dialog : dialogs) {
    if (!HasDialog(dialog) || !dialog->closing_) continue;
    // Off the list before OnClose runs, so a nested pass over the dialogs cannot pick it up again.
    RemoveDialog(dialog);
    dialog->OnClose();
    dialog->imgui_drawer_ = nullptr;
    delete dialog;
  }
}

void ImGuiDrawer::Draw() {
  if (PrepareFrame()) FinishFrame(true);
}

}  // namespace rex::ui
