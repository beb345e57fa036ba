// A game program's start-up scan beside an install: the install of one program (here this
// test, as the launcher's task does it) holds its lock, so a program started meanwhile leaves
// its staging folder alone; what an install killed at its last step left (the whole previous
// copy) is removed at the next start.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/release_files.h"
#include "fixtures/temp_dir.h"
#include "games/game_install.h"
#include "program_run.h"

#if defined(CVN_HAVE_CVN1_PROGRAM) && defined(CVN_HAVE_GAME_PROGRAM) && defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr const char* kNoDisplay = "";
constexpr auto kExitTimeout = 30s;

class InstallLeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    for (const char* file : {"rexgpu-xenos.so", "corvane_cvn1", "corvane_cvn2"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
  }

  fs::path Games() const { return folder_.path() / "game"; }
  // Starts the program without a display: it scans the games folder before any window, then
  // ends with the graphics-unavailable exit. Its log.
  std::string StartAndEnd(const std::string& program) {
    const fs::path log = folder_.path() / (program + ".log");
    RunningProgram run(folder_.path(), program,
                       {"--log_file=" + log.string(), "--user_data_root=" + (folder_.path() / "user").string()},
                       kNoDisplay);
    EXPECT_TRUE(run.started());
    EXPECT_TRUE(run.WaitForExit(kExitTimeout).has_value()) << "still running";
    return ReadText(log);
  }

  ProgramFolder folder_;
};

// Starting the first game's program while the second game installs used to remove the install's
// staging folder, and the install then failed as if the disk were full.
TEST_F(InstallLeftoversTest, AProgramStartedDuringAnInstallLeavesItsStagingFolderAlone) {
  const cvn::GameDefinition& second = cvn::FindGameDefinition(cvn::GameId::Cvn2);
  std::atomic<bool> extracting{false};
  std::atomic<bool> go_on{false};
  cvn::InstallServices services;
  services.probe = [](const fs::path&) { return cvn::DiscIdentity{0x4156082F, 0x39B3E2C9}; };
  services.extract = [&](const fs::path&, const fs::path& staging, const qlx::XdvdfsFileWatch&) {
    cvn::fixtures::WriteFile(staging / "extra77.bin", "part of the game");
    extracting = true;
    while (!go_on) std::this_thread::sleep_for(5ms);
    cvn::fixtures::WriteFile(staging / "default.xex", "the executable");
    return std::string();
  };
  services.verify = [](const cvn::GameDefinition&, const fs::path& folder, const cvn::WrittenDigests&) {
    cvn::GameFilesCheck check;
    check.status = fs::exists(folder / "extra77.bin") ? cvn::GameFilesStatus::Valid : cvn::GameFilesStatus::Incomplete;
    return check;
  };
  // The real game wants 7 GB: the free space of the machine running the test is not what this
  // test is about.
  cvn::InstallFileOps ops = cvn::InstallFileOps::System();
  ops.available_space = [](const fs::path&) { return std::optional<uint64_t>(~0ull); };
  std::future<cvn::InstallResult> install = std::async(std::launch::async, [&] {
    return cvn::InstallGameFiles(second, folder_.path() / "disc.iso", Games(), services, {}, ops);
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!extracting && std::chrono::steady_clock::now() < deadline &&
         install.wait_for(0s) != std::future_status::ready) {
    std::this_thread::sleep_for(5ms);
  }
  if (!extracting && install.wait_for(0s) == std::future_status::ready) {
    const cvn::InstallResult early = install.get();
    FAIL() << "the install ended before extracting: status " << static_cast<int>(early.status) << ", " << early.detail;
  }
  ASSERT_TRUE(extracting) << "the install never began extracting";

  const std::string log = StartAndEnd("corvane_cvn1");
  EXPECT_NE(log.find("Program: cvn1"), std::string::npos) << log;
  EXPECT_EQ(log.find("cvn2.staging"), std::string::npos) << log;
  EXPECT_EQ(ReadText(Games() / "cvn2.staging" / "extra77.bin"), "part of the game");

  go_on = true;
  const cvn::InstallResult result = install.get();
  EXPECT_EQ(result.status, cvn::InstallStatus::Installed) << result.detail;
  EXPECT_EQ(ReadText(Games() / "cvn2" / "extra77.bin"), "part of the game");
}

TEST_F(InstallLeftoversTest, TheBackupAnInstallKilledAtItsLastStepLeftIsRemovedAtTheNextStart) {
  cvn::fixtures::WriteReleaseFolder(Games() / "cvn2", cvn::fixtures::ReleaseFixtureFor("cvn2"));
  cvn::fixtures::WriteReleaseFolder(Games() / "cvn2.backup", cvn::fixtures::ReleaseFixtureFor("cvn2"));
  const std::string log = StartAndEnd("corvane_cvn2");
  EXPECT_NE(log.find("Removed " + (Games() / "cvn2.backup").string() +
                     ", the previous copy an interrupted install left beside the complete game folder"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(Games() / "cvn2.backup"));
  EXPECT_NE(log.find("Selected game: Corvane 2 | profile=cvn2-x360 | installed=yes"), std::string::npos) << log;
}

}  // namespace

#endif
