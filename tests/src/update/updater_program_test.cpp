// The updater program on a copy of an installation: it replaces the files of the manifest,
// keeps the replaced ones in the backup, never touches the user's folders, and starts the
// program again. Killed half-way through, a second run (or the launcher at start) finishes the
// install, so the installation is wholly old or wholly new.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include "programs/child_process.h"
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/file_size_limit.h"
#include "fixtures/temp_dir.h"
#include "qlx/update/install_sequence.h"
#include "qlx/update/install_steps.h"
#include "qlx/update/updater_install.h"
#include "qlx/update/update_job.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;

// The restarted launcher notes its version and arguments in "restarted.txt" in `folder_expression`
// (a shell word): written beside it and renamed, so a test that sees the file sees all of it.
std::string LauncherNotingInto(const std::string& version, const std::string& folder_expression) {
  return "#!/bin/sh\nprintf '%s\\n' " + version + " \"$@\" > " + folder_expression + "/restarted.part && mv " +
         folder_expression + "/restarted.part " + folder_expression + "/restarted.txt\n";
}
std::string Launcher(const std::string& version) { return LauncherNotingInto(version, "\"$(dirname \"$0\")\""); }
// For an installation it cannot write into.
std::string LauncherNotingIn(const std::string& version, const std::filesystem::path& folder) {
  return LauncherNotingInto(version, "'" + folder.string() + "'");
}

class UpdaterProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = {{"corvane_bundle", Launcher("old")}, {"a.dll", "old a"}, {"b.dll", "old b"}, {"lib/c.so", "old c"}};
    new_ = {{"corvane_bundle", Launcher("new")}, {"a.dll", "new a"}, {"b.dll", "new b"}, {"lib/c.so", "new c"},
            {"added.txt", "added"}};
    for (const auto& [path, bytes] : old_) cvn::fixtures::WriteFile(Install() / path, bytes);
    for (const auto& [path, bytes] : new_) cvn::fixtures::WriteFile(Workspace() / "staging" / path, bytes);
    fs::permissions(Install() / "corvane_bundle", fs::perms::owner_all);
    fs::permissions(Workspace() / "staging" / "corvane_bundle", fs::perms::owner_all);
    user_ = {{"user_data/settings.toml", "cvn_frame_rate = 60\n"}, {"logs/corvane_001.log", "a session\n"},
             {"game/cvn2/default.xex", "the user's game"}};
    for (const auto& [path, bytes] : user_) cvn::fixtures::WriteFile(Install() / path, bytes);
    fs::create_directories(Workspace() / "backup");
    std::string manifest;
    for (const auto& [path, bytes] : new_) manifest += path + "\n";  // the map's order is byte order
    cvn::fixtures::WriteFile(Workspace() / "manifest.txt", manifest);

    qlx::update::UpdateJob job;
    job.parent_pid = EndedProcess();
    job.install_dir = Install();
    job.staging_dir = Workspace() / "staging";
    job.backup_dir = Workspace() / "backup";
    job.manifest = Workspace() / "manifest.txt";
    job.restart = Install() / "corvane_bundle";
    job.log = Workspace() / "updater.log";
    job.arguments = {"--cvn_launcher=true", ""};
    std::string error;
    ASSERT_TRUE(qlx::update::WriteUpdateJob(Workspace() / "job.txt", job, error)) << error;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // A launcher the updater started again outlives it: its note must be written before the
    // test's folder goes, or a busy machine lets it write into a folder being removed.
    if (UpdaterLog().find("Started " + (Install() / "corvane_bundle").string()) != std::string::npos) {
      EXPECT_TRUE(WaitFor([&] {
        return fs::exists(Install() / "restarted.txt") || fs::exists(Workspace() / "restarted.txt");
      })) << "the restarted launcher wrote no note";
    }
  }

  fs::path Install() const { return dir_.path() / "install"; }
  fs::path Workspace() const { return dir_.path() / "workspace"; }
  // The id of a process that has ended and been reaped.
  static std::uint32_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return static_cast<std::uint32_t>(child);
  }
  void StartUpdater(std::optional<int> pause_after, const char* pause_seam = "CVN_TEST_UPDATER_PAUSE_AFTER",
                    const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    if (pause_after) env.push_back(std::string(pause_seam) + "=" + std::to_string(*pause_after));
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const std::string program = std::string(CVN_BIN_DIR) + "/qlx-updater";
    cvn::testing::ChildIo io;
    io.stdout_fd = 1;  // its output belongs in the test's
    io.stderr_fd = 2;
    io.read_only_folder = read_only_folder_;
    pid_ = cvn::testing::SpawnChild({program, "--job", (Workspace() / "job.txt").string()}, &env, io);
    spawn_error_ = pid_ > 0 ? 0 : errno;
    if (!read_only_folder_.empty() && spawn_error_ == EPERM) return;  // the test skips
    ASSERT_GT(pid_, 0) << std::strerror(spawn_error_);
  }
  int WaitUpdater() {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Starts the updater, which stops after `renames` renames, the last of them `last`'s, and
  // kills it there.
  void KillUpdaterAfter(int renames, const std::string& last) {
    StartUpdater(renames);
    ASSERT_TRUE(WaitFor([&] { return Installed(last) == new_[last]; }));
    std::this_thread::sleep_for(100ms);
    ::kill(pid_, SIGKILL);
    EXPECT_EQ(WaitUpdater(), 128 + SIGKILL);
  }
  void KillUpdaterHalfWay() { KillUpdaterAfter(3, "b.dll"); }
  bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  std::string Installed(const std::string& path) const { return cvn::fixtures::ReadFile(Install() / path); }
  void ExpectInstallation(const Files& files) const {
    for (const auto& [path, bytes] : files) EXPECT_EQ(Installed(path), bytes) << path;
  }
  void ExpectUserDataUntouched() const { ExpectInstallation(user_); }
  void ExpectNoLeftovers() const {
    for (const auto& entry : fs::recursive_directory_iterator(Install())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".qlx-new"), std::string::npos) << name;
      EXPECT_NE(name, ".qlx-update-journal");
      EXPECT_NE(name, ".qlx-update-lock");
    }
  }
  std::vector<std::string> NewFilesInInstall() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(Install())) {
      if (entry.path().filename().string().find(".qlx-new") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }
  // A file the package brings, staged and in the manifest.
  void AddNewFile(const std::string& path, const std::string& bytes) {
    new_[path] = bytes;
    cvn::fixtures::WriteFile(Workspace() / "staging" / path, bytes);
    std::string manifest;
    for (const auto& [name, content] : new_) manifest += name + "\n";
    cvn::fixtures::WriteFile(Workspace() / "manifest.txt", manifest);
  }
  // Kills the updater once it has copied every file into the installation, before any rename;
  // the package brings a folder the installation did not have.
  void KillWhilePreparing() {
    AddNewFile("plugins/extra/e.so", "new e");
    StartUpdater(static_cast<int>(new_.size()), "CVN_TEST_UPDATER_PAUSE_PREPARING");
    ASSERT_TRUE(WaitFor([&] { return NewFilesInInstall().size() == new_.size(); }));
    ::kill(pid_, SIGKILL);
    EXPECT_EQ(WaitUpdater(), 128 + SIGKILL);
  }
  std::string UpdaterLog() const { return cvn::fixtures::ReadFile(Workspace() / "updater.log"); }
  static mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  // Every entry of the installation: its kind and mode, and a file's bytes.
  Files Tree() const {
    Files tree;
    for (const auto& entry : fs::recursive_directory_iterator(Install())) {
      const std::string path = fs::relative(entry.path(), Install()).string();
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      const std::string kind = S_ISDIR(info.st_mode) ? "folder" : S_ISREG(info.st_mode) ? "file" : "other";
      tree[path] = kind + " " + std::to_string(info.st_mode & 07777) +
                   (kind == "file" ? " " + cvn::fixtures::ReadFile(entry.path()) : "");
    }
    return tree;
  }

  cvn::fixtures::TempDir dir_{"cvn_updater"};
  Files old_, new_, user_;
  pid_t pid_ = -1;
  std::string read_only_folder_;  // seen read-only by the updater and what it starts
  int spawn_error_ = 0;
};

TEST_F(UpdaterProgramTest, InstallsTheManifestKeepsABackupAndRestarts) {
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 0) << cvn::fixtures::ReadFile(Workspace() / "updater.log");
  ExpectInstallation(new_);
  ExpectUserDataUntouched();
  ExpectNoLeftovers();
  for (const auto& [path, bytes] : old_) EXPECT_EQ(cvn::fixtures::ReadFile(Workspace() / "backup" / path), bytes);
  EXPECT_FALSE(fs::exists(Workspace() / "backup" / "added.txt"));
  // Staged executable, the program is installed 0755; every other file 0644.
  EXPECT_EQ(ModeOf(Install() / "corvane_bundle"), 0755u);
  for (const char* data : {"a.dll", "lib/c.so", "added.txt"}) EXPECT_EQ(ModeOf(Install() / data), 0644u) << data;
  EXPECT_EQ(ModeOf(Workspace() / "backup" / "corvane_bundle"), 0700u) << "the backup keeps the old mode";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Install() / "restarted.txt"); }));
  EXPECT_EQ(Installed("restarted.txt"), "new\n--cvn_launcher=true\n\n");
  const std::string log = cvn::fixtures::ReadFile(Workspace() / "updater.log");
  EXPECT_NE(log.find("Update installed"), std::string::npos) << log;
}

#ifdef CVN_TEST_SEAMS  // the updater stops half-way through a test seam
TEST_F(UpdaterProgramTest, AKilledUpdaterIsFinishedByTheNextRun) {
  // Two of the five files are new when it stops; then it dies.
  ASSERT_NO_FATAL_FAILURE(KillUpdaterAfter(2, "added.txt"));
  EXPECT_EQ(Installed("a.dll"), "new a");
  EXPECT_EQ(Installed("b.dll"), "old b");  // the mix a kill leaves for a moment

  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 0) << cvn::fixtures::ReadFile(Workspace() / "updater.log");
  ExpectInstallation(new_);
  ExpectUserDataUntouched();
  ExpectNoLeftovers();
  const std::string log = cvn::fixtures::ReadFile(Workspace() / "updater.log");
  EXPECT_NE(log.find("Finished an interrupted update"), std::string::npos) << log;
}
#endif

#ifdef CVN_TEST_SEAMS  // the updater stops half-way through a test seam
TEST_F(UpdaterProgramTest, AKilledUpdaterIsFinishedByTheLauncherAtStart) {
  ASSERT_NO_FATAL_FAILURE(KillUpdaterHalfWay());
  EXPECT_EQ(Installed("corvane_bundle"), Launcher("old"));
  EXPECT_EQ(qlx::update::RecoverInterruptedInstall(Install()).line, "Finished an interrupted update");
  ExpectInstallation(new_);
  ExpectUserDataUntouched();
  ExpectNoLeftovers();
  EXPECT_EQ(qlx::update::RecoverInterruptedInstall(Install()).line, "");  // nothing left to do
}
#endif

TEST_F(UpdaterProgramTest, AnInstallThatCannotProceedLeavesTheOldVersionAndRestartsIt) {
  fs::remove(Install() / "b.dll");
  fs::create_directories(Install() / "b.dll" / "folder");  // a folder where a file goes
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 1);
  EXPECT_EQ(Installed("a.dll"), "old a");
  EXPECT_EQ(Installed("corvane_bundle"), Launcher("old"));
  EXPECT_FALSE(fs::exists(Install() / "added.txt"));
  ExpectUserDataUntouched();
  ExpectNoLeftovers();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Install() / "restarted.txt"); }));
  EXPECT_EQ(Installed("restarted.txt").substr(0, 4), "old\n");
  const std::string log = cvn::fixtures::ReadFile(Workspace() / "updater.log");
  EXPECT_NE(log.find("Update failed: The installation holds something other than a file at b.dll."), std::string::npos)
      << log;
  // The restarted launcher finds why, once.
  const auto note = qlx::update::TakeInstallFailureNote(Install());
  ASSERT_TRUE(note);
  EXPECT_EQ(note->reason, "The installation holds something other than a file at b.dll.");
  EXPECT_EQ(note->updater_log, Workspace() / "updater.log");
  EXPECT_FALSE(qlx::update::TakeInstallFailureNote(Install()));
}

// The backup cannot take lib/c.so, the fifth file: the copies made before it and the folders
// made for them go again, and so does the journal.
TEST_F(UpdaterProgramTest, ACopyThatFailsHalfWayLeavesNothingOfTheInstallBehind) {
  AddNewFile("assets/new/x.png", "new x");  // copied third, into folders the install makes
  cvn::fixtures::WriteFile(Workspace() / "backup" / "lib", "a file where the backup needs a folder");
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 1);
  const std::string log = cvn::fixtures::ReadFile(Workspace() / "updater.log");
  EXPECT_NE(log.find("Update failed: Cannot back up lib/c.so (Not a directory)."), std::string::npos) << log;
  ExpectInstallation(old_);
  ExpectUserDataUntouched();
  ExpectNoLeftovers();
  EXPECT_FALSE(fs::exists(Install() / "added.txt"));
  EXPECT_FALSE(fs::exists(Install() / "assets"));
}

TEST_F(UpdaterProgramTest, AManifestNamingTheUsersFilesIsRefused) {
  cvn::fixtures::WriteFile(Workspace() / "staging" / "user_data" / "settings.toml", "overwritten");
  cvn::fixtures::WriteFile(Workspace() / "manifest.txt", "a.dll\nuser_data/settings.toml\n");
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 1);
  ExpectInstallation(old_);
  ExpectUserDataUntouched();
}

TEST_F(UpdaterProgramTest, TheUpdaterWaitsForTheProgramThatStartedIt) {
  const pid_t parent = ::fork();
  if (parent == 0) {
    ::usleep(700000);
    ::_exit(0);
  }
  std::thread reaper([parent] { ::waitpid(parent, nullptr, 0); });
  qlx::update::UpdateJob job;
  std::string error;
  ASSERT_TRUE(qlx::update::ReadUpdateJob(Workspace() / "job.txt", job, error));
  job.parent_pid = static_cast<std::uint32_t>(parent);
  ASSERT_TRUE(qlx::update::WriteUpdateJob(Workspace() / "job.txt", job, error));
  StartUpdater(std::nullopt);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Installed("a.dll"), "old a");  // still waiting
  reaper.join();
  EXPECT_EQ(WaitUpdater(), 0);
  ExpectInstallation(new_);
}

TEST_F(UpdaterProgramTest, ASecondUpdaterEndsWithoutStartingAnything) {
  // Another updater holds the installation.
  const int held = ::open((Install() / ".qlx-update-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 3);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(Install() / "restarted.txt"));
  ExpectInstallation(old_);
  EXPECT_FALSE(fs::exists(Install() / qlx::update::kInstallFailureNote));
  EXPECT_NE(UpdaterLog().find("Another update is being installed."), std::string::npos) << UpdaterLog();
  ::close(held);
}

// A lock that cannot be made is no other updater: with the installation read-only the updater
// fails on its own account, leaves its reason where the launcher it restarts looks (the user's
// folder of workspaces, as the installation takes no file) and starts that launcher again.
TEST_F(UpdaterProgramTest, AReadOnlyInstallationFailsTheUpdateAndRestartsTheLauncher) {
  cvn::fixtures::WriteFile(Install() / "corvane_bundle", LauncherNotingIn("old", Workspace()));
  read_only_folder_ = Install().string();
  StartUpdater(std::nullopt);
  if (pid_ <= 0 && spawn_error_ == EPERM) GTEST_SKIP() << "no mount namespace may be made here";
  EXPECT_EQ(WaitUpdater(), 1) << UpdaterLog();
  const std::string reason = "The program folder " + Install().string() + " cannot be written (Read-only file system).";
  EXPECT_NE(UpdaterLog().find("Update failed: " + reason), std::string::npos) << UpdaterLog();
  EXPECT_EQ(UpdaterLog().find("Another update is being installed"), std::string::npos) << UpdaterLog();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Workspace() / "restarted.txt"); })) << "the launcher was not restarted";
  EXPECT_EQ(cvn::fixtures::ReadFile(Workspace() / "restarted.txt"), "old\n--cvn_launcher=true\n\n");
  EXPECT_EQ(Installed("a.dll"), "old a");
  ExpectUserDataUntouched();

  EXPECT_FALSE(qlx::update::TakeInstallFailureNote(Install())) << "the installation took no note";
  const auto note = qlx::update::TakeInstallFailureNote(Install(), dir_.path());
  ASSERT_TRUE(note);
  EXPECT_EQ(note->reason, reason);
  EXPECT_EQ(note->updater_log, Workspace() / "updater.log");
  EXPECT_FALSE(qlx::update::TakeInstallFailureNote(Install(), dir_.path())) << "shown once";
}

TEST_F(UpdaterProgramTest, ALockLeftByAnUpdaterThatDiedIsFreeAndRemoved) {
  cvn::fixtures::WriteFile(Install() / ".qlx-update-lock", "");
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 0) << UpdaterLog();
  ExpectInstallation(new_);
  ExpectNoLeftovers();
  // The program's start clears one as well.
  cvn::fixtures::WriteFile(Install() / ".qlx-update-lock", "");
  EXPECT_EQ(qlx::update::RecoverInterruptedInstall(Install()).line, "");
  EXPECT_FALSE(fs::exists(Install() / ".qlx-update-lock"));
}

#ifdef CVN_TEST_SEAMS  // the updater stops half-way through a test seam
TEST_F(UpdaterProgramTest, AKillWhilePreparingIsClearedByTheLauncherAtStart) {
  KillWhilePreparing();
  EXPECT_TRUE(fs::exists(Install() / "plugins"));
  EXPECT_EQ(qlx::update::RecoverInterruptedInstall(Install()).line,
            "Dropped an update that was interrupted before it changed anything");
  ExpectInstallation(old_);
  ExpectUserDataUntouched();
  ExpectNoLeftovers();
  EXPECT_FALSE(fs::exists(Install() / "plugins"));
  EXPECT_FALSE(fs::exists(Install() / "added.txt"));
}

TEST_F(UpdaterProgramTest, AKillWhilePreparingIsClearedByTheNextRun) {
  KillWhilePreparing();
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 0) << UpdaterLog();
  ExpectInstallation(new_);
  ExpectUserDataUntouched();
  ExpectNoLeftovers();
  EXPECT_NE(UpdaterLog().find("Dropped an update that was interrupted before it changed anything"),
            std::string::npos)
      << UpdaterLog();
}

// Killed half-way through the renames with a new file gone and the backup lost, the install can
// neither be finished nor undone: the journal, the only record of what is mixed, stays, and
// every later attempt says so instead of installing over it.
TEST_F(UpdaterProgramTest, AnUndoThatCannotHappenKeepsTheJournalAndIsReported) {
  ASSERT_NO_FATAL_FAILURE(KillUpdaterAfter(2, "added.txt"));
  fs::remove(Install() / "b.dll.qlx-new");
  fs::remove_all(Workspace() / "backup");

  const std::string gone = " (copying its backup: No such file or directory)";
  EXPECT_EQ(qlx::update::RecoverInterruptedInstall(Install()).line,
            "Could not undo an interrupted update that did not check out (b.dll): a.dll holds the new version" + gone +
                "; b.dll holds a file other than the new version" + gone + "; corvane_bundle holds the new version" +
                gone + "; lib/c.so holds the new version" + gone + "; the update journal is kept");
  EXPECT_TRUE(fs::exists(Install() / ".qlx-update-journal"));
  const std::string again = qlx::update::RecoverInterruptedInstall(Install()).line;
  EXPECT_EQ(again.rfind("Could not undo an interrupted update", 0), 0u) << again;
  EXPECT_TRUE(fs::exists(Install() / ".qlx-update-journal"));
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 1);
  EXPECT_TRUE(fs::exists(Install() / ".qlx-update-journal"));
  EXPECT_NE(UpdaterLog().find("Update failed: An earlier update could not be finished or undone"), std::string::npos)
      << UpdaterLog();
  const auto note = qlx::update::TakeInstallFailureNote(Install());
  ASSERT_TRUE(note);
  EXPECT_EQ(note->reason, "An earlier update could not be finished or undone; nothing was installed.");
  ExpectUserDataUntouched();
}
#endif

#ifdef CVN_TEST_SEAMS  // the check of one file fails through a test seam
// A file that fails its check after the renames, past the point of no return: the undo puts the
// previous version back byte for byte, whole modes (set-id and sticky bits too) and folders
// included, and nothing of the update stays.
TEST_F(UpdaterProgramTest, TheUndoAfterTheRenamesRestoresThePreviousVersionByteForByte) {
  cvn::fixtures::WriteFile(Install() / "corvane_bundle", LauncherNotingIn("old", Workspace()));
  fs::permissions(Install() / "corvane_bundle", static_cast<fs::perms>(04750));
  fs::permissions(Install() / "a.dll", static_cast<fs::perms>(02600));
  fs::permissions(Install() / "b.dll", static_cast<fs::perms>(01644));
  fs::permissions(Install() / "lib/c.so", static_cast<fs::perms>(0664));
  fs::permissions(Install() / "lib", static_cast<fs::perms>(0700));
  AddNewFile("plugins/extra/e.so", "new e");  // into folders the install makes
  const Files before = Tree();
  StartUpdater(std::nullopt, "CVN_TEST_UPDATER_PAUSE_AFTER", {"CVN_TEST_UPDATER_FAIL_CHECK=lib/c.so"});
  EXPECT_EQ(WaitUpdater(), 1) << UpdaterLog();
  EXPECT_NE(UpdaterLog().find("The installed file lib/c.so did not check out"), std::string::npos) << UpdaterLog();
  EXPECT_NE(UpdaterLog().find("Update failed: The installed files did not check out; the previous version was restored."),
            std::string::npos)
      << UpdaterLog();
  ASSERT_TRUE(qlx::update::TakeInstallFailureNote(Install())) << "the restarted launcher is told why";
  EXPECT_EQ(Tree(), before);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Workspace() / "restarted.txt"); })) << "the old launcher was restarted";
}
#endif

#ifdef CVN_TEST_SEAMS  // the updater stops half-way through a test seam
// Run as root, the undo gives each file back to its owner, not to the updater's user.
TEST_F(UpdaterProgramTest, TheUndoGivesEachFileItsOwnerBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const struct {
    const char* path;
    uid_t owner;
    gid_t group;
  } files[] = {{"a.dll", 65534, 65534}, {"b.dll", 0, 65534}, {"lib/c.so", 1, 2}};
  for (const auto& file : files) ASSERT_EQ(::chown((Install() / file.path).c_str(), file.owner, file.group), 0);
  StartUpdater(std::nullopt, "CVN_TEST_UPDATER_PAUSE_AFTER", {"CVN_TEST_UPDATER_FAIL_CHECK=lib/c.so"});
  EXPECT_EQ(WaitUpdater(), 1) << UpdaterLog();
  ExpectInstallation(old_);
  for (const auto& file : files) {
    struct stat info {};
    ASSERT_EQ(::lstat((Install() / file.path).c_str(), &info), 0) << file.path;
    EXPECT_EQ(info.st_uid, file.owner) << file.path;
    EXPECT_EQ(info.st_gid, file.group) << file.path;
  }
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Install() / "restarted.txt"); })) << "the old launcher was restarted";
}

// A rename of the roll-forward that fails is said as such, with the file and why, and the
// previous version is put back; the files after it are still the old ones.
TEST_F(UpdaterProgramTest, AResumedUpdateWhoseRenameFailsSaysSoAndIsUndone) {
  ASSERT_NO_FATAL_FAILURE(KillUpdaterAfter(2, "added.txt"));
  // A folder where b.dll's new copy was: it cannot be renamed over the file.
  fs::remove(Install() / "b.dll.qlx-new");
  fs::create_directories(Install() / "b.dll.qlx-new" / "inside");
  // lib/c.so was never replaced: the undo needs nothing of its backup.
  fs::remove(Workspace() / "backup" / "lib" / "c.so");

  EXPECT_EQ(qlx::update::RecoverInterruptedInstall(Install()).line,
            "Undid an interrupted update whose rename of b.dll failed (Not a directory)");
  ExpectInstallation(old_);
  ExpectUserDataUntouched();
  EXPECT_FALSE(fs::exists(Install() / "added.txt"));
  EXPECT_FALSE(fs::exists(Install() / ".qlx-update-journal"));
}
#endif

// The check fails after the renames (the program to restart cannot run), and two backups are
// gone before the undo: the undo names each file it could not put back and what it holds, puts
// the others back, and keeps the journal.
TEST_F(UpdaterProgramTest, AnUndoThatCannotPutFilesBackNamesEachAndWhatItHolds) {
  fs::permissions(Workspace() / "staging" / "corvane_bundle", static_cast<fs::perms>(0644));
  qlx::update::UpdateJob job;
  std::string error;
  ASSERT_TRUE(qlx::update::ReadUpdateJob(Workspace() / "job.txt", job, error)) << error;
  const qlx::update::InstallResult result = qlx::update::InstallUpdate(job, [&](const std::string& line) {
    if (line.rfind("The program to restart", 0) != 0) return;
    fs::remove(Workspace() / "backup" / "a.dll");
    fs::remove(Workspace() / "backup" / "lib" / "c.so");
  });
  const std::string gone = " (copying its backup: No such file or directory)";
  EXPECT_EQ(result.error,
            "The installed files did not check out, and the previous version could not be restored fully: a.dll holds "
            "the new version" + gone + "; lib/c.so holds the new version" + gone + ".");
  EXPECT_EQ(Installed("a.dll"), "new a");
  EXPECT_EQ(Installed("lib/c.so"), "new c");
  EXPECT_EQ(Installed("b.dll"), "old b");
  EXPECT_EQ(Installed("corvane_bundle"), Launcher("old"));
  EXPECT_FALSE(fs::exists(Install() / "added.txt"));
  EXPECT_TRUE(fs::exists(Install() / ".qlx-update-journal"));
  ExpectUserDataUntouched();
}

// A rename of the install that fails is said as such, not as a failed check.
TEST_F(UpdaterProgramTest, AnInstallWhoseRenameFailsSaysSoAndIsUndone) {
  qlx::update::UpdateJob job;
  std::string error;
  ASSERT_TRUE(qlx::update::ReadUpdateJob(Workspace() / "job.txt", job, error)) << error;
  const qlx::update::InstallLog log = [](const std::string&) {};
  qlx::update::InstallRun run{job, log};
  // The install up to its renames, then a folder where b.dll's new copy was, then the rest.
  const auto steps = qlx::update::PlanSteps(qlx::update::InstallStart::kJob);
  const std::size_t renames = steps.size() - qlx::update::PlanSteps(qlx::update::InstallStart::kCommitting).size();
  ASSERT_TRUE(qlx::update::RunSteps(run, steps.first(renames))) << run.error;
  fs::remove(Install() / "b.dll.qlx-new");
  fs::create_directories(Install() / "b.dll.qlx-new" / "inside");
  ASSERT_FALSE(qlx::update::RunSteps(run, steps.subspan(renames)));
  EXPECT_EQ(qlx::update::InstallReason(run),
            "The new file b.dll could not be renamed into place (Not a directory); the previous version was restored.");
  ExpectInstallation(old_);
  EXPECT_FALSE(fs::exists(Install() / "added.txt"));
  EXPECT_FALSE(fs::exists(Install() / ".qlx-update-journal"));
}

#ifdef CVN_TEST_SEAMS  // the updater stops half-way through a test seam
// An install an older updater left half-done (its journal records no modes, it kept the staged
// ones) is finished, not undone for modes it never promised.
TEST_F(UpdaterProgramTest, AnOlderUpdatersInterruptedInstallIsFinished) {
  ASSERT_NO_FATAL_FAILURE(KillUpdaterHalfWay());
  std::string older;
  std::istringstream lines(cvn::fixtures::ReadFile(Install() / ".qlx-update-journal"));
  for (std::string line; std::getline(lines, line);) {
    if (line != "modes=1" && line.rfind("program=", 0) != 0) older += line + "\n";
  }
  cvn::fixtures::WriteFile(Install() / ".qlx-update-journal", older);
  fs::permissions(Install() / "corvane_bundle.qlx-new", static_cast<fs::perms>(0700));  // the staged mode
  EXPECT_EQ(qlx::update::RecoverInterruptedInstall(Install()).line, "Finished an interrupted update");
  ExpectInstallation(new_);
  ExpectNoLeftovers();
}
#endif

// A package whose programs lost their execute bits on the way (staged 0644) would leave a
// launcher that cannot start and no updater to repair it: the check after the renames finds the
// program cannot run, and the previous version is put back and started.
TEST_F(UpdaterProgramTest, AnInstallThatWouldLeaveTheLauncherUnableToRunIsUndone) {
  cvn::fixtures::WriteFile(Install() / "corvane_bundle", LauncherNotingIn("old", Workspace()));
  fs::permissions(Workspace() / "staging" / "corvane_bundle", static_cast<fs::perms>(0644));
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 1) << UpdaterLog();
  EXPECT_NE(UpdaterLog().find("The program to restart, " + (Install() / "corvane_bundle").string() +
                              ", cannot run (Permission denied)"),
            std::string::npos)
      << UpdaterLog();
  EXPECT_EQ(Installed("a.dll"), "old a");
  EXPECT_EQ(ModeOf(Install() / "corvane_bundle"), 0700u);
  EXPECT_FALSE(fs::exists(Install() / "added.txt"));
  ExpectNoLeftovers();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Workspace() / "restarted.txt"); }));
}

// The modes come from what the staging made executable, not from its other bits: no
// set-user-id, set-group-id or sticky bit of a staged file reaches the installation.
TEST_F(UpdaterProgramTest, FilesAreInstalledAsProgramsOrWithoutExecuteBits) {
  const struct {
    const char* path;
    mode_t staged;
    mode_t installed;
  } cases[] = {
      {"a.dll", 0600, 0644},          {"b.dll", 0666, 0644},    {"lib/c.so", 0744, 0755},
      {"corvane_bundle", 04755, 0755}, {"added.txt", 02644, 0644}, {"extra.so", 06755, 0755},
      {"sticky.bin", 01777, 0755},    {"group.dat", 02664, 0644},
  };
  for (const auto& c : cases) {
    if (!new_.count(c.path)) AddNewFile(c.path, std::string("new ") + c.path);
    ASSERT_EQ(::chmod((Workspace() / "staging" / c.path).c_str(), c.staged), 0) << c.path;
    ASSERT_EQ(ModeOf(Workspace() / "staging" / c.path), c.staged) << c.path << ": the staging keeps the bits";
  }
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 0) << UpdaterLog();
  for (const auto& c : cases) EXPECT_EQ(ModeOf(Install() / c.path), c.installed) << std::oct << c.path;
}

// A copy that fails for want of room names the cause; a file-size limit stands in for a full disk.
TEST_F(UpdaterProgramTest, ACopyThatFailsForWantOfRoomNamesTheCause) {
  AddNewFile("big.bin", std::string(256 * 1024, 'b'));
  {
    cvn::fixtures::FileSizeLimit limit(64 * 1024);  // the updater started now inherits it
    ASSERT_TRUE(limit.applied());
    StartUpdater(std::nullopt);
  }
  EXPECT_EQ(WaitUpdater(), 1) << UpdaterLog();
  EXPECT_NE(UpdaterLog().find("Update failed: Cannot copy big.bin into the installation (File too large)."),
            std::string::npos)
      << UpdaterLog();
  ExpectInstallation(old_);
  ExpectNoLeftovers();
  EXPECT_FALSE(fs::exists(Install() / "big.bin"));
}

// A program that cannot be started is named with the cause in words.
TEST_F(UpdaterProgramTest, ARestartThatFailsSaysWhy) {
  cvn::fixtures::WriteFile(Workspace() / "manifest.txt", "a.dll\nuser_data/settings.toml\n");  // refused
  fs::permissions(Install() / "corvane_bundle", static_cast<fs::perms>(0644));
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 1);
  EXPECT_NE(UpdaterLog().find("Could not start " + (Install() / "corvane_bundle").string() +
                              " (Permission denied, error 13)."),
            std::string::npos)
      << UpdaterLog();
}

// A journal write a kill ended before its rename leaves its temporary file: the next run, or
// the launcher at start, removes it.
TEST_F(UpdaterProgramTest, AnUnfinishedJournalWriteIsRemovedByTheNextRun) {
  const fs::path temporary = Install() / ".qlx-update-journal.tmp";
  cvn::fixtures::WriteFile(temporary, "state=preparing\nbackup=");
  EXPECT_EQ(qlx::update::RecoverInterruptedInstall(Install()).line, "");
  EXPECT_FALSE(fs::exists(temporary));
  cvn::fixtures::WriteFile(temporary, "state=preparing\nbackup=");
  StartUpdater(std::nullopt);
  EXPECT_EQ(WaitUpdater(), 0) << UpdaterLog();
  EXPECT_FALSE(fs::exists(temporary));
  ExpectInstallation(new_);
  EXPECT_EQ(UpdaterLog().find("journal"), std::string::npos) << UpdaterLog();
}

// "Removed an unreadable update journal" is said of a journal that is there and cannot be read,
// never of one that an updater finished and removed between the look and the lock.
TEST_F(UpdaterProgramTest, OnlyAnUnreadableJournalIsReportedAsSuch) {
  EXPECT_EQ(qlx::update::Resume(Install()).line, "") << "no journal: nothing to say";
  cvn::fixtures::WriteFile(Install() / ".qlx-update-journal",
                           "state=committing\nfile=0 " + std::string(64, 'a') + " ../outside\n");
  EXPECT_EQ(qlx::update::RecoverInterruptedInstall(Install()).line, "Removed an unreadable update journal");
  EXPECT_FALSE(fs::exists(Install() / ".qlx-update-journal"));
  ExpectInstallation(old_);
}

}  // namespace
