// Saves through a temporary file beside the target: the temporary files of saves whose process
// was killed before its rename are removed by the next save, and nothing else is, even when the
// save still writing is a process of another PID namespace.
#include "qlx/file_replace.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
  for (const Case& c : cases) EXPECT_EQ(qlx::TemporaryFileOwner("settings.toml", c.name), c.owner) << c.name;
  EXPECT_EQ(qlx::TemporaryFileOwner("", ".tmp.1.0"), std::nullopt);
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
      const int fd = qlx::CreateUniqueTemporaryFile(Target(), created, nullptr);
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
  cvn::fixtures::TempDir dir_{"qlx_file_replace"};
  std::vector<pid_t> live_;
};

// Saves killed before their rename, by a second process each: the next save removes their
// temporary files, and keeps the one of a save still running and every name of another pattern.
TEST_F(FileReplaceTest, TheNextSaveRemovesTheTemporaryFilesOfKilledSaves) {
  ASSERT_EQ(qlx::ReplaceFileOrError(Target(), "first = 1\n"), "");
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

  ASSERT_EQ(qlx::ReplaceFileOrError(Target(), "second = 2\n"), "");
  const std::set<std::string> names = Names();
  for (const std::string& name : killed) EXPECT_EQ(names.count(name), 0u) << name << " of a killed save stays";
  EXPECT_EQ(names.count(running_name), 1u) << "the running save's file is its own";
  for (const std::string& other : others) EXPECT_EQ(names.count(other), 1u) << other;
  EXPECT_EQ(cvn::fixtures::ReadFile(Target()), "second = 2\n");
}

#if defined(CVN_TEST_SEAMS)
// A process id that no process of this namespace has (a number the pid of a writer in another
// namespace may well be).
long long AnIdNoProcessHere() {
  for (long long id = 30000; id > 300; --id) {
    if (::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH) return id;
  }
  return 0;
}

// In a child that has unshared its PID namespace: forks the process that is that namespace's
// `id` (through ns_last_pid, which a namespace's own processes set for it). Root only.
pid_t ForkAsIdOfNewNamespace(long long id) {
  FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
  if (last == nullptr) return -1;
  const bool set = std::fprintf(last, "%lld", id - 1) > 0;
  if (std::fclose(last) != 0 || !set) return -1;
  return ::fork();
}

// Each process of a chain of forks exits with the status of the next.
[[noreturn]] void ExitWithStatusOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
}

// A save by a second process, paused after the step `pause_after` of its temporary file ("sync":
// written and synced, before the rename) until the test lets it go; in a new PID namespace as
// `id` when the test may make one, else in this namespace with `id` in its file's name.
class PausedSave {
 public:
  PausedSave(const fs::path& target, long long id, std::string_view pause_after = "sync") : pause_after_(pause_after) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(100);
      ::close(ready_[0]);
      ::close(go_[1]);
      if (::unshare(CLONE_NEWPID) == 0) {
        const pid_t init = ::fork();  // the namespace's process 1; when it ends, so does the rest
        if (init == 0) {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          const pid_t writer = ForkAsIdOfNewNamespace(id);
          if (writer == 0) Save(target, /*fake_id=*/0);
          if (writer > 0) ExitWithStatusOf(writer);
        }
        if (init > 0) ExitWithStatusOf(init);
      }
      (void)!::write(ready_[1], "-", 1);  // no namespace: the name says the id
      Save(target, id);
    }
    ::close(ready_[1]);
    ::close(go_[0]);
    std::string said;
    char byte = 0;
    while (::read(ready_[0], &byte, 1) == 1 && byte != '\n') said += byte;
    in_other_namespace_ = !said.starts_with('-');
    name_ = in_other_namespace_ ? said : said.substr(1);
  }
  ~PausedSave() {
    if (go_[1] >= 0) ::close(go_[1]);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& temporary_name() const { return name_; }
  bool in_other_namespace() const { return in_other_namespace_; }
  // Lets the save go on to its rename; its result: 0 when it succeeded.
  int Finish() {
    ::close(go_[1]);
    go_[1] = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }

 private:
  [[noreturn]] void Save(const fs::path& target, long long fake_id) {
    if (fake_id > 0) qlx::testing::SetTemporaryFileProcessId(fake_id);
    qlx::testing::SetReplaceStepObserver([this](std::string_view step, const fs::path& path) {
      if (step != pause_after_ || ready_[1] < 0) return;
      const std::string name = path.filename().string() + "\n";
      (void)!::write(ready_[1], name.data(), name.size());
      ::close(ready_[1]);
      ready_[1] = -1;
      char byte = 0;
      while (::read(go_[0], &byte, 1) > 0) {
      }
    });
    ::_exit(qlx::ReplaceFileOrError(target, "third = 3\n").empty() ? 0 : 1);
  }
  std::string pause_after_;
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::string name_;
  bool in_other_namespace_ = false;
};

// A save of another process whose process id means nothing here (it is in another PID
// namespace, or names its file so) is still writing when this one saves: its temporary file
// stays, and its save replaces the file; the file of a save that was killed goes.
TEST_F(FileReplaceTest, ASaveOfAnotherPidNamespaceKeepsItsTemporaryFile) {
  ASSERT_EQ(qlx::ReplaceFileOrError(Target(), "first = 1\n"), "");
  const long long id = AnIdNoProcessHere();
  ASSERT_GT(id, 0);
  PausedSave other(Target(), id);
  ASSERT_FALSE(other.temporary_name().empty());
  pid_t killed = -1;
  const std::string killed_name = StartASave(killed);
  ASSERT_GT(killed, 0);
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);

  std::printf("the other save runs %s, its file is %s\n",
              other.in_other_namespace() ? "in a PID namespace of its own" : "here under a false process id",
              other.temporary_name().c_str());
  ASSERT_EQ(qlx::TemporaryFileOwner("settings.toml", other.temporary_name()), id);
  ASSERT_TRUE(fs::exists(dir_.path() / killed_name));

  ASSERT_EQ(qlx::ReplaceFileOrError(Target(), "second = 2\n"), "");
  EXPECT_TRUE(fs::exists(dir_.path() / other.temporary_name())) << "a writing save's file was taken for a leftover";
  EXPECT_FALSE(fs::exists(dir_.path() / killed_name)) << "a killed save's file stays";
  EXPECT_EQ(cvn::fixtures::ReadFile(Target()), "second = 2\n");

  EXPECT_EQ(other.Finish(), 0) << "the other save failed";
  EXPECT_EQ(cvn::fixtures::ReadFile(Target()), "third = 3\n");
  const std::set<std::string> names = Names();
  EXPECT_EQ(names, (std::set<std::string>{"settings.toml"}));
}

// A save cleans up between another's creation of its temporary file and its lock, so it takes
// that file for a leftover: the other save sees its file gone and makes another, and succeeds.
TEST_F(FileReplaceTest, ASaveWhoseNewFileIsTakenBeforeItsLockMakesAnother) {
  ASSERT_EQ(qlx::ReplaceFileOrError(Target(), "first = 1\n"), "");
  PausedSave other(Target(), AnIdNoProcessHere(), "create");
  ASSERT_FALSE(other.temporary_name().empty());
  ASSERT_EQ(qlx::ReplaceFileOrError(Target(), "second = 2\n"), "");
  ASSERT_FALSE(fs::exists(dir_.path() / other.temporary_name()));
  EXPECT_EQ(other.Finish(), 0) << "the other save failed";
  EXPECT_EQ(cvn::fixtures::ReadFile(Target()), "third = 3\n");
  EXPECT_EQ(Names(), (std::set<std::string>{"settings.toml"}));
}

// Two processes saving the same file over and over, one of them under a process id that no
// process here has: every save of both succeeds, so no save ever removes a file another is
// still writing, even in the moment between its creation and its lock.
TEST_F(FileReplaceTest, SavesOfTwoProcessesNeverTakeEachOthersFiles) {
  const long long id = AnIdNoProcessHere();
  ASSERT_GT(id, 0);
  constexpr int kSaves = 300;
  auto saves = [&](const char* text) {
    int failed = 0;
    for (int i = 0; i < kSaves; ++i) failed += qlx::ReplaceFileOrError(Target(), text).empty() ? 0 : 1;
    return failed;
  };
  const pid_t parent = ::getpid();
  const pid_t other = ::fork();
  if (other == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(100);
    qlx::testing::SetTemporaryFileProcessId(id);
    ::_exit(saves("other = 1\n") == 0 ? 0 : 1);
  }
  ASSERT_GT(other, 0);
  live_.push_back(other);
  EXPECT_EQ(saves("this = 1\n"), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  live_.clear();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save of the other process failed";
  EXPECT_EQ(Names(), (std::set<std::string>{"settings.toml"}));
}
#endif

}  // namespace
