/*
 * Checks the decisions and texts behind the launcher's Play page, shortcut keys, page visibility
 * and install reports, without drawing anything. Helpers build game states and install outcomes
 * from entries of kGameDefinitions; the functions under test turn them into a message, a card or a
 * report, which is mostly compared word for word, so a change of wording in the launcher must be
 * repeated here. The key tests start from an input that is accepted and spoil one field at a time.
 */
#include <gtest/gtest.h>

#include "launcher/launcher.h"

namespace {

using cvn::GameFilesStatus;
using cvn::InstallStatus;

// Both entries are picked by position, and the expected texts contain their names, keys and title
// ID, so reordering kGameDefinitions breaks these tests.
const cvn::GameDefinition& kBase = cvn::kGameDefinitions[0];
const cvn::GameDefinition& kSecond = cvn::kGameDefinitions[2];

// Changes a copy, because the table entry is shared with the other tests. The key and names stay
// those of the game given, so the expected texts still name that game.
cvn::GameDefinition Unsupported(const cvn::GameDefinition& game) {
  cvn::GameDefinition copy = game;
  copy.runtime_supported = 0;
  return copy;
}

// The state keeps the address of the game, not a copy, so the game must outlive it. Passing the
// result of Unsupported() directly would leave the pointer dangling; hold it in a local first. The
// folder is built from the key, which gives "/games/cvn1" for kBase.
cvn::GameState StateWith(const cvn::GameDefinition& game, GameFilesStatus status, std::string detail = {}) {
  cvn::GameState state;
  state.definition = &game;
  state.folder = "/games/" + std::string(game.key);
  state.files_check.status = status;
  state.files_check.detail = std::move(detail);
  return state;
}

TEST(LauncherNotReadyMessage, NamesWhyPlayCannotGoAhead) {
  const cvn::GameDefinition unsupported = Unsupported(kBase);
  struct Case {
    const cvn::GameDefinition* game;
    GameFilesStatus status;
    const char* reason;
    const char* expected;
  };
  // The order of the checks shows in the rows where two causes meet. Files that are not Valid win
  // over everything, so the last row gets the general message although the game is also
  // unsupported. With Valid files, an unsupported game wins over the reason given, as in the
  // second row, and only then is the reason itself shown.
  const Case cases[] = {
      {&unsupported, GameFilesStatus::Valid, "", "Corvane cannot be started by this port yet."},
      {&unsupported, GameFilesStatus::Valid, "some reason", "Corvane cannot be started by this port yet."},
      {&kBase, GameFilesStatus::Valid, "The program is missing.", "The program is missing."},
      {&kBase, GameFilesStatus::Missing, "The program is missing.", "The game files are not ready: see the Play page."},
      {&kBase, GameFilesStatus::Incomplete, "", "The game files are not ready: see the Play page."},
      {&unsupported, GameFilesStatus::ReadError, "", "The game files are not ready: see the Play page."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvn::NotReadyMessage(*c.game, c.status, c.reason), c.expected);
  }
}

TEST(LauncherPlayCard, OneRowPerFilesState) {
  const cvn::GameDefinition unsupported = Unsupported(kBase);
  struct Case {
    cvn::GameState state;
    const char* reason;
    qlx::CardState card;
    const char* title;
    const char* detail;
  };
  // Valid files alone do not make the card ready: a reason, or a game without runtime support,
  // turns it to attention and replaces the folder in the detail line. Unrecognized and
  // DifferentVersion share one text. The cast value 42 matches no status used here and must read
  // like Missing, so an unexpected value still gives a usable card.
  const Case cases[] = {
      {StateWith(kBase, GameFilesStatus::Valid), "", qlx::CardState::kReady, "Ready to play", "/games/cvn1"},
      {StateWith(kBase, GameFilesStatus::Valid), "No program.", qlx::CardState::kAttention, "Game files verified", "No program."},
      {StateWith(unsupported, GameFilesStatus::Valid), "", qlx::CardState::kAttention, "Game files verified",
       "This game has no recompiled runtime in this build yet."},
      {StateWith(kBase, GameFilesStatus::Incomplete, "engine.ini"), "", qlx::CardState::kAttention, "Game files incomplete",
       "Missing or changed: engine.ini"},
      {StateWith(kBase, GameFilesStatus::Unrecognized), "", qlx::CardState::kAttention, "Different version of the game",
       "The installed files are not the supported version."},
      {StateWith(kBase, GameFilesStatus::DifferentVersion), "", qlx::CardState::kAttention, "Different version of the game",
       "The installed files are not the supported version."},
      {StateWith(kBase, GameFilesStatus::ReadError), "", qlx::CardState::kAttention, "Could not read the game files",
       "Check that the game folder and default.xex can be read."},
      {StateWith(kBase, GameFilesStatus::Missing), "", qlx::CardState::kAttention, "Game files needed",
       "This port requires your own Xbox 360 disc image."},
      {StateWith(kBase, static_cast<GameFilesStatus>(42)), "", qlx::CardState::kAttention, "Game files needed",
       "This port requires your own Xbox 360 disc image."},
  };
  for (const Case& c : cases) {
    // A progress of 0.5 is passed although no install is running, to show that it is ignored:
    // outside an install the card's progress must be negative.
    const cvn::StatusCardText card = cvn::PlayStatusCard(c.state, c.reason, false, 0.5f);
    EXPECT_EQ(card.state, c.card) << c.title;
    EXPECT_EQ(card.title, c.title);
    EXPECT_EQ(card.detail, c.detail);
    EXPECT_LT(card.progress, 0.0f);
  }
  // A running install takes precedence over the files' state: these files are Valid, yet the card
  // is busy and not ready.
  const cvn::StatusCardText busy = cvn::PlayStatusCard(StateWith(kBase, GameFilesStatus::Valid), "", true, -1.0f);
  EXPECT_EQ(busy.state, qlx::CardState::kBusy);
  EXPECT_EQ(busy.title, "Installing game files");
  EXPECT_EQ(busy.progress, 0.0f);  // indeterminate reads as 0
}

TEST(LauncherPlayCard, PackageHelpNamesTheSourceAndTitleId) {
  // The two escaped bytes are one UTF-8 character. The space after them also ends the second hex
  // escape; a hex digit placed there would be read as part of it.
  EXPECT_EQ(cvn::GamePackageHelp(kSecond), "Xbox 360 disc \xC2\xB7 Title ID 4156082F");
}

// The install row's control goes as an install starts and ends: focus that was on it moves on
// to the row's new control (the task's Cancel while it runs), or, once it has ended, to Play
// whenever the game is ready, otherwise to the row's button; focus anywhere else stays.
TEST(LauncherInstallRowFocus, FollowsTheRowOrGoesToPlayOnlyWhenItWasOnTheRow) {
  using cvn::InstallRowFocus;
  struct Case {
    bool focus_on_replaced, running, ready;
    InstallRowFocus expected;
  };
  // When the focus was on the replaced control, running is decided before ready: the second row
  // goes to the row's control although the game is ready. Ready counts only once the task has
  // ended.
  const Case cases[] = {
      {true, true, false, InstallRowFocus::kRowControl},   // started: on to Cancel
      {true, true, true, InstallRowFocus::kRowControl},    // a reinstall started over a ready game
      {true, false, true, InstallRowFocus::kPlay},         // installed, or a reinstall of a ready
                                                           // game failed or cancelled: Enter plays
      {true, false, false, InstallRowFocus::kRowControl},  // failed or cancelled, not ready: the button
      {false, true, false, InstallRowFocus::kStay},
      {false, false, true, InstallRowFocus::kStay},        // the user had moved on
      {false, false, false, InstallRowFocus::kStay},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvn::FocusAfterInstallRowChange(c.focus_on_replaced, c.running, c.ready), c.expected)
        << c.focus_on_replaced << c.running << c.ready;
  }
}

TEST(LauncherGameFilesLog, ReadsNoneAndNotReadForMissingParts) {
  // Only the status is set here, so the profile pointer is null, the size is 0 and the hash is
  // empty. The text must put words in place of the profile and the hash, and must not follow the
  // null pointer.
  cvn::GameState state = StateWith(kBase, GameFilesStatus::Missing);
  EXPECT_EQ(cvn::GameFilesLogText(state),
            "Game files (cvn1): missing (profile none, default.xex 0 bytes, SHA-256 not read)");
  state.files_check.status = GameFilesStatus::Valid;
  state.files_check.profile = &cvn::ProfileForGame(kBase);
  state.files_check.default_xex_size = 3850240;
  state.files_check.sha256 = "AB12";
  EXPECT_EQ(cvn::GameFilesLogText(state),
            "Game files (cvn1): valid (profile cvn-x360, default.xex 3850240 bytes, SHA-256 AB12)");
}

// The decision for `base` with one thing changed by the function given to the result.
template <typename Input, typename Decide>
auto WithChange(const Input& base, Decide decide) {
  // Captures base and decide by value, so the returned function does not depend on the caller's
  // variables. Each call changes a fresh copy of base, so one change never carries over into the
  // next check.
  return [base, decide](auto change) {
    Input input = base;
    change(input);
    return decide(input);
  };
}

TEST(LauncherKeys, CtrlSSavesOnlyWhenNothingElseOwnsTheKey) {
  // The fields are set by position: the S press and Ctrl are on, and the four blockers are off.
  // This must be accepted first, or the refusals below would prove nothing about the field they
  // change.
  const cvn::SaveKeyInput base{true, true, false, false, false, false};
  EXPECT_TRUE(cvn::ShouldSaveOnCtrlS(base));
  const auto with = WithChange(base, cvn::ShouldSaveOnCtrlS);
  EXPECT_FALSE(with([](auto& i) { i.s_pressed = false; }));
  EXPECT_FALSE(with([](auto& i) { i.ctrl_held = false; }));
  EXPECT_FALSE(with([](auto& i) { i.wants_text_input = true; }));
  EXPECT_FALSE(with([](auto& i) { i.popup_open = true; }));
  EXPECT_FALSE(with([](auto& i) { i.play_pending = true; }));
  EXPECT_FALSE(with([](auto& i) { i.capturing_key = true; }));

  // F11: a key capture and the open file dialog own the press, as does a switch still settling.
  const cvn::FullscreenKeyInput f11{true, false, false, false, false};
  EXPECT_TRUE(cvn::ShouldToggleFullscreenOnF11(f11));
  const auto f11_with = WithChange(f11, cvn::ShouldToggleFullscreenOnF11);
  EXPECT_FALSE(f11_with([](auto& i) { i.f11_pressed = false; }));
  EXPECT_FALSE(f11_with([](auto& i) { i.play_pending = true; }));
  EXPECT_FALSE(f11_with([](auto& i) { i.request_pending = true; }));
  EXPECT_FALSE(f11_with([](auto& i) { i.dialog_open = true; }));
  EXPECT_FALSE(f11_with([](auto& i) { i.capturing_key = true; }));

  // kQuit is needed but not sufficient: either flag alone holds it back. With both flags off,
  // kPlay still does not quit.
  EXPECT_TRUE(cvn::ShouldQuit(qlx::FrameResult::kQuit, false, false));
  EXPECT_FALSE(cvn::ShouldQuit(qlx::FrameResult::kQuit, true, false));
  EXPECT_FALSE(cvn::ShouldQuit(qlx::FrameResult::kQuit, false, true));  // Escape never quits
  EXPECT_FALSE(cvn::ShouldQuit(qlx::FrameResult::kPlay, false, false));
}

TEST(LauncherPages, BitsOfTheGameDecideVisibility) {
  EXPECT_TRUE(cvn::PageBitSet(0x7F, cvn::LauncherPage::About));
  // A page's bit is its place in the page list. Achievements is page 4, so clearing bit 4 turns
  // 0x7F into 0x6F and hides that page alone. The title check below ties the same number to the
  // page table; moving a page means changing both and the games' masks.
  EXPECT_FALSE(cvn::PageBitSet(0x7F & ~(1u << 4), cvn::LauncherPage::Achievements));
  EXPECT_TRUE(cvn::PageBitSet(0x01, cvn::LauncherPage::Play));
  EXPECT_STREQ(cvn::kLauncherPages[4].title, "Achievements");
  EXPECT_STREQ(cvn::kLauncherPages[0].subtitle, "Check the game files and start playing.");
}

// The counts are filled in for every status, including failures, so their absence from the
// cancelled and failed texts comes from the status and not from empty data.
cvn::InstallOutcome Outcome(InstallStatus status, std::string detail = {}) {
  cvn::InstallOutcome outcome(kSecond);
  outcome.status = status;
  outcome.detail = std::move(detail);
  outcome.files = 3;
  outcome.bytes = 12665195;
  return outcome;
}

TEST(LauncherInstallReport, EachEndHasItsLogToastAndMessage) {
  const cvn::InstallReport installed = cvn::ReportFinishedInstall(Outcome(InstallStatus::Installed), 2, "");
  EXPECT_TRUE(installed.installed);
  EXPECT_FALSE(installed.warning);
  EXPECT_EQ(installed.log_text, "Game files installed: 3 files, 12665195 bytes");
  EXPECT_EQ(installed.toast, "Game files installed. Corvane 2 is ready.");
  EXPECT_EQ(installed.toast_seconds, 6.0);
  EXPECT_TRUE(installed.message_title.empty());

  const cvn::InstallReport cancelled = cvn::ReportFinishedInstall(Outcome(InstallStatus::Cancelled), 4, "");
  EXPECT_FALSE(cancelled.warning);
  EXPECT_EQ(cancelled.log_text, "Game install cancelled");
  EXPECT_EQ(cancelled.toast_seconds, 6.0);
  EXPECT_TRUE(cancelled.message_title.empty());

  // The parts of a failure go to different places: the outcome's detail, "needs 7 GB", appears
  // only in the log, the text passed in becomes the title and the toast, and the message detail is
  // advice chosen for this status. The toast stays for 8 seconds instead of 6.
  const cvn::InstallReport failed =
      cvn::ReportFinishedInstall(Outcome(InstallStatus::NotEnoughSpace, "needs 7 GB"), 3, "Not enough disk space");
  EXPECT_TRUE(failed.warning);
  EXPECT_FALSE(failed.installed);
  EXPECT_EQ(failed.log_text, "Game install failed: Not enough disk space (needs 7 GB)");
  EXPECT_EQ(failed.message_title, "Not enough disk space");
  EXPECT_EQ(failed.message_detail, "Free some space next to the program and try again.");
  EXPECT_EQ(failed.toast, "Install failed: Not enough disk space");
  EXPECT_EQ(failed.toast_seconds, 8.0);
}

// A job that ended by an exception never wrote its outcome: the end is a failure that carries the
// task's text, and never "Game files installed".
TEST(LauncherInstallReport, AnOutcomeNeverWrittenIsAFailureWithTheTaskText) {
  // The status is left as constructed, which must not count as Installed. With no detail of its
  // own in the outcome, the task's text has to reach the toast, the message and the log.
  const cvn::InstallOutcome untouched(kSecond);
  const cvn::InstallReport report = cvn::ReportFinishedInstall(untouched, 3, "basic_string::_M_create");
  EXPECT_FALSE(report.installed);
  EXPECT_TRUE(report.warning);
  EXPECT_EQ(report.toast, "Install failed: basic_string::_M_create");
  EXPECT_EQ(report.toast_seconds, 8.0);
  EXPECT_FALSE(report.message_title.empty());
  EXPECT_EQ(report.message_detail, "basic_string::_M_create");
  // A find result of 0 means the log text starts with this prefix. What lies between the prefix
  // and the task's text is left open, as is the wording of the title.
  EXPECT_EQ(report.log_text.find("Game install failed: "), 0u);
  EXPECT_NE(report.log_text.find("basic_string::_M_create"), std::string::npos);
}

}  // namespace

namespace {

#ifdef CVN_TEST_SEAMS  // the launcher script is a test seam
TEST(LauncherTestScript, ParsesActionsAtFramesAndSkipsTheRest) {
  // Eight items give four steps. The others are dropped one by one without stopping the parse:
  // "bad" has no @, "@3" no action, "x@" no frame, and "y@1z" has a letter after its number. The
  // steps keep the order of the text and are not sorted by frame, so 40 comes before 7 and 12.
  const auto steps = cvn::testing::ParseLauncherScript("install@40,tab2@5,pad-start@7,bad,@3,x@,y@1z,tab0@12");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].action, "install");
  EXPECT_EQ(steps[0].frame, 40);
  EXPECT_EQ(steps[1].action, "tab2");
  EXPECT_EQ(steps[2].action, "pad-start");
  EXPECT_EQ(steps[2].frame, 7);
  EXPECT_EQ(steps[3].frame, 12);
  EXPECT_TRUE(cvn::testing::ParseLauncherScript("").empty());
}
#endif

}  // namespace
