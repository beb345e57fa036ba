// Opening folders and links through the shell, watched: a failure is shown under the button
// that asked and logged.
#include "qlx/open_watch.h"

#include <algorithm>
#include <utility>

#include <imgui_internal.h>

#include "qlx/shell.h"
#include "qlx/widgets.h"

namespace qlx {
std::string OpenFailureText(const std::string& path, const std::string& why) {
  return "Could not open the folder (" + why + "). Open it in your file manager: " + path;
}

std::string LinkOpenFailureText(const std::string& link, const std::string& why) {
  return "Could not open the link (" + why + "). Open it in your web browser: " + link;
}

void Ui::WatchOpen(std::string path, std::shared_ptr<const ShellOpen> open, Opened what) {
  watched_open_ = std::move(open);
  watched_path_ = std::move(path);
  watched_what_ = what;
  watched_button_ = ImGui::GetItemID();
  watched_since_ = -1.0;
  open_failure_button_ = 0;
  open_failure_text_.clear();
}

void Ui::PollOpen(double now) {
  if (!watched_open_) return;
  if (watched_since_ < 0) watched_since_ = now;
  switch (watched_open_->state()) {
    case ShellOpen::State::kRunning:
      // An opener that has not ended by then has shown something (or waits on the user).
      if (now - watched_since_ < kOpenWatchSeconds) {
        context.frame_wanted_at = std::min(context.frame_wanted_at, now + kOpenPollSeconds);
      }
      if (now - watched_since_ >= kOpenWatchSeconds) watched_open_.reset();
      return;
    case ShellOpen::State::kOpened:
      watched_open_.reset();
      return;
    case ShellOpen::State::kFailed:
      open_failure_button_ = watched_button_;
      open_failure_text_ = watched_what_ == Opened::kLink ? LinkOpenFailureText(watched_path_, watched_open_->failure())
                                                           : OpenFailureText(watched_path_, watched_open_->failure());
      open_failure_fresh_ = true;
      if (context.log_warning) context.log_warning(open_failure_text_);
      watched_open_.reset();
      return;
  }
}

const std::string* Ui::OpenFailureOf(ImGuiID item) const {
  return open_failure_button_ != 0 && item == open_failure_button_ ? &open_failure_text_ : nullptr;
}

void Ui::DrawOpenFailureUnderButton() {
  if (open_failure_button_ == 0 || ImGui::GetItemID() != open_failure_button_) return;
  const ImVec2 button_top = ImGui::GetItemRectMin();
  WarningCaption(open_failure_text_.c_str());
  // It arrives after the press, maybe below the visible page: it is scrolled into view once.
  if (std::exchange(open_failure_fresh_, false)) {
    ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(button_top, ImGui::GetItemRectMax()),
                        ImGuiScrollFlags_KeepVisibleEdgeY);
  }
}

void Ui::OpenFolderRow(const char* label, const char* help, const char* button_label, const std::string& path) {
  BeginRow(label, help);
  if (!ImGui::Button(button_label, ImVec2(-FLT_MIN, 0.0f))) {
    DrawOpenFailureUnderButton();
    return;
  }
  try {
    WatchOpen(path, ShowInExplorer(path));
  } catch (const std::exception&) {
    // A path that is not valid text names no folder to show.
  }
}

}  // namespace qlx
