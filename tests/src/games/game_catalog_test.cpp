/*
 * Builds game catalogs over temporary folders and checks which folder, disc image and status each
 * game ends up with. The constructor does the whole scan, including the handling of backup and
 * staging folders, so most tests lay out files first, construct a catalog and then read its state.
 * The disc probe and the folder check are passed in as functions: scripted ones isolate the
 * selection rules and record their calls, while other tests use the real ones on synthetic files.
 * Install tests also depend on lock lifetime, as the same folders are treated differently while a
 * lock is held.
 */
#include "games/game_catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/disc_image.h"
#include "fixtures/lock_holder.h"
#include "fixtures/temp_dir.h"
#include "rex/testing/capture_sink.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::TempDir;
using cvn::DiscIdentity;
using cvn::GameCatalog;
using cvn::GameFilesCheck;
using cvn::GameFilesStatus;
using cvn::GameId;

// Creates missing parent folders and replaces an existing file. A failed write is not reported
// here and shows up only in later checks.
void Touch(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The first two discs share a title id, so only the media id tells them apart.
constexpr DiscIdentity kBaseDisc{0x415607DA, 0x26848425};
constexpr DiscIdentity kGoldDisc{0x415607DA, 0x5A20A6D4};
constexpr DiscIdentity kSecondDisc{0x4156082F, 0x39B3E2C9};

// A folder check that answers from a table of folder -> status; other folders are Missing. The
// profile is set for every status past Unrecognized, as the real check does.
struct ScriptedCheck {
  std::map<fs::path, GameFilesStatus> statuses;
  // A pointer, so that copies of this object made when it is passed as a function still record
  // into the test's one list. Null turns recording off.
  std::vector<fs::path>* calls = nullptr;

  GameFilesCheck operator()(const cvn::GameDefinition& game, const fs::path& folder) const {
    if (calls) calls->push_back(folder);
    GameFilesCheck check;
    const auto it = statuses.find(folder);
    if (it == statuses.end()) return check;
    check.status = it->second;
    // Depends on the order of the enumerators: the statuses from DifferentVersion onwards are
    // those that carry a profile.
    if (check.status >= GameFilesStatus::DifferentVersion) check.profile = &cvn::ProfileForGame(game);
    return check;
  }
};

const cvn::GameState& Gold(const GameCatalog& c) { return c.games[1]; }

TEST(GameCatalog, NoGamesRootGivesDefaultsForEveryGame) {
  TempDir dir{"cvn_catalog"};
  const fs::path root = dir.path() / "absent";
  // The probe would accept any image as the base disc, so the empty sources below show that
  // nothing was probed in an absent root.
  GameCatalog catalog(root, {}, [](const fs::path&) { return std::optional(kBaseDisc); }, {});
  for (const cvn::GameDefinition& game : cvn::kGameDefinitions) {
    const cvn::GameState& state = catalog.games[cvn::ToIndex(game.id)];
    // Compares addresses: the state must refer to the entry in the global table, not to an equal
    // copy.
    EXPECT_EQ(state.definition, &game);
    EXPECT_EQ(state.folder, root / game.key);
    EXPECT_EQ(state.files_check.status, GameFilesStatus::Missing);
    EXPECT_TRUE(state.source.empty());
  }
  EXPECT_FALSE(catalog.data_root_game);
}

// Two folders compete for the gold game, its key folder and then "extracted". The first Valid one
// wins; failing that, the first that is not Missing; failing that, the key folder.
TEST(GameCatalog, CandidateOrderValidWinsThenFirstNonMissing) {
  TempDir dir{"cvn_catalog"};
  const fs::path root = dir.path();
  const fs::path key = root / "cvn1-gold", extracted = root / "extracted";
  struct Case {
    const char* what;
    std::map<fs::path, GameFilesStatus> statuses;
    fs::path folder;
    GameFilesStatus status;
  };
  // With the key at DifferentVersion and "extracted" Incomplete, neither is Valid, so the earlier
  // one is kept; statuses are not ranked beyond that.
  const std::vector<Case> cases = {
      {"only extracted valid", {{extracted, GameFilesStatus::Valid}}, extracted, GameFilesStatus::Valid},
      {"both valid: key first",
       {{key, GameFilesStatus::Valid}, {extracted, GameFilesStatus::Valid}},
       key,
       GameFilesStatus::Valid},
      {"key other version, extracted valid",
       {{key, GameFilesStatus::DifferentVersion}, {extracted, GameFilesStatus::Valid}},
       extracted,
       GameFilesStatus::Valid},
      {"key other version, extracted incomplete",
       {{key, GameFilesStatus::DifferentVersion}, {extracted, GameFilesStatus::Incomplete}},
       key,
       GameFilesStatus::DifferentVersion},
      {"key missing, extracted unreadable",
       {{extracted, GameFilesStatus::ReadError}},
       extracted,
       GameFilesStatus::ReadError},
      {"nothing", {}, key, GameFilesStatus::Missing},
  };
  for (const Case& c : cases) {
    // None of these folders exist on disk; the scripted check alone decides.
    GameCatalog catalog(root, {}, {}, ScriptedCheck{c.statuses});
    EXPECT_EQ(Gold(catalog).folder, c.folder) << c.what;
    EXPECT_EQ(Gold(catalog).files_check.status, c.status) << c.what;
  }
}

TEST(GameCatalog, ScanGameKeepsSourceAndChecksEachCandidateOnce) {
  TempDir dir{"cvn_catalog"};
  std::vector<fs::path> calls;
  // An empty table makes every folder Missing, so no early match can cut the list of candidates
  // short.
  ScriptedCheck check{{}, &calls};
  GameCatalog catalog(dir.path(), {}, {}, check);
  EXPECT_EQ(calls.size(), 4u);  // cvn1, cvn1-gold, extracted, cvn2
  // A made-up path that no scan could have found: if it survives, ScanGame did not touch the image
  // choice.
  catalog.games[2].source = "/some/image.iso";
  calls.clear();
  catalog.ScanGame(GameId::Cvn2);
  // The second game has a single candidate here; "extracted" is tried for the gold game only.
  EXPECT_EQ(calls, std::vector<fs::path>{dir.path() / "cvn2"});
  EXPECT_EQ(catalog.games[2].source, "/some/image.iso");
}

TEST(GameCatalog, GameDataRootIsIdentifiedAgainstAllProfiles) {
  TempDir dir{"cvn_catalog"};
  const fs::path data_root = dir.path() / "elsewhere";
  // A second-game executable of the right identity but the wrong size still names the game.
  cvn::fixtures::Xex2Options o;
  o.title_id = kSecondDisc.title_id;
  o.media_id = kSecondDisc.media_id;
  o.original_name = "Pellin-xenon-fin.pe";
  // The game is named from the ids in this header, although the file is not a complete executable.
  Touch(data_root / "default.xex", cvn::fixtures::MakeXex2Header(o));

  std::vector<fs::path> calls;
  GameCatalog catalog(dir.path() / "game", data_root, {},
                      ScriptedCheck{{{data_root, GameFilesStatus::DifferentVersion},
                                     {dir.path() / "game" / "cvn2", GameFilesStatus::Valid}},
                                    &calls});
  ASSERT_EQ(catalog.data_root_game, GameId::Cvn2);
  // Positions 0 to 2 are cvn1, cvn1-gold and extracted, so the data root comes before the second
  // game's own folder.
  EXPECT_EQ(calls.at(3), data_root);  // the second game's first candidate
  // Being first is not enough: the data root holds a different version, so the Valid folder after
  // it is chosen.
  EXPECT_EQ(catalog.games[2].folder, dir.path() / "game" / "cvn2");

  GameCatalog valid(dir.path() / "game", data_root, {},
                    ScriptedCheck{{{data_root, GameFilesStatus::Valid}}});
  EXPECT_EQ(valid.games[2].folder, data_root);
  // The data root is offered only to the game it was identified as.
  EXPECT_EQ(valid.games[0].folder, dir.path() / "game" / "cvn1");

  GameCatalog unknown(dir.path() / "game", dir.path() / "nothing_here", {}, {});
  EXPECT_FALSE(unknown.data_root_game);
}

// A game program's --game_data_root that holds no release of its game is still the folder the
// user gave: the check names it and what is wrong in it, not the games folder beside the program.
TEST(GameCatalog, AGameProgramsDataRootIsCheckedWhateverItHolds) {
  TempDir dir{"cvn_catalog"};
  cvn::fixtures::Xex2Options changed;
  // Flipping the lowest bit turns 0x4156082F into 0x4156082E, a title that belongs to no known
  // game.
  changed.title_id = kSecondDisc.title_id ^ 1;  // a changed title id
  changed.media_id = kSecondDisc.media_id;
  // The last two cases put something other than a file where the executable belongs, and the
  // detail text must say so. The FIFO matters most: opening one for reading normally blocks until
  // a writer appears, so its type has to be looked at before it is opened.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    GameFilesStatus status;
    const char* detail;  // what the finding says stands where default.xex should be
  } cases[] = {
      {"no default.xex", [](const fs::path&) {}, GameFilesStatus::Missing, ""},
      {"another title",
       [&](const fs::path& root) { Touch(root / "default.xex", cvn::fixtures::MakeXex2Header(changed)); },
       GameFilesStatus::Unrecognized, ""},
      {"a FIFO", [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "default.xex").c_str(), 0644), 0); },
       GameFilesStatus::Missing, "is not a regular file"},
      {"a folder", [](const fs::path& root) { fs::create_directories(root / "default.xex"); }, GameFilesStatus::Missing,
       "is a folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path data_root = dir.path() / ("given" + std::to_string(++n));
    fs::create_directories(data_root);
    // An ASSERT failing inside the lambda returns from the lambda only, and the loop goes on.
    c.make(data_root);
    GameCatalog catalog(dir.path() / "game", data_root, {}, {});
    // The contents alone do not identify a game in any of the cases; the claim below is what ties
    // the folder to one.
    EXPECT_FALSE(catalog.data_root_game) << c.what;
    catalog.ClaimDataRoot(GameId::Cvn2);
    EXPECT_EQ(catalog.data_root_game, GameId::Cvn2) << c.what;
    EXPECT_EQ(catalog.games[2].folder, data_root) << c.what;
    EXPECT_EQ(catalog.games[2].files_check.status, c.status) << c.what;
    EXPECT_EQ(catalog.games[2].files_check.detail, c.detail) << c.what;
    // Claiming the root for one game must not move the others.
    EXPECT_EQ(catalog.games[0].folder, dir.path() / "game" / "cvn1") << c.what;
  }
}

TEST(GameCatalog, DiscImagesSortedByPathExtensionIgnoringCase) {
  TempDir dir{"cvn_catalog"};
  const fs::path root = dir.path();
  // Created out of order, so that the sorted result cannot come from the order of creation. One
  // name has .iso only in its middle.
  for (const char* name : {"b.iso", "a.ISO", "c.iso", "x.iso.bak", "unknown.iso", "gold.Iso"}) {
    Touch(root / name);
  }
  // A folder with an image's name and an image one level down must both stay out of the probe.
  fs::create_directories(root / "folder.iso");
  fs::create_directories(root / "sub");
  Touch(root / "sub" / "0.iso");
  std::vector<fs::path> probed;
  auto probe = [&](const fs::path& image) -> std::optional<DiscIdentity> {
    probed.push_back(image.filename());
    const std::string name = image.filename().string();
    if (name == "gold.Iso") return kGoldDisc;
    if (name == "unknown.iso") return DiscIdentity{0x11111111, 0x22222222};
    if (name == "c.iso") return std::nullopt;
    return kBaseDisc;
  };
  GameCatalog catalog(root, {}, probe, {});
  // Every image is probed, even after a.ISO has already supplied the first game.
  EXPECT_EQ(probed, (std::vector<fs::path>{"a.ISO", "b.iso", "c.iso", "gold.Iso", "unknown.iso"}));
  // Both a.ISO and b.iso are base discs; the first in path order is taken.
  EXPECT_EQ(catalog.games[0].source, root / "a.ISO");
  EXPECT_EQ(catalog.games[1].source, root / "gold.Iso");
  // An identity that matches no game and a failed probe both leave the source empty.
  EXPECT_TRUE(catalog.games[2].source.empty());

  fs::remove(root / "a.ISO");
  fs::remove(root / "b.iso");
  // A new scan must clear a source whose image is gone, not just fill in new ones. The files that
  // remain hold no base disc.
  catalog.ScanDiscImages();
  EXPECT_TRUE(catalog.games[0].source.empty());
}

TEST(GameCatalog, GameForDiscAndProbeResult) {
  EXPECT_EQ(cvn::GameForDisc(kBaseDisc), GameId::Cvn1);
  EXPECT_EQ(cvn::GameForDisc(kGoldDisc), GameId::Cvn1Gold);
  EXPECT_EQ(cvn::GameForDisc(kSecondDisc), GameId::Cvn2);
  // A second-game title id with the base game's media id: both halves have to match the same game.
  EXPECT_EQ(cvn::GameForDisc({0x4156082F, 0x26848425}), std::nullopt);
  EXPECT_EQ(cvn::DiscIdentityFromProbe(0), std::nullopt);
  // The low half holds the title id, and zero there means no identity, whatever the high half
  // contains.
  EXPECT_EQ(cvn::DiscIdentityFromProbe(0x1234567800000000ull), std::nullopt);
  // Splits into media id 0x5A20A6D4 in the high half and title id 0x415607DA in the low half.
  EXPECT_EQ(cvn::DiscIdentityFromProbe(0x5A20A6D4415607DAull), std::optional(kGoldDisc));
  // A zero media id is accepted, unlike a zero title id.
  EXPECT_EQ(cvn::DiscIdentityFromProbe(0x415607DAull), (std::optional(DiscIdentity{0x415607DA, 0})));
}

TEST(GameCatalog, RealProbeOnSyntheticDiscImages) {
  TempDir dir{"cvn_catalog"};
  cvn::fixtures::DiscImageDesc desc;
  // Uses the second known partition position, so a probe that tried just the first would find
  // nothing.
  desc.partition_base = cvn::fixtures::kDiscPartitionBases[1];
  // The upper-case name shows that the executable is looked up without regard to case.
  desc.root = {cvn::fixtures::DiscDefaultXex(kSecondDisc.title_id, kSecondDisc.media_id, "DEFAULT.XEX"),
               cvn::fixtures::DiscFile("build.xml", std::string(220, 'b'))};
  cvn::fixtures::WriteDiscImage(dir.path() / "second.iso", desc);
  Touch(dir.path() / "notes.iso", "this is a text file");
  EXPECT_EQ(cvn::ProbeDiscImage(dir.path() / "second.iso"), std::optional(kSecondDisc));
  EXPECT_EQ(cvn::ProbeDiscImage(dir.path() / "notes.iso"), std::nullopt);
  EXPECT_EQ(cvn::ProbeDiscImage(dir.path() / "absent.iso"), std::nullopt);
  // The byte 0xFF cannot occur in UTF-8. Such a name must give an empty result, not an exception
  // from a path conversion.
  EXPECT_EQ(cvn::ProbeDiscImage(dir.path() / "bad\xff.iso"), std::nullopt);

  GameCatalog catalog(dir.path(), {}, cvn::ProbeDiscImage, {});
  // The text file is also listed and probed, but supplies no identity and so does not disturb the
  // result.
  EXPECT_EQ(catalog.games[2].source, dir.path() / "second.iso");
}

TEST(GameCatalog, OrphanedBackupIsRestoredWhenTheGameFolderIsGone) {
  TempDir dir{"cvn_catalog"};
  const fs::path root = dir.path();
  Touch(root / "cvn1.backup" / "default.xex", "old copy");
  Touch(root / "cvn2.backup" / "default.xex", "stale backup");
  // This text is no complete game, which matters: beside a complete game folder the backup would
  // be removed.
  Touch(root / "cvn2" / "default.xex", "current copy");

  GameCatalog catalog(root, {}, {}, {});
  EXPECT_TRUE(fs::exists(root / "cvn1" / "default.xex"));
  // The backup is moved into place, not copied.
  EXPECT_FALSE(fs::exists(root / "cvn1.backup"));
  // With a game folder in place the backup is left for the next install to clear.
  EXPECT_TRUE(fs::exists(root / "cvn2.backup"));
  // Existence alone would not reveal that the backup had overwritten the folder, so the contents
  // are read.
  std::ifstream in(root / "cvn2" / "default.xex");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "current copy");
}

TEST(GameCatalog, BackupOfARunningInstallIsLeftAlone) {
  TempDir dir{"cvn_catalog"};
  Touch(dir.path() / "cvn1.backup" / "default.xex");
  {
    // Marks an install in this process as running until the end of the block; the same call
    // succeeds after it.
    cvn::InstallInProgress busy(GameId::Cvn1);
    EXPECT_FALSE(cvn::RestoreOrphanedBackup(dir.path(), cvn::kGameDefinitions[0]));
    EXPECT_TRUE(fs::exists(dir.path() / "cvn1.backup"));
  }
  EXPECT_TRUE(cvn::RestoreOrphanedBackup(dir.path(), cvn::kGameDefinitions[0]));
  // A plain file in the backup's place is not a game folder.
  Touch(dir.path() / "cvn2.backup");
  // The third entry is the second game, which has no folder here, so only the backup's file type
  // can cause the refusal.
  EXPECT_FALSE(cvn::RestoreOrphanedBackup(dir.path(), cvn::kGameDefinitions[2]));
}

// Another program installing the second game holds its lock: a start-up scan meanwhile leaves
// its staging folder, and the backup it moved aside, alone. Once that program is gone they are
// what an interrupted install left, and go.
TEST(GameCatalog, TheFoldersOfAnInstallInAnotherProcessAreLeftAlone) {
  TempDir dir{"cvn_catalog"};
  const fs::path root = dir.path();
  Touch(root / "cvn2.staging" / "extra77.bin", "being extracted");
  Touch(root / "cvn2.backup" / "default.xex", "moved aside");
  cvn::fixtures::LockHolder install(root / "cvn2.install-lock");
  // Without the lock really held, the checks below would test an ordinary scan.
  ASSERT_TRUE(install.holding());
  {
    const GameCatalog catalog(root, {}, {}, {});
    EXPECT_TRUE(fs::exists(root / "cvn2.staging" / "extra77.bin"));
    EXPECT_TRUE(fs::exists(root / "cvn2.backup"));
    // The game folder is missing and a backup exists, which would normally lead to a restore; the
    // held lock is what prevents it.
    EXPECT_FALSE(fs::exists(root / "cvn2")) << "the running install's backup was put back";
  }
  install.Kill();
  // Starts after the first scan, so the message can only come from the second one.
  rex::testing::ScopedCapture capture("core");
  const GameCatalog catalog(root, {}, {}, {});
  EXPECT_FALSE(fs::exists(root / "cvn2.staging"));
  // The staging folder is thrown away, while the backup becomes the game folder again.
  EXPECT_TRUE(fs::exists(root / "cvn2" / "default.xex"));
  EXPECT_TRUE(capture.contains("Removed " + (root / "cvn2.staging").string() + ", left by an interrupted install"));
  EXPECT_FALSE(fs::exists(root / "cvn2.install-lock")) << "the scan lets go of the lock it took, and its file";
}

// An install killed after its new folder was in place leaves the whole previous copy beside
// it: a scan that finds the game folder complete removes it and says so; beside an incomplete
// folder, or while an install runs, it stays.
TEST(GameCatalog, ABackupBesideACompleteGameFolderIsRemoved) {
  TempDir dir{"cvn_catalog"};
  const fs::path root = dir.path();
  Touch(root / "cvn2" / "default.xex", "the new copy");
  Touch(root / "cvn2.backup" / "default.xex", "the previous copy");
  Touch(root / "cvn1" / "default.xex", "a broken copy");
  Touch(root / "cvn1.backup" / "default.xex", "the previous copy");
  // The placeholder files are no real games, so the script declares one folder complete and the
  // other incomplete.
  const ScriptedCheck check{{{root / "cvn2", GameFilesStatus::Valid}, {root / "cvn1", GameFilesStatus::Incomplete}}};
  {
    cvn::fixtures::LockHolder install(root / "cvn2.install-lock");
    ASSERT_TRUE(install.holding());
    const GameCatalog catalog(root, {}, {}, check);
    // A complete game folder is not reason enough while the lock is held. The holder goes out of
    // scope before the next scan.
    EXPECT_TRUE(fs::exists(root / "cvn2.backup"));
  }
  rex::testing::ScopedCapture capture("core");
  const GameCatalog catalog(root, {}, {}, check);
  EXPECT_FALSE(fs::exists(root / "cvn2.backup"));
  EXPECT_TRUE(fs::exists(root / "cvn2" / "default.xex"));
  EXPECT_TRUE(capture.contains("Removed " + (root / "cvn2.backup").string() +
                               ", the previous copy an interrupted install left beside the complete game folder"));
  // Beside an incomplete folder the backup may be the only whole copy, so it must survive the
  // scan.
  EXPECT_TRUE(fs::exists(root / "cvn1.backup" / "default.xex"));
}

TEST(GameCatalog, FormatSelectedGame) {
  // Filled in by hand, without a catalog, because the formatter reads nothing but the state and
  // the reason it is given.
  cvn::GameState state;
  state.definition = &cvn::kGameDefinitions[2];
  state.files_check.status = GameFilesStatus::Valid;
  state.files_check.profile = &cvn::ProfileForGame(cvn::kGameDefinitions[2]);
  state.source = "/games/c2.iso";
  EXPECT_EQ(cvn::FormatSelectedGame(state, ""),
            "Selected game: Corvane 2 | profile=cvn2-x360 | installed=yes | source=yes | supported=yes");
  // A reason text turns supported to no and leaves the other fields as they were; the text itself
  // does not appear in the line.
  EXPECT_EQ(cvn::FormatSelectedGame(state, "not in this build"),
            "Selected game: Corvane 2 | profile=cvn2-x360 | installed=yes | source=yes | supported=no");
  // Resetting the whole check also clears the profile pointer, which gives profile=none below.
  state.files_check = GameFilesCheck{};
  state.files_check.status = GameFilesStatus::Unrecognized;
  state.source.clear();
  // Support needs more than an empty reason: with an unrecognized game folder it is no as well.
  EXPECT_EQ(cvn::FormatSelectedGame(state, ""),
            "Selected game: Corvane 2 | profile=none | installed=no | source=no | supported=no");
}

}  // namespace
