// The launcher by keyboard and controller alone: a key capture owns every key, the game tabs are
// reached from every panel, and the reset questions open on their harmless answer.
#include <SDL.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string_view>
#include <functional>
#include <limits>
#include <optional>

#include "launcher_dialog_fixture.h"
#include "rex/testing/capture_sink.h"
#include "launcher/settings_pages.h"

namespace {

using namespace launcher_dialog_fixture;

enum class Input { kKeyboard, kPad };
const char* Name(Input input) { return input == Input::kKeyboard ? "keyboard" : "pad"; }

class LauncherKeyboardTest : public LauncherDialogTest {
 public:
  // A virtual SDL game controller, read by the launcher's own SDL controller navigation.
  void SetUp() override {
    LauncherDialogTest::SetUp();
    cvn::testing::SetGamepadBackendFactory({});
    pad_ = std::make_unique<cvn::testing::VirtualGamepad>();
    ASSERT_TRUE(pad_->attached()) << "SDL gave no virtual controller";
  }
  void TearDown() override {
    ::unsetenv("CVN_TEST_LAUNCHER_PAGE");
    LauncherDialogTest::TearDown();
    pad_.reset();
  }
  void OpenOnPage(cvn::LauncherPage page) {
    ::setenv("CVN_TEST_LAUNCHER_PAGE", std::to_string(static_cast<int>(page)).c_str(), 1);
    Open();
  }

  // The window's message loop pumps SDL's events; here the test does.
  void PumpedFrames(int count) {
    for (int i = 0; i < count; ++i) {
      SDL_PumpEvents();
      Frames(1);
    }
  }
  void PadButton(const char* button) {
    pad_->SetButton(button, true);
    PumpedFrames(2);
    pad_->SetButton(button, false);
    PumpedFrames(2);
  }
  void Up(Input input) { input == Input::kKeyboard ? Arrow(ImGuiKey_UpArrow) : PadButton("dpup"); }
  void Down(Input input) { input == Input::kKeyboard ? Arrow(ImGuiKey_DownArrow) : PadButton("dpdown"); }
  void Left(Input input) { input == Input::kKeyboard ? Arrow(ImGuiKey_LeftArrow) : PadButton("dpleft"); }
  void Press(Input input) { input == Input::kKeyboard ? Hold(compat::Key_Enter) : PadButton("a"); }

  static ImGuiContext& G() { return *ImGui::GetCurrentContext(); }
  static std::string NavWindow() { return G().NavWindow != nullptr ? G().NavWindow->Name : ""; }
  // The id of game tab `index`'s button in the launcher window.
  static ImGuiID TabId(int index) {
    ImGuiWindow* window = ImGui::FindWindowByName("##qlx_launcher");
    if (window == nullptr) return 0;
    return ImHashStr("##tab", 0, ImHashData(&index, sizeof(index), window->ID));
  }
  // The id of page `index`'s entry in the page list.
  static ImGuiID PageEntryId(int index) {
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* window : G().Windows) {
      if (std::string_view(window->Name).find("##sidebar") != std::string_view::npos) list = window;
    }
    if (list == nullptr) return 0;
    return ImHashStr("##page", 0, ImHashData(&index, sizeof(index), list->ID));
  }
  static bool FocusShows() { return G().NavId != 0 && !G().NavDisableHighlight; }

  // From Play up into the Controls page, down to its first key row, and Enter starts its capture.
  void StartCaptureOfFirstKeyRow() {
    Up(Input::kKeyboard);
    Press(Input::kKeyboard);  // into the page: its first row, Controller
    for (int i = 0; i < 4; ++i) Down(Input::kKeyboard);  // Keyboard, its defaults, the section, the A row
    Press(Input::kKeyboard);
  }

  // The launcher's two reset questions, and the Downs from a page's first item to the button
  // that asks each.
  struct ResetQuestion {
    const char* question;
    cvn::LauncherPage page;
    int downs;
  };
  static constexpr ResetQuestion kResetQuestions[] = {
      {"Put every setting back to its default?", cvn::LauncherPage::About, 3},
      {"Put every key back to its default?", cvn::LauncherPage::Controls, 2},
  };
  // Over a changed key and setting, `question`'s button pressed by `input`; the button's id.
  ImGuiID AskResetQuestion(const ResetQuestion& question, Input input) {
    settings_.Set("keybind_a", "K");
    settings_.Set("cvn_skip_intro", "true");
    OpenOnPage(question.page);
    Up(input);
    Press(input);  // into the page
    for (int i = 0; i < question.downs; ++i) Down(input);
    const ImGuiID button = G().NavId;
    Press(input);
    return button;
  }

  // With `opener` as the only xdg-open on the path (none when null), runs `journey` (which ends
  // by pressing what opens something), then waits for `expected` in the core log: true when it
  // was logged as a warning.
  bool OpenerFailureLogged(const char* opener, const std::function<void()>& journey, const std::string& expected) {
    const std::string path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    fs::remove(bin / "xdg-open");
    if (opener != nullptr) {
      std::ofstream(bin / "xdg-open") << opener;
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    ::setenv("PATH", bin.c_str(), 1);
    rex::testing::ScopedCapture capture("core");
    journey();
    for (int i = 0; i < 400 && !capture.contains(expected); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Frames(1);
    }
    Frames(2);
    ::setenv("PATH", path.c_str(), 1);
    bool logged = false;
    for (const auto& record : capture.records()) {
      logged = logged || (record.text == expected && record.level == spdlog::level::warn);
    }
    return logged;
  }

  std::unique_ptr<cvn::testing::VirtualGamepad> pad_;
};

// ---- No shortcut acts while a key is being captured --------------------------------------------

TEST_F(LauncherKeyboardTest, DuringACaptureOnlyTheCaptureSeesTheKey) {
  struct Case {
    const char* what;
    std::optional<compat::Key> modifier;  // held from before the capture began
    compat::Key key;                       // pressed during it
    const char* binding;                   // what the A row holds afterwards
    const char* toast;
  };
  const Case cases[] = {
      {"F11", std::nullopt, compat::Key_F11, "Semicolon,Space", cvn::kKeyUnusableToast},
      {"Ctrl+F11", compat::Key_LeftCtrl, compat::Key_F11, "Semicolon,Space", cvn::kKeyUnusableToast},
      {"the grave accent", std::nullopt, compat::Key_GraveAccent, "Semicolon,Space", cvn::kKeyUnusableToast},
      {"a key without a name", std::nullopt, compat::Key_Menu, "Semicolon,Space", cvn::kKeyUnusableToast},
      {"Ctrl+S", compat::Key_LeftCtrl, compat::Key_S, "Ctrl+S", ""},
      {"Alt+Enter", compat::Key_LeftAlt, compat::Key_Enter, "Alt+Return", ""},
      {"Enter", std::nullopt, compat::Key_Enter, "Return", ""},
  };
  MarkInstalled(GameId::Cvn2);  // ready: Enter would play
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.Set("keybind_a", "Semicolon,Space");
    OpenOnPage(cvn::LauncherPage::Controls);
    recorded_.fullscreen_requests.clear();
    if (c.modifier) compat::AddKeyEvent(*c.modifier, true);
    StartCaptureOfFirstKeyRow();
    ASSERT_TRUE(View().capturing_key);
    Hold(c.key);
    if (c.modifier) compat::AddKeyEvent(*c.modifier, false);
    Frames(2);
    EXPECT_FALSE(View().capturing_key);
    EXPECT_TRUE(recorded_.fullscreen_requests.empty()) << "the launcher's fullscreen switched";
    EXPECT_FALSE(fs::exists(root_ / "settings.toml")) << "something saved";
    EXPECT_FALSE(View().play_pending);
    EXPECT_EQ(settings_.Get("keybind_a", ""), c.binding);
    EXPECT_EQ(View().toast, c.toast);
    EXPECT_EQ(recorded_.quits, 0);
  }
}

// ---- The game tabs are one step up from every panel -------------------------------------------

// Up from the top item of the page list or of a page is the selected game's tab, and Down from
// there goes back to that item; from Play, Up twice passes the page and reaches the same tab.
TEST_F(LauncherKeyboardTest, UpFromEveryPanelReachesTheSelectedTabAndDownComesBack) {
  struct Case {
    const char* panel;
    std::function<void(LauncherKeyboardTest&, Input)> reach_top;  // from Play to the panel's top item
    const char* window;  // the panel's window; empty: nothing to come back to
  };
  const Case cases[] = {
      {"page list",
       [](LauncherKeyboardTest& t, Input in) {
         t.Up(in);
         t.Left(in);
         t.Press(in);  // on the entry of the page shown, Display
         t.Up(in);
       },
       "##sidebar"},
      {"page",
       [](LauncherKeyboardTest& t, Input in) {
         t.Up(in);
         t.Press(in);
       },
       "##page_body"},
      {"Play", [](LauncherKeyboardTest& t, Input in) { t.Up(in); }, ""},
  };
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.panel) + " by " + Name(input));
      OpenOnPage(cvn::LauncherPage::Display);
      c.reach_top(*this, input);
      const std::string panel = NavWindow();
      const ImGuiID top_item = G().NavId;
      if (c.window[0] != '\0') {
        ASSERT_NE(panel.find(c.window), std::string::npos) << panel;
      }
      Up(input);
      EXPECT_EQ(NavWindow(), "##qlx_launcher");
      EXPECT_EQ(G().NavId, TabId(2)) << "not on the selected game's tab";
      EXPECT_TRUE(FocusShows());
      if (c.window[0] == '\0') continue;
      Down(input);
      EXPECT_EQ(NavWindow(), panel);
      EXPECT_EQ(G().NavId, top_item) << "not back where it came from";
      EXPECT_TRUE(FocusShows());
    }
  }
}

// Along the strip every tab is reachable, and pressing one switches the game.
TEST_F(LauncherKeyboardTest, TheOtherTabsAreReachedAlongTheStrip) {
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    SCOPED_TRACE(Name(input));
    settings_.SetSelectedGame(GameId::Cvn2);
    OpenOnPage(cvn::LauncherPage::Display);
    Up(input);
    Press(input);  // into the page
    Up(input);     // its top item: on to the tabs
    ASSERT_EQ(G().NavId, TabId(2));
    Left(input);
    EXPECT_EQ(G().NavId, TabId(1));
    Press(input);
    EXPECT_EQ(View().selected, GameId::Cvn1Gold);
    Down(input);
    EXPECT_NE(NavWindow().find("##page_body"), std::string::npos) << NavWindow();
  }
}

// ---- The reset questions open on "Cancel" ------------------------------------------------------

// Both questions are reached by keyboard alone; a second Enter, or A, answers "Cancel".
TEST_F(LauncherKeyboardTest, TheResetQuestionsOpenWithTheFocusOnCancel) {
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    for (const ResetQuestion& c : kResetQuestions) {
      SCOPED_TRACE(std::string(c.question) + " by " + Name(input));
      AskResetQuestion(c, input);
      ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the question did not open";
      Press(input);
      EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
      EXPECT_EQ(View().toast, "") << "the reset went ahead";
      EXPECT_EQ(settings_.Get("keybind_a", ""), "K");
      EXPECT_EQ(settings_.Get("cvn_skip_intro", ""), "true");
      // Opened again, "Reset" is one step to the left.
      Press(input);
      Left(input);
      Press(input);
      EXPECT_NE(View().toast, "") << "Reset was not reached";
    }
  }
}

// ---- A refused name says why, where it can be seen ---------------------------------------------

ImGuiWindow* WindowNamed(std::string_view part) {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos) return window;
  }
  return nullptr;
}

// The bounds of what the window drew in `colour`; empty (max below min) when nothing.
ImRect DrawnIn(const ImGuiWindow& window, ImU32 colour) {
  ImRect bounds(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
  for (const ImDrawVert& vertex : window.DrawList->VtxBuffer) {
    if (vertex.col == colour) bounds.Add(vertex.pos);
  }
  return bounds;
}

// The last player's name is the page's last row: typing a sixteenth letter into it shows
// "Maximum 15 characters." in the warning colour, and the page scrolls to show it.
TEST_F(LauncherKeyboardTest, ARefusedNameShowsItsMessageInTheWarningColourInView) {
  OpenOnPage(cvn::LauncherPage::Gameplay);
  Up(Input::kKeyboard);
  Press(Input::kKeyboard);  // into the page: Skip intro
  for (int i = 0; i < 4; ++i) Arrow(ImGuiKey_Tab);  // the four name fields, the last one active
  ASSERT_TRUE(drawer_->GetIO().WantTextInput) << "no name field is being typed into";
  const ImU32 warning = ImGui::ColorConvertFloat4ToU32(cvn::GameTheme(GameId::Cvn2).attention_mark);
  ImGuiWindow* page = WindowNamed("##page_body");
  ASSERT_NE(page, nullptr);
  const ImRect before = DrawnIn(*page, warning);
  EXPECT_GT(before.Min.y, before.Max.y) << "a warning before anything was typed";
  for (const char* letter : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P"}) {
    drawer_->GetIO().AddInputCharactersUTF8(letter);
    Frames(2);
  }
  Frames(3);  // the scroll settles
  EXPECT_EQ(settings_.Get("cvn_player_4_name", ""), "ABCDEFGHIJKLMNO");
  page = WindowNamed("##page_body");
  ASSERT_NE(page, nullptr);
  const ImRect message = DrawnIn(*page, warning);
  ASSERT_LE(message.Min.y, message.Max.y) << "no message in the warning colour on screen";
  EXPECT_GE(message.Min.y, page->InnerClipRect.Min.y);
  EXPECT_LE(message.Max.y, page->InnerClipRect.Max.y) << "the message is below the visible page";
  EXPECT_GT(page->Scroll.y, 0.0f);
}

}  // namespace

namespace {

// ---- A capture hands the focus back to its button ----------------------------------------------

// However a capture ends, by a key taken, a key refused or Escape, the focus ring is back on the
// key button: the next Enter starts another capture, as Enter on any focused control does, and
// never the game.
TEST_F(LauncherKeyboardTest, EnterAfterACaptureEndsPressesTheKeyButtonAgainAndNeverPlays) {
  struct Case {
    const char* how;
    compat::Key key;
    const char* binding;  // what the A row holds afterwards
  };
  const Case cases[] = {
      {"a key taken", compat::Key_J, "J"},
      {"a key refused", compat::Key_F11, "Semicolon,Space"},
      {"Escape", compat::Key_Escape, "Semicolon,Space"},
  };
  MarkInstalled(GameId::Cvn2);  // ready: Enter with no focus would play
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    settings_.Set("keybind_a", "Semicolon,Space");
    OpenOnPage(cvn::LauncherPage::Controls);
    StartCaptureOfFirstKeyRow();
    ASSERT_TRUE(View().capturing_key);
    const ImGuiID button = G().NavId;
    Hold(c.key);
    Frames(2);
    ASSERT_FALSE(View().capturing_key);
    EXPECT_EQ(settings_.Get("keybind_a", ""), c.binding);
    EXPECT_TRUE(FocusShows()) << "no focus ring after the capture";
    EXPECT_EQ(G().NavId, button) << "the focus is not on the key button";
    Hold(compat::Key_Enter);
    EXPECT_FALSE(View().play_pending) << "Enter started the game";
    EXPECT_FALSE(fs::exists(root_ / "settings.toml")) << "something saved";
    EXPECT_TRUE(View().capturing_key) << "Enter did not press the key button again";
    Hold(compat::Key_Escape);
    EXPECT_FALSE(View().capturing_key);
    EXPECT_EQ(recorded_.quits, 0);
  }
}

// The key that ended a capture is still down for a few frames, as a hand lets go, when
// navigation comes back: it is not taken as a fresh press, so Space taken as the new key does not
// also press the key button again, and the Escape that cancelled does not back out of the page.
TEST_F(LauncherKeyboardTest, TheKeyThatEndedACaptureIsNotTakenAgainWhileItIsHeld) {
  struct Case {
    const char* how;
    compat::Key key;
    ImGuiKey imgui_key;
    const char* binding;
  };
  const Case cases[] = {
      {"Space taken", compat::Key_Space, ImGuiKey_Space, "Space"},
      {"Escape", compat::Key_Escape, ImGuiKey_Escape, "K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    settings_.Set("keybind_a", "K");
    OpenOnPage(cvn::LauncherPage::Controls);
    StartCaptureOfFirstKeyRow();
    ASSERT_TRUE(View().capturing_key);
    const ImGuiID button = G().NavId;
    // The window's backend reports a key to the kit's key table and to ImGui's own.
    ImGuiIO& io = drawer_->GetIO();
    compat::AddKeyEvent(c.key, true);
    io.KeysDown[io.KeyMap[c.imgui_key]] = true;
    Frames(4);
    compat::AddKeyEvent(c.key, false);
    io.KeysDown[io.KeyMap[c.imgui_key]] = false;
    Frames(2);
    EXPECT_FALSE(View().capturing_key) << "the held key started another capture";
    EXPECT_EQ(settings_.Get("keybind_a", ""), c.binding);
    EXPECT_NE(NavWindow().find("##page_body"), std::string::npos) << "the held key left the page: " << NavWindow();
    EXPECT_EQ(G().NavId, button);
    EXPECT_TRUE(FocusShows());
    EXPECT_EQ(recorded_.quits, 0);
  }
}

// ---- B backs out of everything -----------------------------------------------------------------

// By the controller alone: A on a key row starts the capture, Start does nothing meanwhile, and B
// ends it with nothing changed and the focus ring back on the row's button; the page and the
// launcher stay where they were.
TEST_F(LauncherKeyboardTest, BEndsAKeyCaptureAsEscapeDoes) {
  MarkInstalled(GameId::Cvn2);
  settings_.Set("keybind_a", "K");
  OpenOnPage(cvn::LauncherPage::Controls);
  Up(Input::kPad);
  Press(Input::kPad);  // into the page: the Controller row
  for (int i = 0; i < 4; ++i) Down(Input::kPad);
  const ImGuiID button = G().NavId;
  Press(Input::kPad);
  ASSERT_TRUE(View().capturing_key);
  PadButton("start");
  EXPECT_TRUE(View().capturing_key) << "Start ended the capture";
  EXPECT_FALSE(View().play_pending) << "Start played during a capture";
  PadButton("b");
  PumpedFrames(2);  // navigation comes back once B is up
  EXPECT_FALSE(View().capturing_key) << "B left the capture on";
  EXPECT_EQ(settings_.Get("keybind_a", ""), "K");
  EXPECT_NE(NavWindow().find("##page_body"), std::string::npos) << "B moved the focus out of the page: " << NavWindow();
  EXPECT_EQ(G().NavId, button);
  EXPECT_TRUE(FocusShows());
  EXPECT_EQ(View().current_page, static_cast<int>(cvn::LauncherPage::Controls));
  Press(Input::kPad);
  EXPECT_TRUE(View().capturing_key) << "A on the focused button did not start a capture again";
}

// B answers both reset questions "Cancel", as Escape does, and the focus comes back to the button
// that asked; nothing is reset and the launcher stays open.
TEST_F(LauncherKeyboardTest, BClosesTheQuestionsAsEscapeDoes) {
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    for (const ResetQuestion& c : kResetQuestions) {
      SCOPED_TRACE(std::string(c.question) + " by " + Name(input));
      const ImGuiID button = AskResetQuestion(c, input);
      ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the question did not open";
      input == Input::kKeyboard ? Hold(compat::Key_Escape) : PadButton("b");
      EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the question stayed open";
      EXPECT_EQ(settings_.Get("keybind_a", ""), "K");
      EXPECT_EQ(settings_.Get("cvn_skip_intro", ""), "true");
      EXPECT_EQ(recorded_.quits, 0);
      EXPECT_EQ(G().NavId, button) << "the focus did not come back to the button";
      EXPECT_TRUE(FocusShows());
    }
  }
}

// ---- Every row of every page is reached without a mouse ---------------------------------------

// Down from the first control goes through every row, including those without a control ("Port
// version", "Libraries" and the game on the About page), until the page has scrolled to its end;
// Up scrolls back to its top before it goes on to the game tabs.
TEST_F(LauncherKeyboardTest, DownReachesTheEndOfEveryPageAndUpItsTop) {
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    for (const cvn::LauncherPage page : {cvn::LauncherPage::Play, cvn::LauncherPage::Display,
                                         cvn::LauncherPage::Graphics, cvn::LauncherPage::Gameplay,
                                         cvn::LauncherPage::Controls, cvn::LauncherPage::About}) {
      SCOPED_TRACE(std::string(cvn::kLauncherPages[static_cast<int>(page)].title) + " by " + Name(input));
      OpenOnPage(page);
      Up(input);
      Press(input);  // into the page
      ImGuiWindow* body = G().NavWindow;
      ASSERT_NE(NavWindow().find("##page_body"), std::string::npos) << NavWindow();
      for (int i = 0; i < 40 && body->Scroll.y < body->ScrollMax.y; ++i) Down(input);
      EXPECT_EQ(body->Scroll.y, body->ScrollMax.y) << "the page's end was not reached";
      EXPECT_NE(NavWindow().find("##page_body"), std::string::npos) << "Down left the page";
      for (int i = 0; i < 40 && NavWindow() != "##qlx_launcher"; ++i) Up(input);
      EXPECT_EQ(body->Scroll.y, 0.0f) << "Up left the page before its top was shown";
      EXPECT_EQ(G().NavId, TabId(2)) << "Up from the page's top did not reach the game tab";
    }
  }
}

// The About page's rows without a control take the focus on the way down, with a ring: six
// controls, then "Port version", "Libraries" and the game.
TEST_F(LauncherKeyboardTest, TheAboutPagesValueRowsTakeTheFocus) {
  OpenOnPage(cvn::LauncherPage::About);
  Up(Input::kKeyboard);
  Press(Input::kKeyboard);
  ASSERT_NE(NavWindow().find("##page_body"), std::string::npos);
  std::vector<ImGuiID> stops = {G().NavId};
  for (int i = 0; i < 14; ++i) {
    Down(Input::kKeyboard);
    if (stops.back() != G().NavId) stops.push_back(G().NavId);
    EXPECT_TRUE(FocusShows());
  }
  EXPECT_EQ(stops.size(), 9u) << "the rows without a control are not focus stops";
}

// The Controls page is entered on its "Controller" row, a stop whose press changes nothing: one
// A after entering by a controller used to land on the Keyboard row's "Off" and switch the
// keyboard controls off. Up from the Keyboard row comes back to it.
TEST_F(LauncherKeyboardTest, TheControlsPageIsEnteredOnItsControllerRow) {
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    SCOPED_TRACE(Name(input));
    settings_.Set("mnk_mode", "true");
    OpenOnPage(cvn::LauncherPage::Controls);
    Up(input);
    Press(input);  // into the page
    ASSERT_NE(NavWindow().find("##page_body"), std::string::npos) << NavWindow();
    const ImGuiID first = G().NavId;
    EXPECT_TRUE(FocusShows());
    EXPECT_LT(G().NavWindow->NavRectRel[ImGuiNavLayer_Main].Min.y, 30.0f) << "not the page's first row";
    Press(input);
    EXPECT_EQ(settings_.Get("mnk_mode", ""), "true") << "the first press changed the keyboard controls";
    EXPECT_EQ(G().NavId, first);
    Down(input);
    EXPECT_NE(G().NavId, first) << "Down did not reach the Keyboard row";
    Up(input);
    EXPECT_EQ(G().NavId, first) << "Up from the Keyboard row did not come back to the Controller row";
  }
}

// ---- The hint says what a press does ------------------------------------------------------------

// While a key capture waits Enter is the key it takes, and while a question is open Enter answers
// it with the focused choice: the bottom bar says so, in the controller's buttons when the last
// press came from one.
TEST_F(LauncherKeyboardTest, TheHintSaysWhatAPressDoesInACaptureAQuestionAndWithAController) {
  OpenOnPage(cvn::LauncherPage::Controls);
  EXPECT_EQ(View().hint, cvn::kLauncherHint) << "on Play";
  StartCaptureOfFirstKeyRow();
  ASSERT_TRUE(View().capturing_key);
  EXPECT_EQ(View().hint, "Enter  Bind Return     Esc  Cancel");
  Hold(compat::Key_Escape);
  ASSERT_FALSE(View().capturing_key);
  EXPECT_EQ(View().hint, "Enter  Select     Alt+F4  Quit     Ctrl+S  Save") << "on the key row";
  Down(Input::kPad);
  EXPECT_EQ(View().hint, "A  Select     Start  Play") << "moved by the controller";
  Press(Input::kPad);
  ASSERT_TRUE(View().capturing_key);
  EXPECT_EQ(View().hint, "B  Cancel") << "a controller's buttons are not taken";
  PadButton("b");
  ASSERT_FALSE(View().capturing_key);

  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    SCOPED_TRACE(Name(input));
    const bool pad = input == Input::kPad;
    AskResetQuestion(kResetQuestions[1], input);
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the question did not open";
    EXPECT_EQ(View().hint, pad ? "A  Cancel     B  Cancel" : "Enter  Cancel     Esc  Cancel");
    Left(input);
    EXPECT_EQ(View().hint, pad ? "A  Reset     B  Cancel" : "Enter  Reset     Esc  Cancel");
    pad ? PadButton("b") : Hold(compat::Key_Escape);
    ASSERT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    EXPECT_EQ(View().hint, pad ? "A  Select     Start  Play" : "Enter  Select     Alt+F4  Quit     Ctrl+S  Save");
  }
}

// ---- Right enters the page, Left goes back ----------------------------------------------------

// Right from the page list enters the page of the focused entry, Left from the page's first
// column comes back to its entry.
TEST_F(LauncherKeyboardTest, RightFromThePageListEntersThePageAndLeftComesBack) {
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    SCOPED_TRACE(Name(input));
    OpenOnPage(cvn::LauncherPage::Display);
    Up(input);
    Left(input);
    Press(input);  // into the page list, on Display
    ASSERT_NE(NavWindow().find("##sidebar"), std::string::npos) << NavWindow();
    input == Input::kKeyboard ? Arrow(ImGuiKey_RightArrow) : PadButton("dpright");
    EXPECT_NE(NavWindow().find("##page_body"), std::string::npos) << "Right did not enter the page: " << NavWindow();
    EXPECT_NE(G().NavId, 0u);
    EXPECT_TRUE(FocusShows());
    // The first control, at the page's top.
    EXPECT_LT(G().NavWindow->NavRectRel[ImGuiNavLayer_Main].Min.y, 60.0f) << "not the page's first control";
    Left(input);
    EXPECT_NE(NavWindow().find("##sidebar"), std::string::npos) << "Left did not return to the list: " << NavWindow();
    EXPECT_EQ(G().NavId, PageEntryId(static_cast<int>(cvn::LauncherPage::Display))) << "not on the page's own entry";
    EXPECT_TRUE(FocusShows());
    EXPECT_EQ(View().current_page, static_cast<int>(cvn::LauncherPage::Display));
    // From an entry the focus has moved to, Right shows that entry's page and enters it.
    Down(input);
    ASSERT_EQ(G().NavId, PageEntryId(static_cast<int>(cvn::LauncherPage::Graphics)));
    input == Input::kKeyboard ? Arrow(ImGuiKey_RightArrow) : PadButton("dpright");
    EXPECT_EQ(View().current_page, static_cast<int>(cvn::LauncherPage::Graphics)) << "not the focused entry's page";
    EXPECT_NE(NavWindow().find("##page_body"), std::string::npos) << "Right did not enter the page: " << NavWindow();
    Left(input);
    EXPECT_EQ(G().NavId, PageEntryId(static_cast<int>(cvn::LauncherPage::Graphics)));
  }
}

// A page with nothing to focus (Achievements before the game is installed) is entered as a whole:
// its frame shows the ring, and Left comes back to its entry.
TEST_F(LauncherKeyboardTest, APageWithNothingToFocusIsRingedAsAWhole) {
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    SCOPED_TRACE(Name(input));
    OpenOnPage(cvn::LauncherPage::Achievements);
    Up(input);
    Left(input);
    Press(input);  // into the page list, on Achievements
    input == Input::kKeyboard ? Arrow(ImGuiKey_RightArrow) : PadButton("dpright");
    ASSERT_NE(NavWindow().find("##page_body"), std::string::npos) << "Right did not enter the page: " << NavWindow();
    ImGuiWindow* body = G().NavWindow;
    ImGuiWindow* content = body->ParentWindow;
    const ImRect ring = DrawnIn(*content, ImGui::ColorConvertFloat4ToU32(cvn::GameTheme(GameId::Cvn2).accent));
    EXPECT_TRUE(ring.Min.x < body->Pos.x && ring.Max.x > body->Pos.x + body->Size.x && ring.Min.y < body->Pos.y &&
                ring.Max.y > body->Pos.y + body->Size.y)
        << "no ring around the page";
    Left(input);
    EXPECT_EQ(G().NavId, PageEntryId(static_cast<int>(cvn::LauncherPage::Achievements)));
    EXPECT_TRUE(FocusShows());
  }
}

// ---- Notices: success in the text colour, failure in the warning colour ------------------------

// What the launcher window drew in `colour` in the bottom bar's text column, below its middle
// (the notice line) or above it (the hint line): the bounds, empty when nothing.
ImRect BottomTextDrawnIn(ImU32 colour, bool notice_line) {
  ImRect bounds(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
  ImGuiWindow* window = ImGui::FindWindowByName("##qlx_launcher");
  if (window == nullptr) return bounds;
  const float bar_top = window->Pos.y + window->Size.y - 78.0f;
  const float bar_middle = bar_top + 39.0f;
  const float buttons = window->Pos.x + 22.0f + qlx::BottomBarButtonsX(window->Size.x - 44.0f, 1.0f);
  for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) {
    const bool in_line = notice_line ? vertex.pos.y > bar_middle : vertex.pos.y > bar_top && vertex.pos.y < bar_middle;
    if (vertex.col == colour && in_line && vertex.pos.x < buttons) bounds.Add(vertex.pos);
  }
  return bounds;
}
ImRect NoticeDrawnIn(ImU32 colour) { return BottomTextDrawnIn(colour, true); }

TEST_F(LauncherKeyboardTest, ASuccessIsDrawnInTheTextColourAndAFailureInTheWarningColour) {
  // Corvane's accent is red, the colour of a warning.
  settings_.SetSelectedGame(GameId::Cvn1);
  settings_.Set("keybind_a", "K");
  OpenOnPage(cvn::LauncherPage::Controls);
  const qlx::Theme theme = cvn::GameTheme(GameId::Cvn1);
  const ImU32 text = ImGui::ColorConvertFloat4ToU32(theme.text);
  const ImU32 warning = ImGui::ColorConvertFloat4ToU32(theme.attention_mark);
  const ImU32 accent = ImGui::ColorConvertFloat4ToU32(theme.accent);
  compat::AddKeyEvent(compat::Key_LeftCtrl, true);
  Hold(compat::Key_S);
  compat::AddKeyEvent(compat::Key_LeftCtrl, false);
  Frames(1);
  ASSERT_EQ(View().toast, "Settings saved.");
  const ImRect saved = NoticeDrawnIn(text);
  ASSERT_LE(saved.Min.y, saved.Max.y) << "the success is not in the text colour";
  EXPECT_GT(NoticeDrawnIn(accent).Min.y, NoticeDrawnIn(accent).Max.y) << "the success is in the accent colour";
  // Drawn at the body text's size, larger than the hint above it.
  const ImRect hint = BottomTextDrawnIn(ImGui::ColorConvertFloat4ToU32(theme.text_muted), false);
  ASSERT_LE(hint.Min.y, hint.Max.y);
  EXPECT_GE(saved.GetHeight(), 1.1f * hint.GetHeight()) << "no larger than the hint";

  StartCaptureOfFirstKeyRow();
  Hold(compat::Key_F11);
  Frames(1);
  ASSERT_EQ(View().toast, cvn::kKeyUnusableToast);
  const ImRect refused = NoticeDrawnIn(warning);
  ASSERT_LE(refused.Min.y, refused.Max.y) << "the refusal is not in the warning colour";
  EXPECT_GE(refused.GetHeight(), 1.1f * hint.GetHeight());
}

// ---- A refusal belongs to the pages it was shown on ---------------------------------------------

// A name refused in one launcher is not shown by the next one, and a name changed from outside
// (a reset) takes the message about the old one away.
TEST_F(LauncherKeyboardTest, ARefusedNamesMessageEndsWithItsDialogAndWithAChangeFromOutside) {
  const ImU32 warning = ImGui::ColorConvertFloat4ToU32(cvn::GameTheme(GameId::Cvn2).attention_mark);
  // The last player's name field, typed into: the page scrolls to it and its message.
  const auto to_last_name = [&] {
    OpenOnPage(cvn::LauncherPage::Gameplay);
    Up(Input::kKeyboard);
    Press(Input::kKeyboard);
    for (int i = 0; i < 4; ++i) Arrow(ImGuiKey_Tab);
    ASSERT_TRUE(drawer_->GetIO().WantTextInput);
  };
  const auto type_sixteen_letters = [&] {
    for (const char* letter : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P"}) {
      drawer_->GetIO().AddInputCharactersUTF8(letter);
      Frames(2);
    }
    Frames(3);
  };
  const auto message_shown = [&] {
    ImGuiWindow* page = WindowNamed("##page_body");
    if (page == nullptr) return false;
    // The last name and what is under it are at the page's end.
    ImGui::SetScrollY(page, page->ScrollMax.y);
    Frames(2);
    page = WindowNamed("##page_body");
    const ImRect message = DrawnIn(*page, warning);
    return message.Min.y <= message.Max.y;
  };

  to_last_name();
  type_sixteen_letters();
  ASSERT_TRUE(message_shown()) << "the refusal shows no message";
  ASSERT_EQ(settings_.Get("cvn_player_4_name", ""), "ABCDEFGHIJKLMNO");
  to_last_name();  // a new launcher over the same settings
  EXPECT_FALSE(message_shown()) << "the last launcher's refusal is shown";

  type_sixteen_letters();
  ASSERT_TRUE(message_shown());
  // Left with Enter: a field still being edited would write its own text over the change.
  Arrow(ImGuiKey_Enter);
  ASSERT_FALSE(drawer_->GetIO().WantTextInput);
  ASSERT_TRUE(message_shown()) << "the refusal's message went with the field's focus";
  settings_.Set("cvn_player_4_name", "Dee");
  Frames(3);
  EXPECT_FALSE(message_shown()) << "the message outlived the name it was about";
}

// ---- A controller at rest lets the launcher rest --------------------------------------------

// A connected controller is input as the keyboard is: one at rest asks for no frames, and a
// button held down keeps them coming for its repeated moves.
TEST_F(LauncherKeyboardTest, AControllerAtRestAsksForNoFramesAndAHeldButtonDoes) {
  OpenOnPage(cvn::LauncherPage::Display);
  PumpedFrames(3);
  const double nothing_due = std::numeric_limits<double>::infinity();
  EXPECT_EQ(View().idle_frame_wait, nothing_due) << "a controller at rest keeps the launcher painting";
  pad_->SetButton("dpdown", true);
  PumpedFrames(2);
  EXPECT_LE(View().idle_frame_wait, qlx::kLauncherFrameInterval) << "a held button gets no frames for its repeats";
  pad_->SetButton("dpdown", false);
  PumpedFrames(2);
  EXPECT_EQ(View().idle_frame_wait, nothing_due);
}

// ---- A folder that does not open says so ------------------------------------------------------

// "Open logs folder" with no program that opens folders (xdg-open ends with 3), or no xdg-open at
// all: the failure and the folder's path are shown under the button, in the warning colour, and
// logged.
TEST_F(LauncherKeyboardTest, AFolderThatCannotBeOpenedShowsItsPathAndIsLogged) {
  struct Case {
    const char* opener;  // the xdg-open on the path, or none
    const char* why;
  };
  const Case cases[] = {
      {"#!/bin/sh\nexit 3\n", "xdg-open ended with code 3"},
      {nullptr, "xdg-open is not installed"},
  };
  const ImU32 warning = ImGui::ColorConvertFloat4ToU32(cvn::GameTheme(GameId::Cvn2).attention_mark);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string expected = "Could not open the folder (" + std::string(c.why) +
                                 "). Open it in your file manager: " + (root_ / "logs").string();
    const auto journey = [&] {
      OpenOnPage(cvn::LauncherPage::About);
      Up(Input::kKeyboard);
      Press(Input::kKeyboard);
      for (int i = 0; i < 5; ++i) Down(Input::kKeyboard);  // to "Open logs folder"
      Press(Input::kKeyboard);
    };
    EXPECT_TRUE(OpenerFailureLogged(c.opener, journey, expected)) << "no warning in the log";
    ImGuiWindow* page = WindowNamed("##page_body");
    ASSERT_NE(page, nullptr);
    const ImRect message = DrawnIn(*page, warning);
    EXPECT_LE(message.Min.y, message.Max.y) << "no failure shown on the page";
  }
}

// ---- Up from Play, the same in every start -------------------------------------------------

// Up from Play lands on the page's frame in every start: on every page (the Achievements page,
// with nothing to focus, ringed as a whole), for every game, by keyboard and pad, however soon
// after the start it comes; Up again is the selected game's tab.
TEST_F(LauncherKeyboardTest, UpFromPlayGoesToThePageInEveryStart) {
  const auto page_frame = [] {
    ImGuiWindow* body = WindowNamed("##page_body");
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (body == nullptr || g.NavWindow == nullptr) return std::string("no page");
    if (g.NavWindow == body && g.NavId == 0) return std::string("the page as a whole");
    if (g.NavWindow == body->ParentWindow && g.NavId == body->ChildId) return std::string("the page's frame");
    return std::string("elsewhere: ") + g.NavWindow->Name + " " + std::to_string(g.NavId);
  };
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    for (int game = 0; game < 3; ++game) {
      for (int page = 0; page < cvn::kLauncherPageCount; ++page) {
        for (int frames_first : {0, 1, 3}) {
          SCOPED_TRACE(std::string(Name(input)) + ", game " + std::to_string(game) + ", page " + std::to_string(page) +
                       ", " + std::to_string(frames_first) + " frames first");
          settings_.SetSelectedGame(static_cast<GameId>(game));
          OpenOnPage(static_cast<cvn::LauncherPage>(page));
          // A page this game does not show is replaced by another; no game is installed, so the
          // Achievements page has nothing to focus.
          const bool nothing_to_focus = View().current_page == static_cast<int>(cvn::LauncherPage::Achievements);
          const std::string expected = nothing_to_focus ? "the page as a whole" : "the page's frame";
          Frames(frames_first);
          Up(input);
          EXPECT_EQ(page_frame(), expected);
          EXPECT_FALSE(G().NavDisableHighlight) << "no ring";
          Up(input);
          EXPECT_EQ(G().NavId, TabId(game)) << "Up from the page is not the selected game's tab";
        }
      }
    }
  }
}

// ---- The header's credit link -----------------------------------------------------------------

constexpr const char* kCreditLink = "https://github.com/corvane-port";

// Up from the selected tab is the credit link, ringed as every control is, and Down goes back;
// its tooltip is the pointer's, shown while the pointer is on it and gone when it leaves.
TEST_F(LauncherKeyboardTest, TheCreditLinkIsReachedByKeyboardAndPadWithItsRing) {
  for (const Input input : {Input::kKeyboard, Input::kPad}) {
    SCOPED_TRACE(Name(input));
    OpenOnPage(cvn::LauncherPage::About);
    Up(input);  // the page
    Up(input);  // the selected tab
    ASSERT_EQ(G().NavId, TabId(2));
    Up(input);
    ImGuiWindow* launcher = WindowNamed("##qlx_launcher");
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(NavWindow(), "##qlx_launcher");
    ASSERT_NE(G().NavId, TabId(2)) << "Up from the tabs goes nowhere";
    EXPECT_TRUE(FocusShows());
    ImRect link = launcher->NavRectRel[ImGuiNavLayer_Main];
    link.Translate(launcher->Pos);
    EXPECT_LT(link.Max.y, 120.0f) << "the focus is not in the header";
    // In the subtitle's line, the ring is what the accent colour draws past the link's end.
    const ImU32 accent = ImGui::ColorConvertFloat4ToU32(cvn::GameTheme(GameId::Cvn2).accent);
    float drawn_right = -FLT_MAX;
    for (const ImDrawVert& vertex : launcher->DrawList->VtxBuffer) {
      if (vertex.col == accent && vertex.pos.y > link.Min.y - 8 && vertex.pos.y < link.Max.y + 8) {
        drawn_right = std::max(drawn_right, vertex.pos.x);
      }
    }
    EXPECT_GE(drawn_right, link.Max.x + 2.0f) << "no ring around the focused link";
    EXPECT_EQ(WindowNamed("##Tooltip"), nullptr) << "a tooltip shows where the pointer is not";

    ImGuiIO& io = drawer_->GetIO();
    io.MousePos = link.GetCenter();
    Frames(2);
    EXPECT_NE(WindowNamed("##Tooltip"), nullptr) << "no tooltip under the pointer";
    io.MousePos = ImVec2(link.Max.x + 300.0f, link.Max.y + 40.0f);
    Frames(2);
    EXPECT_EQ(WindowNamed("##Tooltip"), nullptr) << "the tooltip stays after the pointer left";
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    Frames(1);
  }
}

// The credit link with no program that opens it: the failure and the address are shown under
// the subtitle, in the warning colour, and logged, as a folder that does not open is.
TEST_F(LauncherKeyboardTest, ACreditLinkThatCannotBeOpenedSaysSoAndIsLogged) {
  struct Case {
    const char* opener;  // the xdg-open on the path, or none
    const char* why;
    Input input;
  };
  const Case cases[] = {
      {"#!/bin/sh\nexit 4\n", "xdg-open ended with code 4", Input::kKeyboard},
      {nullptr, "xdg-open is not installed", Input::kPad},
  };
  const ImU32 warning = ImGui::ColorConvertFloat4ToU32(cvn::GameTheme(GameId::Cvn2).attention_mark);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string expected =
        "Could not open the link (" + std::string(c.why) + "). Open it in your web browser: " + kCreditLink;
    const auto journey = [&] {
      OpenOnPage(cvn::LauncherPage::About);
      for (int i = 0; i < 3; ++i) Up(c.input);  // the page, the tab, the link
      Press(c.input);
    };
    EXPECT_TRUE(OpenerFailureLogged(c.opener, journey, expected)) << "no warning in the log";
    ImGuiWindow* launcher = WindowNamed("##qlx_launcher");
    ASSERT_NE(launcher, nullptr);
    const ImRect message = DrawnIn(*launcher, warning);
    EXPECT_LE(message.Min.y, message.Max.y) << "no failure shown";
    EXPECT_LT(message.Max.y, 200.0f) << "the failure is not in the header";
  }
}

}  // namespace
