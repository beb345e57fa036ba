// The UI thread's message loop, dialogs of a drawer without a window, image decoding and the
// screenshot helpers. None of these needs a display.

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <stb/stb_image_write.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rex/imgui_compat.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/screenshot.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace {

using rex::ui::WindowedAppContext;

TEST(WindowedAppContextTest, WorkPostedFromOtherThreadsRunsOnTheUiThreadInOrder) {
  // The thread that creates the context becomes its UI thread.
  WindowedAppContext context;
  EXPECT_TRUE(context.IsInUIThread());
  std::vector<int> order;
  std::vector<bool> on_ui_thread;
  // This thread may post before the loop below has started, so early work has to wait in the queue
  // and not be lost.
  std::thread poster([&] {
    EXPECT_FALSE(context.IsInUIThread());
    for (int i = 0; i < 100; ++i) {
      // The loop variable is captured by value because the work runs later. The vectors need no
      // lock: only the UI thread writes to them, and they are read after the loop has ended.
      context.CallInUIThread([&, i] {
        order.push_back(i);
        on_ui_thread.push_back(context.IsInUIThread());
      });
    }
    // Posted last, so the loop can end only after the 100 functions before it have run.
    context.CallInUIThread([&] { context.QuitFromUIThread(); });
  });
  EXPECT_EQ(context.RunMainMessageLoop(), 0);
  poster.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  for (bool on_ui : on_ui_thread) EXPECT_TRUE(on_ui);
}

TEST(WindowedAppContextTest, DeferredWorkWaitsForTheNextIteration) {
  WindowedAppContext context;
  std::vector<std::string> log;
  context.CallInUIThread([&] {
    log.push_back("first");
    // Both calls are made while the queue is being worked off. The plain one joins the current
    // pass, while the deferred one is held back even though it was posted first.
    context.CallInUIThreadDeferred([&] { log.push_back("deferred"); });
    context.CallInUIThread([&] { log.push_back("same pass"); });
  });
  context.ExecutePendingFunctionsFromUIThread();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "same pass"}));
  // The next iteration picks up what was deferred.
  context.RunOneIteration();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "same pass", "deferred"}));
}

TEST(WindowedAppContextTest, QuitKeepsTheExitCodeAndRefusesNewWork) {
  WindowedAppContext context;
  context.CallInUIThread([&] {
    context.SetExitCode(3);
    context.QuitFromUIThread();
  });
  // The quit is already queued when the loop starts, so the loop runs it and returns the code set
  // just before it.
  EXPECT_EQ(context.RunMainMessageLoop(), 3);
  EXPECT_TRUE(context.HasQuitFromUIThread());
  bool ran = false;
  // The false return tells the poster that the function was not taken. It will never run, so
  // nobody should wait for it.
  EXPECT_FALSE(context.CallInUIThread([&] { ran = true; }));
  context.ExecutePendingFunctionsFromUIThread();
  EXPECT_FALSE(ran);
}

// Records the calls the drawer makes on a dialog.
class RecordingDialog : public rex::ui::ImGuiDialog {
 public:
  // The log is only pointed to and is written to even in the destructor, so it has to outlive the
  // dialog and any drawer that may delete it.
  RecordingDialog(rex::ui::ImGuiDrawer* drawer, std::vector<std::string>* log, bool close_in_draw = false)
      : ImGuiDialog(drawer), log_(log), close_in_draw_(close_in_draw) {}
  ~RecordingDialog() override { log_->push_back("dtor"); }
  void OnShow() override { log_->push_back("show"); }
  void OnClose() override { log_->push_back("close"); }
  void OnDraw(ImGuiIO& /*io*/) override {
    log_->push_back("draw");
    ImGui::Begin("recording");
    ImGui::Text("frame");
    ImGui::End();
    // Closes from inside the draw call, the case in which the drawer must not delete the dialog
    // before OnDraw has returned.
    if (close_in_draw_) Close();
  }

 private:
  std::vector<std::string>* log_;
  bool close_in_draw_;
};

TEST(VideoDriverTest, DriversThatShowNothingAreTakenOnlyWhenAskedFor) {
  struct Case {
    const char* driver;
    bool flag;
    const char* requested;
    bool accepted;
  };
  // A driver that shows nothing is taken if the flag is set or if it was requested by name.
  // Drivers with a real display need neither. An empty driver name is refused even with the flag
  // set.
  const Case cases[] = {
      {"x11", false, "", true},          {"wayland", false, "", true},      {"kmsdrm", false, "", true},
      {"offscreen", false, "", false},   {"dummy", false, "", false},       {"offscreen", true, "", true},
      {"dummy", true, "", true},         {"offscreen", false, "offscreen", true},
      {"dummy", false, "dummy", true},   {"", true, "x11", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rex::ui::AcceptsVideoDriver(c.driver, c.flag, c.requested), c.accepted)
        << c.driver << " " << c.flag << " " << c.requested;
  }
  EXPECT_TRUE(rex::ui::IsHeadlessVideoDriver("offscreen"));
  EXPECT_FALSE(rex::ui::IsHeadlessVideoDriver("x11"));
}

TEST(ImGuiDrawerTest, DialogLifecycleWithoutAWindow) {
  // Declared outside the drawer's scope because the last dialog writes to it while the drawer is
  // being destroyed.
  std::vector<std::string> log;
  int atlas_calls = 0;
  {
    rex::ui::ImGuiDrawer drawer(nullptr);
    drawer.SetFontAtlasCallback([&](ImFontAtlas* atlas) {
      ++atlas_calls;
      EXPECT_NE(atlas, nullptr);
    });
    EXPECT_FALSE(drawer.ShowsAnyDialog());
    // The result of new is not kept: the dialog attaches itself to the drawer, which deletes it
    // once it has closed.
    new RecordingDialog(&drawer, &log, /*close_in_draw=*/true);
    EXPECT_TRUE(drawer.ShowsAnyDialog());
    drawer.Draw();
    // OnShow waits for the first Draw and does not run at construction. Closing and deletion
    // follow within that same Draw, after the drawing is done.
    EXPECT_EQ(log, (std::vector<std::string>{"show", "draw", "close", "dtor"}));
    EXPECT_FALSE(drawer.ShowsAnyDialog());
    EXPECT_EQ(drawer.dialog_count(), 0u);

    log.clear();
    auto* kept = new RecordingDialog(&drawer, &log);
    drawer.Draw();
    drawer.Draw();
    // OnShow runs once, not once per frame.
    EXPECT_EQ(log, (std::vector<std::string>{"show", "draw", "draw"}));
    // Deleting a dialog directly detaches it.
    delete kept;
    drawer.Draw();
    EXPECT_EQ(drawer.dialog_count(), 0u);

    log.clear();
    new RecordingDialog(&drawer, &log);  // still attached when the drawer goes
  }
  // The drawer deletes what is still attached. This dialog never reached a Draw, so it gets
  // neither "show" nor "close".
  EXPECT_EQ(log, (std::vector<std::string>{"dtor"}));
  EXPECT_EQ(atlas_calls, 1) << "the atlas callback runs once, at the first build";
}

// Uses the compat calls inside a real ImGui frame.
class CompatDialog : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO& /*io*/) override {
    ImGui::Begin("compat");
    base_size = ImGui::GetFontSize();
    // A null font keeps the current one, so only the size changes.
    rex::imgui_compat::PushFont(nullptr, base_size * 2.0f);
    pushed_size = ImGui::GetFontSize();
    rex::imgui_compat::PushFont(nullptr, 0.0f);  // keeps the size in force
    nested_size = ImGui::GetFontSize();
    rex::imgui_compat::PopFont();
    rex::imgui_compat::PopFont();
    popped_size = ImGui::GetFontSize();
    link_clicked = rex::imgui_compat::TextLink("Open the logs folder##link");
    // This asks about the last item submitted, so it has to follow the link directly. The text
    // after ## is only an id; the width is compared with that of the visible text alone.
    link_width = ImGui::GetItemRectSize().x;
    text_width = ImGui::CalcTextSize("Open the logs folder").x;
    ImGui::End();
  }
  // The sizes are collected during the frame and checked after Draw. The dialog never closes
  // itself, so the drawer keeps it alive until then.
  float base_size = 0, pushed_size = 0, nested_size = 0, popped_size = 0, link_width = 0, text_width = 0;
  // Starts as true so that a false result shows that TextLink really wrote it.
  bool link_clicked = true;
};

TEST(ImGuiCompatTest, FontSizePerPushAndTextLinkInAFrame) {
  rex::ui::ImGuiDrawer drawer(nullptr);
  auto* dialog = new CompatDialog(&drawer);
  drawer.Draw();
  EXPECT_GT(dialog->base_size, 0.0f);
  EXPECT_FLOAT_EQ(dialog->pushed_size, dialog->base_size * 2.0f);
  EXPECT_FLOAT_EQ(dialog->nested_size, dialog->base_size * 2.0f);
  EXPECT_FLOAT_EQ(dialog->popped_size, dialog->base_size);
  EXPECT_FALSE(dialog->link_clicked);
  EXPECT_FLOAT_EQ(dialog->link_width, dialog->text_width) << "the hidden id part takes no room";
  rex::imgui_compat::PopFont();  // an unmatched pop is ignored
}

// The link colour slot sits beside 1.86's colours; pops undo pushes of either kind in order.
class LinkColorDialog : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    namespace compat = rex::imgui_compat;
    ImGui::Begin("links");
    before = compat::TextLinkColor() != nullptr;
    // ImGui's own stack may already hold entries, so the counts below are taken relative to this
    // size.
    const int stack = GImGui->ColorStack.Size;
    compat::PushStyleColor(compat::Col_TextLink, ImVec4(1, 0, 0, 1));
    compat::PushStyleColor(ImGuiCol_Text, ImVec4(0, 1, 0, 1));
    compat::PushStyleColor(compat::Col_TextLink, ImVec4(0, 0, 1, 1));
    inner = *compat::TextLinkColor();
    // Of the three pushes only ImGuiCol_Text reaches ImGui's stack. The two link colours are kept
    // apart from it, so the difference is 1.
    imgui_pushes = GImGui->ColorStack.Size - stack;
    compat::TextLink("link");
    // Takes off the blue link colour, the latest push, which brings the red one back.
    compat::PopStyleColor();
    outer = *compat::TextLinkColor();
    // Two pops of different kinds: first the text colour from ImGui's stack, then the red link
    // colour. Undoing them in any other order would leave one of the stacks wrong.
    compat::PopStyleColor(2);
    after = compat::TextLinkColor() != nullptr;
    imgui_left = GImGui->ColorStack.Size - stack;
    ImGui::End();
  }
  // The starting values here and below are ones the test would reject, so a draw that never ran
  // cannot pass.
  bool before = true, after = true;
  ImVec4 inner, outer;
  int imgui_pushes = -1, imgui_left = -1;
};

TEST(ImGuiCompatTest, TheLinkColourStacksBesideImGuisColours) {
  rex::ui::ImGuiDrawer drawer(nullptr);
  auto* dialog = new LinkColorDialog(&drawer);
  drawer.Draw();
  EXPECT_FALSE(dialog->before);
  EXPECT_EQ(dialog->inner.z, 1.0f);
  EXPECT_EQ(dialog->outer.x, 1.0f);
  EXPECT_EQ(dialog->imgui_pushes, 1);
  EXPECT_FALSE(dialog->after);
  EXPECT_EQ(dialog->imgui_left, 0);
}

// The writer hands its output to the callback, which appends to the vector, so the result is right
// however many pieces it comes in.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(context);
        bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, width, height, 4, rgba.data(), width * 4);
  return out;
}

TEST(DecodeImageTest, PngDecodesToRgbaAndJunkDecodesToNothing) {
  // Four pixels with alpha 255, 128, 255 and 0. The last one keeps its 9s although it is fully
  // transparent, so the colours must not be multiplied by alpha.
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 9, 9, 9, 0};
  const std::vector<uint8_t> png = EncodePng(2, 2, rgba);
  int width = 0;
  int height = 0;
  EXPECT_EQ(rex::ui::DecodeImageRGBA(png.data(), png.size(), &width, &height), rgba);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 2);

  const std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  for (const auto* bytes : {&truncated, &junk}) {
    // Any value but zero will do: it shows that a failed decode resets the sizes and does not
    // leave old ones behind.
    width = height = 7;
    EXPECT_TRUE(rex::ui::DecodeImageRGBA(bytes->data(), bytes->size(), &width, &height).empty());
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
  }
  // A null pointer is refused before the stated size of 10 is used to read anything.
  EXPECT_TRUE(rex::ui::DecodeImageRGBA(nullptr, 10, &width, &height).empty());
}

TEST(DecodeImageTest, HugeDeclaredSizeIsRefusedWithoutDecoding) {
  // A valid PNG whose header claims 100000 x 100000 pixels.
  std::vector<uint8_t> png = EncodePng(1, 1, {1, 2, 3, 4});
  ASSERT_GT(png.size(), 24u);
  auto put32 = [&](size_t at, uint32_t v) {
    png[at] = v >> 24; png[at + 1] = (v >> 16) & 0xFF; png[at + 2] = (v >> 8) & 0xFF; png[at + 3] = v & 0xFF;
  };
  // The width is at byte 16 and the height at byte 20, after the 8-byte signature and the 8 bytes
  // of chunk length and type. At four bytes a pixel this would need 40000000000 bytes, so the
  // declared size must be refused before memory is reserved.
  put32(16, 100000);
  put32(20, 100000);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(rex::ui::DecodeImageRGBA(png.data(), png.size(), &width, &height).empty());
}

TEST(ImmediateDrawerTest, TextureAddressIsItsImGuiIdWhileItLives) {
  rex::ui::ImmediateDrawer drawer;
  const uint8_t pixel[4] = {1, 2, 3, 4};
  auto texture = drawer.CreateTexture(1, 1, rex::ui::ImmediateTextureFilter::kLinear, false, pixel);
  ASSERT_NE(texture, nullptr);
  // Kept in a variable of its own so that it can still be looked up once the texture is gone. The
  // lookup must then give null and not a pointer to freed memory.
  ImTextureID id = texture->imgui_id();
  EXPECT_EQ(rex::ui::ImmediateTexture::FromImTextureId(id), texture.get());
  texture.reset();
  EXPECT_EQ(rex::ui::ImmediateTexture::FromImTextureId(id), nullptr);
  // A side of zero or missing pixels gives no texture, so callers have to check for null.
  EXPECT_EQ(drawer.CreateTexture(0, 4, rex::ui::ImmediateTextureFilter::kLinear, false, pixel), nullptr);
  EXPECT_EQ(drawer.CreateTexture(1, 1, rex::ui::ImmediateTextureFilter::kLinear, false, nullptr), nullptr);
}

TEST(ScreenshotTest, FrameChoiceFlipAndPngFile) {
  EXPECT_FALSE(rex::ui::IsScreenshotFrame(9, 10, false));
  EXPECT_TRUE(rex::ui::IsScreenshotFrame(10, 10, false));
  // The third argument set to true refuses even the matching frame, which keeps a capture from
  // being made twice.
  EXPECT_FALSE(rex::ui::IsScreenshotFrame(10, 10, true));
  EXPECT_TRUE(rex::ui::IsScreenshotFrame(1, 0, false)) << "frame 0 or below means the first frame";
  EXPECT_TRUE(rex::ui::IsScreenshotFrame(1, -5, false));

  std::vector<uint8_t> rows = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};  // 1 x 3
  // Rows are four bytes each here. The outer two change places and the middle one of an odd number
  // stays where it is.
  rex::ui::FlipRowsInPlace(rows, 1, 3);
  EXPECT_EQ(rows, (std::vector<uint8_t>{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}));

  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const auto folder = std::filesystem::temp_directory_path() / ("ui_shot_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "shot.png";
  EXPECT_EQ(rex::ui::WritePng(path, rows, 1, 3), "");
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int width = 0;
  int height = 0;
  // Decoding the written file must give back the flipped rows exactly.
  EXPECT_EQ(rex::ui::DecodeImageRGBA(bytes.data(), bytes.size(), &width, &height), rows);
  EXPECT_FALSE(std::filesystem::exists(folder / "shot.png.tmp"));
  // WritePng does not create missing folders. It returns an error text, as it also does for a
  // pixel buffer that is too small: 1 x 3 pixels need 12 bytes.
  EXPECT_NE(rex::ui::WritePng(folder / "missing" / "shot.png", rows, 1, 3), "");
  EXPECT_NE(rex::ui::WritePng(path, {}, 1, 3), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
