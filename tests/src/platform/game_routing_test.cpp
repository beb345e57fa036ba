// Game routing: why a game cannot start in a program, readiness, the paths a ready game runs
// with, the pipeline-storage line, and the test builds' readiness marker.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/game_routing.h"

namespace {

namespace fs = std::filesystem;
using cvn::GameId;

// Feeds hand-built images, game states and path sets to the routing functions and compares the
// exact texts and paths they return. The tests follow a start in order: an image and a game
// definition give a reason, an empty reason lets a verified game count as ready, and the ready
// flag decides which paths the game runs with. The flag is passed to the path tests by hand, so
// each stage is tested apart from the one before it. Where real files matter, a test makes its own
// temporary folder, which is removed when the object goes out of scope.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/cvn_routing_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // With an error code remove_all reports a failure instead of throwing; an exception leaving
    // the destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Makes missing parent folders first, because an output stream creates a file but not its
  // folder. The file gets exactly the given number of bytes, which is what the storage summary
  // reports.
  void Write(const fs::path& relative, size_t bytes) {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << std::string(bytes, 'x');
  }

 private:
  fs::path path_;
};

// An image without an own game stands for the bundle, which starts other programs; one with an own
// game stands for that game's program.
cvn::RecompiledImage Image(std::optional<GameId> own, bool code) {
  cvn::RecompiledImage image;
  image.own_game = own;
  image.has_generated_code = code ? 1 : 0;
  return image;
}

// The state keeps a pointer to the definition, so a test that swaps in another one must keep it
// alive as long as the state. The default folder is for tests that do not look at it.
cvn::GameState State(GameId id, cvn::GameFilesStatus status, fs::path folder = "/games/x") {
  cvn::GameState state;
  state.definition = &cvn::FindGameDefinition(id);
  state.folder = std::move(folder);
  state.files_check.status = status;
  return state;
}

// An empty reason means the game can run. The image here has generated code, so the first two
// refusals come from the game alone; the later one has the right game but no code.
TEST(RuntimeReasonTest, AGameProgramRunsOnlyItsOwnGameAndOnlyWithGeneratedCode) {
  const auto cvn2 = Image(GameId::Cvn2, true);
  EXPECT_EQ(cvn::BuildRuntimeReason(cvn::FindGameDefinition(GameId::Cvn1), cvn2), "Corvane runs in its own program.");
  EXPECT_EQ(cvn::BuildRuntimeReason(cvn::FindGameDefinition(GameId::Cvn1Gold), cvn2),
            "Corvane Gold Edition runs in its own program.");
  EXPECT_EQ(cvn::BuildRuntimeReason(cvn::FindGameDefinition(GameId::Cvn2), cvn2), "");
  EXPECT_EQ(cvn::BuildRuntimeReason(cvn::FindGameDefinition(GameId::Cvn2), Image(GameId::Cvn2, false)),
            "Recompiled game code has not been generated for this build yet.");
  // A program with an own game never looks for program files.
  EXPECT_EQ(cvn::RuntimeUnavailableReason(cvn::FindGameDefinition(GameId::Cvn2), cvn2, "/nowhere"), "");
}

TEST(RuntimeReasonTest, TheBundleNeedsTheGamesProgramBesideIt) {
  TempFolder folder;
  folder.Write("corvane_cvn1", 4);
  // The name is in the folder but leads nowhere. It must count as missing, so looking for a
  // directory entry without following it would not do.
  fs::create_symlink(folder.path() / "gone", folder.path() / "corvane_cvn2");  // dangling
  const auto bundle = Image(std::nullopt, false);
  // The bundle has no generated code itself, yet the game is available: what counts is the program
  // file beside it.
  EXPECT_EQ(cvn::RuntimeUnavailableReason(cvn::FindGameDefinition(GameId::Cvn1), bundle, folder.path()), "");
  EXPECT_EQ(cvn::RuntimeUnavailableReason(cvn::FindGameDefinition(GameId::Cvn1Gold), bundle, folder.path()),
            "The Corvane Gold Edition runtime is not part of this build.");
  EXPECT_EQ(cvn::RuntimeUnavailableReason(cvn::FindGameDefinition(GameId::Cvn2), bundle, folder.path()),
            "The Corvane 2 runtime is not part of this build.");
  // Changes a copy, so the table's own definition stays as the other tests expect it.
  cvn::GameDefinition without_program = cvn::FindGameDefinition(GameId::Cvn1);
  without_program.program_file = "";
  EXPECT_EQ(cvn::BundleRuntimeReason(without_program, folder.path()), "Corvane has no runtime yet.");
  EXPECT_EQ(cvn::GameProgramPath(cvn::FindGameDefinition(GameId::Cvn1Gold), "/bin"), fs::path("/bin/corvane_cvn1_gold"));
}

// Starts from a state that meets all conditions and then breaks one at a time: a reason is given,
// the files are not valid, or the game is not supported.
TEST(ReadinessTest, OnlyVerifiedFilesWithoutAReasonOfASupportedGameAreReady) {
  using cvn::GameFilesStatus;
  EXPECT_TRUE(cvn::IsGameReady(State(GameId::Cvn2, GameFilesStatus::Valid), ""));
  EXPECT_FALSE(cvn::IsGameReady(State(GameId::Cvn2, GameFilesStatus::Valid), "Corvane 2 runs in its own program."));
  for (auto status : {GameFilesStatus::Missing, GameFilesStatus::ReadError, GameFilesStatus::Unrecognized,
                      GameFilesStatus::DifferentVersion, GameFilesStatus::Incomplete}) {
    EXPECT_FALSE(cvn::IsGameReady(State(GameId::Cvn2, status), "")) << static_cast<int>(status);
  }
  cvn::GameDefinition unsupported = cvn::FindGameDefinition(GameId::Cvn2);
  unsupported.runtime_supported = 0;
  cvn::GameState state = State(GameId::Cvn2, GameFilesStatus::Valid);
  state.definition = &unsupported;
  EXPECT_FALSE(cvn::IsGameReady(state, ""));
  // A state that nothing has filled in must give a plain false as well, even with no reason
  // against it.
  EXPECT_FALSE(cvn::IsGameReady(cvn::GameState{}, ""));
}

// The game folder here differs from the folders the states carry, so a test can tell whether the
// result came from the incoming paths or from the state.
rex::PathConfig Incoming() {
  rex::PathConfig paths;
  paths.game_data_root = "/arg/game";
  paths.user_data_root = "/portable/user_data";
  paths.update_data_root = "/update";
  paths.cache_root = "/portable/user_data/cache";
  paths.metadata_root = "/portable/user_data/metadata";
  paths.config_path = "/bin/corvane.toml";
  return paths;
}

// The data root is replaced by the state's folder, while saves and cache get the game's name
// appended: /portable/user_data becomes /portable/user_data/cvn2. Update, metadata and
// configuration paths must pass through unchanged.
TEST(RoutePathsTest, AReadyGameRunsFromItsFolderWithItsOwnSavesAndCache) {
  const auto routed = cvn::RoutePaths(Incoming(), State(GameId::Cvn2, cvn::GameFilesStatus::Valid, "/games/cvn2"), true);
  EXPECT_TRUE(routed.ready);
  EXPECT_EQ(routed.paths.game_data_root, fs::path("/games/cvn2"));
  EXPECT_EQ(routed.paths.user_data_root, fs::path("/portable/user_data/cvn2"));
  EXPECT_EQ(routed.paths.cache_root, fs::path("/portable/user_data/cache/cvn2"));
  EXPECT_EQ(routed.paths.update_data_root, fs::path("/update"));
  EXPECT_EQ(routed.paths.metadata_root, fs::path("/portable/user_data/metadata"));
  EXPECT_EQ(routed.paths.config_path, fs::path("/bin/corvane.toml"));
  EXPECT_EQ(routed.line,
            "Game paths: game=cvn2 data=/games/cvn2 saves=/portable/user_data/cvn2 cache=/portable/user_data/cache/cvn2");

  const auto gold = cvn::RoutePaths(Incoming(), State(GameId::Cvn1Gold, cvn::GameFilesStatus::Valid), true);
  EXPECT_EQ(gold.paths.user_data_root, fs::path("/portable/user_data/cvn1_gold"));
}

TEST(RoutePathsTest, AGameThatIsNotReadyGetsNoGameDataRootAndOtherwiseUnchangedPaths) {
  const auto routed = cvn::RoutePaths(Incoming(), State(GameId::Cvn2, cvn::GameFilesStatus::Missing), false);
  EXPECT_FALSE(routed.ready);
  // The incoming paths carried /arg/game and the state carried a folder too. Neither may survive,
  // or a refused game would still have data to boot from.
  EXPECT_TRUE(routed.paths.game_data_root.empty());
  EXPECT_EQ(routed.paths.user_data_root, Incoming().user_data_root);
  EXPECT_EQ(routed.paths.cache_root, Incoming().cache_root);
  EXPECT_EQ(routed.line, "Corvane 2 cannot be started: refusing to boot it");
}

// A refused start says what the files check found, so the user knows what to fix.
TEST(NotReadyReasonTest, NamesTheFilesChecksStatusAndFinding) {
  const cvn::GameProfile& profile = cvn::ProfileForGame(cvn::FindGameDefinition(GameId::Cvn2));
  // For a different version the text depends on what is known. Without a profile it stays general;
  // with one, a size of 5 is reported as a size difference, and an equal size leaves the hash as
  // the difference to name.
  struct Case {
    cvn::GameFilesStatus status;
    bool with_profile;
    uint64_t size;
    const char* detail;
    std::string expected_end;
  } cases[] = {
      {cvn::GameFilesStatus::Missing, false, 0, "", "missing: there is no default.xex"},
      {cvn::GameFilesStatus::ReadError, false, 0, "", "read error: default.xex cannot be read"},
      {cvn::GameFilesStatus::Missing, false, 0, "is not a regular file", "missing: default.xex is not a regular file"},
      {cvn::GameFilesStatus::Unrecognized, false, 0, "", "unrecognized: default.xex is not a release this port knows"},
      {cvn::GameFilesStatus::DifferentVersion, false, 0, "",
       "different version: default.xex is another version of the game"},
      {cvn::GameFilesStatus::DifferentVersion, true, 5, "",
       "different version: default.xex is 5 bytes, the release's is " + std::to_string(profile.default_xex_size) +
           " bytes"},
      {cvn::GameFilesStatus::DifferentVersion, true, profile.default_xex_size, "",
       "different version: default.xex has the SHA-256 ab12, not the release's"},
      {cvn::GameFilesStatus::Incomplete, true, profile.default_xex_size, "media/movie.bik",
       "incomplete: media/movie.bik is missing or differs from the release"},
  };
  for (const Case& c : cases) {
    cvn::GameState state = State(GameId::Cvn2, c.status, "/games/cvn2");
    if (c.with_profile) state.files_check.profile = &profile;
    state.files_check.default_xex_size = c.size;
    // The hash is set in all cases but expected in just one text, so a message that shows it too
    // early fails here.
    state.files_check.sha256 = "ab12";
    state.files_check.detail = c.detail;
    EXPECT_EQ(cvn::NotReadyReason(state, "ignored while the files are not valid"),
              "Game files of Corvane 2 in /games/cvn2: " + c.expected_end);
  }
  // With valid files there is no finding to report, so the reason passed in comes back word for
  // word.
  const cvn::GameState valid = State(GameId::Cvn2, cvn::GameFilesStatus::Valid);
  EXPECT_EQ(cvn::NotReadyReason(valid, "Corvane 2 runs in its own program."), "Corvane 2 runs in its own program.");
}

TEST(PipelineStorageTest, ListsTheThreeFilesInOrderWithTheirSizeOrMissing) {
  TempFolder cache;
  const fs::path shareable = fs::path("shaders") / "shareable";
  cache.Write(shareable / "4D5307E6.xsh", 12);
  cache.Write("elsewhere.bin", 7);
  // The size must be that of the link's target, 7 bytes, and not the length of the link itself.
  fs::create_symlink(cache.path() / "elsewhere.bin", cache.path() / shareable / "4D5307E6.rtv.d3d12.xpso");
  EXPECT_EQ(cvn::PipelineStorageSummary(cache.path(), 0x4D5307E6),
            "4D5307E6.xsh 12 bytes | 4D5307E6.rov.d3d12.xpso missing | 4D5307E6.rtv.d3d12.xpso 7 bytes");
  // The title is padded to eight uppercase hex digits, so 0xAB becomes 000000AB. A cache folder
  // that does not exist lists the files as missing and is no error.
  EXPECT_EQ(cvn::PipelineStorageSummary(cache.path() / "none", 0xAB),
            "000000AB.xsh missing | 000000AB.rov.d3d12.xpso missing | 000000AB.rtv.d3d12.xpso missing");
}

}  // namespace
