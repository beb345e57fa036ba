// Where a session log goes: the places in order, a new numbered log made in the first place that
// takes one, programs starting in the same instant, and what the log says about a fallback.
#include "diagnostics/session_log_places.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "qlx/file_util.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;

TEST(SessionLogPlaces, AreTheProgramTheUserDataTheStateAndTheTemporaryFolderInThatOrder) {
  struct Case {
    const char* name;
    LogPlaceEnvironment environment;
    std::vector<fs::path> places;
  };
  const Case cases[] = {
      {"state folder from XDG_STATE_HOME",
       {"/state", "/home/u", "/tmp"},
       {"/opt/cvn/logs", "/opt/cvn/user_data/logs", "/state/corvane/logs", "/tmp/corvane/logs"}},
      {"a relative XDG_STATE_HOME is ignored",
       {"state", "/home/u", "/tmp"},
       {"/opt/cvn/logs", "/opt/cvn/user_data/logs", "/home/u/.local/state/corvane/logs", "/tmp/corvane/logs"}},
      {"no home and no state folder",
       {"", "", "/var/tmp/"},
       {"/opt/cvn/logs", "/opt/cvn/user_data/logs", "/var/tmp/corvane/logs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionLogPlaces("/opt/cvn", "/opt/cvn/user_data", c.environment), c.places);
  }
  // A user-data folder that is the temporary one's place is tried once.
  EXPECT_EQ(SessionLogPlaces("/opt/cvn", "/tmp/corvane/", {"", "", "/tmp"}),
            (std::vector<fs::path>{"/opt/cvn/logs", "/tmp/corvane/logs"}));
}

class SessionLogPlaceTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("CVN_TEST_FULL_FOLDERS"); }
  fixtures::TempDir temp_{"cvn_log_places"};
  const fs::path root_ = temp_.path();
};

// Programs started in the same instant with one logs folder used to pick the same number and
// write into one file; the first to end cleanly then deleted the others' log.
TEST_F(SessionLogPlaceTest, ProgramsStartingTogetherEachMakeTheirOwnLog) {
  constexpr int kPrograms = 4;
  constexpr int kRounds = 25;
  const fs::path logs = root_ / "logs";
  std::set<std::string> all;
  for (int round = 0; round < kRounds; ++round) {
    int go[2], names[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(names), 0);
    std::vector<pid_t> programs;
    for (int i = 0; i < kPrograms; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char start = 0;
        (void)!::read(go[0], &start, 1);  // all begin together once the parent lets go
        const std::string made = CreateNextSessionLog(logs).filename().string() + "\n";
        (void)!::write(names[1], made.data(), made.size());
        ::_exit(0);
      }
      programs.push_back(pid);
    }
    ::close(go[0]);
    ::close(names[1]);
    ::close(go[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(names[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(names[0]);
    for (const pid_t pid : programs) ::waitpid(pid, nullptr, 0);
    std::set<std::string> round_names;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string name = text.substr(at, end - at);
      EXPECT_FALSE(name.empty()) << "a program got no log";
      EXPECT_TRUE(all.insert(name).second) << "two programs got " << name << " in round " << round;
      round_names.insert(name);
    }
    ASSERT_EQ(round_names.size(), size_t(kPrograms)) << text;
  }
  EXPECT_EQ(size_t(std::distance(fs::directory_iterator(logs), fs::directory_iterator())), all.size());
  EXPECT_TRUE(all.count("corvane_001.log") && all.count("corvane_100.log"));
}

#ifdef CVN_TEST_SEAMS
TEST_F(SessionLogPlaceTest, TheFirstPlaceThatTakesAFileGetsTheLogAndTheLogSaysWhere) {
  const fs::path program = root_ / "program";
  const fs::path user_data = root_ / "user_data";
  const fs::path state = root_ / "state";
  const fs::path temp = root_ / "temp";
  fs::create_directories(program);
  fixtures::WriteFile(program / "logs", "a file where the folder belongs");
  fs::create_directories(user_data / "logs");
  fixtures::WriteFile(user_data / "logs" / "corvane_004.log", "earlier run\n");
  setenv(qlx::testing::kFullFoldersVariable, (user_data / "logs").c_str(), 1);
  const std::vector<fs::path> places = SessionLogPlaces(program, user_data, {state.string(), "", temp});

  const SessionLogChoice choice = CreateSessionLogInFirstPlace(places);
  EXPECT_EQ(choice.log, state / "corvane" / "logs" / "corvane_001.log");
  EXPECT_TRUE(fs::is_regular_file(choice.log));
  EXPECT_EQ(fs::file_size(choice.log), 0u);
  EXPECT_FALSE(fs::exists(user_data / "logs" / "corvane_005.log")) << "nothing left in the full folder";
  // Each folder passed over is named, not only the first.
  EXPECT_EQ(DescribeSessionLogChoice(choice, places),
            "Logs: " + (program / "logs").string() + ", " + (user_data / "logs").string() +
                " cannot be written; the session log and crash reports go to " + choice.log.string());
  const fs::path given = root_ / "missing" / "mine.log";
  EXPECT_EQ(DescribeSessionLogChoice(choice, places, given),
            "Log file " + given.string() + " cannot be opened; the session log and crash reports go to " +
                choice.log.string());

  // The usual place is named nowhere.
  setenv(qlx::testing::kFullFoldersVariable, "", 1);
  const std::vector<fs::path> usual = SessionLogPlaces(user_data, root_, {"", "", temp});
  const SessionLogChoice first = CreateSessionLogInFirstPlace(usual);
  EXPECT_EQ(first.log, user_data / "logs" / "corvane_005.log");
  EXPECT_EQ(DescribeSessionLogChoice(first, usual), "");

  // No place: said once, naming every place tried, and no crash report promised.
  fs::remove_all(state / "corvane");
  fixtures::WriteFile(state / "corvane", "a file");
  fixtures::WriteFile(temp, "a file");
  setenv(qlx::testing::kFullFoldersVariable, (user_data / "logs").c_str(), 1);
  const SessionLogChoice none = CreateSessionLogInFirstPlace(places);
  EXPECT_TRUE(none.log.empty());
  EXPECT_EQ(DescribeSessionLogChoice(none, places),
            "Logs: no folder takes a session log (tried " + (program / "logs").string() + ", " +
                (user_data / "logs").string() + ", " + (state / "corvane" / "logs").string() + ", " +
                (temp / "corvane" / "logs").string() + "); this run keeps no log and no crash report");
}
#endif

}  // namespace
}  // namespace cvn
