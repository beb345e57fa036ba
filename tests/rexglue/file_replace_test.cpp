// Saves through a temporary file beside the target: the temporary files of saves whose process
// was killed before its rename are removed by the next save, and nothing else is.
#include "rex/file_replace.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(TemporaryFileOwner, OnlyTheTargetsOwnPattern) {
  struct Case {
    const char* name;
    std::optional<long long> owner;
  };
  const Case cases[] = {
      {"settings.toml.tmp.1234.0", 1234},
      {"settings.toml.tmp.1.17", 1},
      {"settings.toml.tmp.4194304.99999", 4194304},
      {"settings.toml", std::nullopt},
      {"settings.toml.lock", std::nullopt},
      {"settings.toml.tmp", std::nullopt},
      {"settings.toml.tmp.", std::nullopt},
      {"settings.toml.tmp.1234", std::nullopt},
      {"settings.toml.tmp.1234.", std::nullopt},
      {"settings.toml.tmp..0", std::nullopt},
      {"settings.toml.tmp.12a4.0", std::nullopt},
      {"settings.toml.tmp.1234.0x", std::nullopt},
      {"settings.toml.tmp.1234.0.1", std::nullopt},
      {"settings.toml.tmp.-5.0", std::nullopt},
      {"settings.toml.tmp.0.0", std::nullopt},
      {"settings.toml.tmp.12345678901.0", std::nullopt},  // no process has such an id
      {"other.toml.tmp.1234.0", std::nullopt},
      {"xsettings.toml.tmp.1234.0", std::nullopt},
      {"settings.toml.bak.tmp.1234.0", std::nullopt},  // another file's
      {"Settings.toml.tmp.1234.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rex::TemporaryFileOwner("settings.toml", c.name), c.owner) << c.name;
  EXPECT_EQ(rex::TemporaryFileOwner("", ".tmp.1.0"), std::nullopt);
}

class FileReplaceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : live_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  fs::path Target() const { return dir_.path() / "settings.toml"; }
  // A second process that starts a save of the target (its temporary file made and written)
  // and stops there, before the rename; its temporary file's name.
  std::string StartASave(pid_t& pid) {
    int ready[2];
    if (::pipe(ready) != 0) return {};
    pid = ::fork();
    if (pid == 0) {
      fs::path created;
      const int fd = rex::CreateUniqueTemporaryFile(Target(), created, nullptr);
      const std::string name = created.filename().string();
      if (fd >= 0) (void)!::write(fd, "half", 4);
      (void)!::write(ready[1], name.c_str(), name.size());
      ::close(ready[1]);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char name[256] = {};
    const ssize_t got = ::read(ready[0], name, sizeof name - 1);
    ::close(ready[0]);
    return got > 0 ? std::string(name, static_cast<std::size_t>(got)) : std::string();
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
    return names;
  }
  cvn::fixtures::TempDir dir_{"rex_file_replace"};
  std::vector<pid_t> live_;
};

// Saves killed before their rename, by a second process each: the next save removes their
// temporary files, and keeps the one of a save still running and every name of another pattern.
TEST_F(FileReplaceTest, TheNextSaveRemovesTheTemporaryFilesOfKilledSaves) {
  ASSERT_EQ(rex::ReplaceFileWith(Target(), "first = 1\n"), "");
  std::set<std::string> killed;
  for (int i = 0; i < 5; ++i) {
    pid_t pid = -1;
    const std::string name = StartASave(pid);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(name.empty());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    killed.insert(name);
  }
  pid_t running = -1;
  const std::string running_name = StartASave(running);
  ASSERT_GT(running, 0);
  live_.push_back(running);
  const std::vector<std::string> others = {"settings.toml.tmp.notapid.0", "other.toml.tmp.1.0", "settings.toml.bak",
                                           "settings.toml.tmp.1234"};
  for (const std::string& other : others) std::ofstream(dir_.path() / other) << "keep";
  for (const std::string& name : killed) ASSERT_TRUE(fs::exists(dir_.path() / name)) << name;

  ASSERT_EQ(rex::ReplaceFileWith(Target(), "second = 2\n"), "");
  const std::set<std::string> names = Names();
  for (const std::string& name : killed) EXPECT_EQ(names.count(name), 0u) << name << " of a killed save stays";
  EXPECT_EQ(names.count(running_name), 1u) << "the running save's file is its own";
  for (const std::string& other : others) EXPECT_EQ(names.count(other), 1u) << other;
  EXPECT_EQ(cvn::fixtures::ReadFile(Target()), "second = 2\n");
}

}  // namespace
