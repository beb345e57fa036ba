// Two programs saving one file at the same moment, as a launcher left open while the game runs
// does: real second processes, with the file read in between as the next start would read it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "programs/child_process.h"
#include "qlx/text_file_settings.h"
#include "rex/achievements.h"
#include "rex/cvar.h"
#include "temporary_files.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// Also the final value each settings key must reach, and half the number of achievements expected
// at the end.
constexpr int kSaves = 300;

// Gives each test its own directory and keeps the writers it started in start order; that order
// also numbers their error files.
class ConcurrentSavesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qlx-concurrent-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the array must be writable and dir_ is set
    // only afterwards.
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // Writers stop before the directory goes: after a failed ASSERT they may still be saving into
    // it.
    for (pid_t pid : children_) cvn::testing::StopChild(pid);
    fs::remove_all(dir_);
  }
  pid_t StartWriter(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(fs::path(CVN_BIN_DIR) / "settings_writer").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    cvn::testing::ChildIo io;
    // The size is taken before push_back, so the first writer gets writer0.err, the name
    // WriterErrors looks for.
    io.stderr_path = (dir_ / ("writer" + std::to_string(children_.size()) + ".err")).string();
    const pid_t pid = cvn::testing::SpawnChild(argv, nullptr, io);
    EXPECT_GT(pid, 0);
    children_.push_back(pid);
    return pid;
  }
  // True once every writer has ended; each one's exit code goes to `codes`.
  bool AllEnded(std::map<pid_t, int>& codes) {
    for (pid_t pid : children_) {
      if (codes.count(pid) != 0) continue;
      int status = 0;
      // WNOHANG returns 0 while the writer runs. A child can be reaped only once, so the caller
      // must pass the same map on every call. Death by a signal is stored as -1, which fails the
      // tests' check for 0.
      if (::waitpid(pid, &status, WNOHANG) == pid) codes[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return codes.size() == children_.size();
  }
  std::string WriterErrors() const {
    std::string all;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      std::ifstream in(dir_ / ("writer" + std::to_string(i) + ".err"));
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
  fs::path dir_;
  std::vector<pid_t> children_;
};

// Takes no lock, so it sees whatever is at the path at that moment; a missing file gives an empty
// string.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ConcurrentSavesTest, TwoProgramsSavingOneSettingsFileKeepEachOthersValues) {
  const fs::path file = dir_ / "settings.toml";
  StartWriter({"settings", file.string(), "first_writer", std::to_string(kSaves)});
  StartWriter({"settings", file.string(), "second_writer", std::to_string(kSaves)});

  // A key not seen before starts at 0. After a snapshot with 40, a later 40 passes, as no save
  // need fall between two reads, but 39 fails.
  std::map<std::string, int> last_seen;
  int snapshots = 0;
  std::map<pid_t, int> codes;
  while (!AllEnded(codes)) {
    const std::string text = ReadAll(file);
    ++snapshots;
    ASSERT_EQ(text.find('\0'), std::string::npos) << "snapshot " << snapshots << " holds NUL bytes";
    const rex::cvar::ConfigParseResult parsed = rex::cvar::ParseConfigText(text);
    // The message is evaluated only on failure, so errors[0] is never read from an empty list.
    ASSERT_TRUE(parsed.errors.empty()) << "snapshot " << snapshots << " has a bad line " << parsed.errors[0].line
                                       << ":\n" << text;
    for (const rex::cvar::ConfigAssignment& assignment : parsed.assignments) {
      const int value = std::stoi(assignment.value);
      // A writer's value only grows: no save undoes another program's save.
      ASSERT_GE(value, last_seen[assignment.key]) << assignment.key << " went back in snapshot " << snapshots;
      last_seen[assignment.key] = value;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const auto& [pid, code] : codes) EXPECT_EQ(code, 0) << WriterErrors();
  TextFileSettings final_file(file, "");
  EXPECT_EQ(final_file.Get("first_writer", ""), std::to_string(kSaves));
  EXPECT_EQ(final_file.Get("second_writer", ""), std::to_string(kSaves));
  EXPECT_TRUE(testing::TemporaryFilesIn(dir_).empty());
  // The lock file is expected to outlive both writers, unlike the temporary files.
  EXPECT_TRUE(fs::exists(dir_ / "settings.toml.lock"));
  // With a single snapshot the loop would have compared no value with an earlier one.
  EXPECT_GT(snapshots, 1);
}

TEST_F(ConcurrentSavesTest, TwoProgramsUnlockingAchievementsKeepEveryUnlock) {
  const fs::path folder = dir_ / "achievements";
  fs::create_directories(folder);
  StartWriter({"achievements", folder.string(), "1", std::to_string(kSaves)});
  // Starts at 301, clear of the first writer's range from 1, so the two together must leave 600
  // entries.
  StartWriter({"achievements", folder.string(), std::to_string(kSaves + 1), std::to_string(kSaves)});
  std::map<pid_t, int> codes;
  while (!AllEnded(codes)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (const auto& [pid, code] : codes) EXPECT_EQ(code, 0) << WriterErrors();

  const std::string text = ReadAll(folder / rex::system::AchievementStoreFileName(0x4D5307E6));
  std::string error;
  const std::vector<rex::system::AchievementInfo> saved = rex::system::ParseAchievementStore(text, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(saved.size(), 2u * kSaves);
  // The entry count alone would miss an achievement that is still listed but has gone back to
  // locked.
  int locked = 0;
  for (const rex::system::AchievementInfo& info : saved) locked += info.unlocked ? 0 : 1;
  EXPECT_EQ(locked, 0) << "unlocks of one program were lost to the other's saves";
  EXPECT_TRUE(testing::TemporaryFilesIn(folder).empty());
}

}  // namespace
}  // namespace qlx
