// The update banner: a small window in the launcher's top-right corner showing the controller's
// status and the one button that fits it.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "qlx/shell.h"
#include "qlx/widgets.h"
#include "rex/imgui_compat.h"
#include "update/update_controller.h"

namespace qlx::update {

namespace {

namespace compat = rex::imgui_compat;

// AlwaysAutoResize lets the height follow the content, while the size constraints set in
// DrawBanner pin the width. NoSavedSettings fits a window whose position is set again each frame,
// and NoFocusOnAppearing leaves the keyboard focus where it was when the banner pops up.
constexpr ImGuiWindowFlags kBannerFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoNav;

ImVec4 WithAlpha(ImVec4 colour, float alpha) {
  colour.w = alpha;
  return colour;
}

}  // namespace

// Trailing dots and blanks go before one full stop is added, so "disk full" and "disk full. ."
// both end in "disk full.".
std::string LastInstallFailureText(const std::string& reason) {
  std::string text = reason;
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return "The last update could not be installed: " + text + ".";
}

// The states are compared as integers, so the declaration order of UpdateState matters: a state
// inserted between Available and Failed shows the banner. A check shows only when the user asked
// for it, and a kept install failure shows in whatever state.
bool BannerShown(const UpdateStatus& status) {
  if (!status.last_install_failure.empty()) return true;
  const int state = static_cast<int>(status.state);
  if (state >= static_cast<int>(UpdateState::Available) && state <= static_cast<int>(UpdateState::Failed)) return true;
  return status.state == UpdateState::Checking && status.user_requested;
}

const char* BannerTitle(const UpdateStatus& status) {
  switch (status.state) {
    case UpdateState::Checking:
      return "Checking for updates";
    case UpdateState::Available:
      return "Update available";
    case UpdateState::Downloading:
      return "Downloading update";
    case UpdateState::Verifying:
      return "Verifying update";
    case UpdateState::Ready:
      return "Update ready";
    case UpdateState::Failed:
      return status.check_failed ? "Update check failed" : "Update failed";
    default:
      // States without a title of their own reach the screen only through an install failure, so
      // the empty title is never drawn.
      return status.last_install_failure.empty() ? "" : "Update failed";
  }
}

std::string DownloadProgressText(float progress) {
  if (progress < 0.0f) return "Downloading update";
  const int percent = static_cast<int>(std::min(progress, 1.0f) * 100.0f + 0.5f);
  return "Downloading update " + std::to_string(percent) + "%";
}

std::string InstallUnavailableText(const UpdateStatus& status) {
  return status.install_unavailable_reason.empty() ? "Automatic installation is not available."
                                                   : status.install_unavailable_reason;
}

namespace {

// Drawing helpers for one frame: `s` scales every pixel size and `w` is the window's width. The
// theme is held by reference, so the struct must not outlive the DrawBanner call that fills it.
struct BannerDraw {
  const qlx::Theme& theme;
  ImFont* regular;
  ImFont* semibold;
  float s;
  float w;

  void Body(const std::string& text) const {
    compat::PushFont(regular, 13.0f * s);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
    // 28 is the left and right window padding of 14 together, as DrawBanner pushes it; change them
    // together or the text wraps at the wrong width.
    qlx::TextWrappedAtBlanks(text.c_str(), w - 28.0f * s);
    ImGui::PopStyleColor();
    compat::PopFont();
  }
  void Spacer() const { ImGui::Dummy(ImVec2(0.0f, 4.0f * s)); }
  bool Button(const char* label) const {
    // The pressed colour is the accent darkened by 15 percent and made opaque.
    ImVec4 active = theme.accent;
    active.x *= 0.85f;
    active.y *= 0.85f;
    active.z *= 0.85f;
    active.w = 1.0f;
    ImGui::PushStyleColor(ImGuiCol_Button, theme.accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.accent_hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.on_accent);
    // A width of -FLT_MIN stretches the button to the right edge of the content.
    const bool pressed = ImGui::Button(label, ImVec2(-FLT_MIN, 28.0f * s));
    ImGui::PopStyleColor(4);
    return pressed;
  }
  void TitleLine(const UpdateStatus& status) const {
    compat::PushFont(semibold, 16.0f * s);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text);
    ImGui::TextUnformatted(BannerTitle(status));
    ImGui::PopStyleColor();
    compat::PopFont();
    if (status.state != UpdateState::Available || status.release_page.empty()) return;
    compat::PushFont(regular, 11.5f * s);
    // Measured after the smaller font is pushed, since the link is drawn in that font.
    const float t = ImGui::CalcTextSize("Release notes", nullptr, false, -1.0f).x;
    // Right-aligns the link inside the padding: with w 400, s 1 and a text 80 wide it starts at
    // 306. The lower bound keeps it from starting left of the padding.
    ImGui::SameLine(std::max(w - 14.0f * s - t, 14.0f * s));
    if (compat::TextLink("Release notes")) qlx::OpenWithShell(status.release_page);
    compat::PopFont();
  }
};

// Draws what fits the state, with one button at most, and reports a press only in the frame it
// happens. Acting on it is left to the caller.
BannerPress DrawContent(const UpdateStatus& status, const BannerDraw& draw) {
  draw.TitleLine(status);
  if (!status.last_install_failure.empty()) draw.Body(status.last_install_failure);
  switch (status.state) {
    case UpdateState::Checking:
      draw.Body("Contacting GitHub...");
      return BannerPress::None;
    case UpdateState::Available:
      draw.Body("Version " + status.latest_version + " is available");
      draw.Body("You are using " + status.current_version);
      draw.Spacer();
      if (status.install_available) return draw.Button("UPDATE NOW") ? BannerPress::UpdateNow : BannerPress::None;
      draw.Body(InstallUnavailableText(status));
      return BannerPress::None;
    case UpdateState::Downloading:
      draw.Body(DownloadProgressText(status.progress));
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, draw.theme.accent);
      // Unknown progress of -1 is clamped and draws as an empty bar.
      ImGui::ProgressBar(std::clamp(status.progress, 0.0f, 1.0f), ImVec2(-FLT_MIN, 6.0f * draw.s), "");
      ImGui::PopStyleColor();
      return BannerPress::None;
    case UpdateState::Verifying:
      draw.Body("Checking the download and preparing the files.");
      return BannerPress::None;
    case UpdateState::Ready:
      draw.Body("Version " + status.latest_version + " is ready. The launcher will restart.");
      draw.Spacer();
      return draw.Button("RESTART TO UPDATE") ? BannerPress::RestartToUpdate : BannerPress::None;
    case UpdateState::Failed:
      // A failed check shows general advice here; its actual message goes to the log through
      // UpdateController::Fail.
      draw.Body(status.check_failed ? std::string("Check your connection and try again.") : status.message);
      if (!status.retryable) return BannerPress::None;
      draw.Spacer();
      return draw.Button("RETRY") ? BannerPress::Retry : BannerPress::None;
    default:
      return BannerPress::None;
  }
}

}  // namespace

BannerPress UpdateStatus::DrawBanner(const qlx::Theme& theme, const qlx::Fonts& fonts, float header_height) const {
  if (!BannerShown(*this)) return BannerPress::None;
  const float base = fonts.size > 0.0f ? fonts.size : 18.0f;
  ImFont* regular = fonts.regular != nullptr ? fonts.regular : ImGui::GetFont();
  ImFont* semibold = fonts.semibold != nullptr ? fonts.semibold : regular;
  compat::PushFont(regular, base);
  // The scale is the font size in effect over the nominal one, so it must be read after the push:
  // 27 over 18 gives 1.5. It never drops below 0.75.
  const float s = std::max(ImGui::GetFontSize() / base, 0.75f);

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Without a known header height, a fifth of the viewport's height stands in for it, kept between
  // 120 and 190 scaled pixels.
  const float h = header_height > 0.0f ? header_height * s
                                       : std::clamp(0.2f * viewport->Size.y, 120.0f * s, 190.0f * s);
  // At scale 1 a viewport 800 wide gives 336, and one 1280 wide would give 537 and is held at 400.
  const float w = std::min(400.0f * s, std::max(260.0f * s, 0.42f * viewport->Size.x));
  // Centres a nominal banner height of 104 in the header: a header of 190 puts it 43 down, one of
  // 110 would give 3 and gets the minimum of 8.
  const ImVec2 pos(viewport->Pos.x + viewport->Size.x - w - 22.0f * s,
                   viewport->Pos.y + std::max((h - 104.0f * s) / 2.0f, 8.0f * s));
  ImGui::SetNextWindowPos(pos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0.0f), ImVec2(w, FLT_MAX));

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f * s, 8.0f * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, s);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 7.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f * s, 2.0f * s));
  compat::PushStyleColor(ImGuiCol_WindowBg, WithAlpha(theme.panel, 0.96f));
  compat::PushStyleColor(ImGuiCol_Border, WithAlpha(theme.accent, 0.55f));
  compat::PushStyleColor(ImGuiCol_Text, theme.text);
  compat::PushStyleColor(compat::Col_TextLink, theme.accent);

  BannerPress result = BannerPress::None;
  if (ImGui::Begin("##qlx_update_banner", nullptr, kBannerFlags)) {
    result = DrawContent(*this, BannerDraw{theme, regular, semibold, s, w});
  }
  // imgui requires End whatever Begin returned, so it stands outside the condition.
  ImGui::End();

  // The counts must match the four colours and five style variables pushed above, or the styles
  // leak into the windows drawn next.
  compat::PopStyleColor(4);
  ImGui::PopStyleVar(5);
  compat::PopFont();
  return result;
}

}  // namespace qlx::update
