// Handing a staged update to the updater: the job file, the quoting table, and StartInstall
// with a stand-in updater that records how it was started.
#include "update/update_handoff.h"

#include <sys/wait.h>

#include <cerrno>

#include "qlx/update/staging.h"

#include "src/update/download_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cvn::testing::PackageDownloadTest;
using qlx::update::UpdateJob;
using qlx::update::UpdateState;

// Each path field gets its own value, so two swapped fields would show in the written text. None
// of these paths has to exist for the job to be written. Arguments stay empty, and the tests add
// their own.
UpdateJob SampleJob() {
  UpdateJob job;
  job.parent_pid = 4242;
  job.install_dir = "/opt/corvane";
  job.staging_dir = "/tmp/w/staging";
  job.backup_dir = "/tmp/w/backup";
  job.manifest = "/tmp/w/manifest.txt";
  job.restart = "/opt/corvane/corvane_bundle";
  job.log = "/tmp/w/updater.log";
  return job;
}

// What SampleJob must give on disk: one key=value per line, in this order, with a line end after
// the last one too and no arg line while there are no arguments. Change it together with
// SampleJob.
constexpr const char* kSampleText =
    "format=1\nparent_pid=4242\ninstall_dir=/opt/corvane\nstaging_dir=/tmp/w/staging\nbackup_dir=/tmp/w/backup\n"
    "manifest=/tmp/w/manifest.txt\nrestart=/opt/corvane/corvane_bundle\nlog=/tmp/w/updater.log\n";

// An updater that cannot be started is named with the cause in words, not only its number.
TEST(StartProgram, AProgramThatCannotStartSaysWhy) {
  cvn::fixtures::TempDir dir("cvn_start");
  cvn::fixtures::WriteFile(dir.path() / "qlx-updater", "#!/bin/sh\n");
  // With no execute bit for anyone the start is refused with EACCES (13), even when the tests run
  // as root.
  fs::permissions(dir.path() / "qlx-updater", static_cast<fs::perms>(0644));
  cvn::fixtures::WriteFile(dir.path() / "job.txt", "format=1\n");
  std::string error;
  EXPECT_FALSE(qlx::update::StartProgram(dir.path() / "qlx-updater", dir.path() / "job.txt", error));
  EXPECT_EQ(error, "Could not start the program (Permission denied, error 13).");
}

TEST(UpdateJobFile, ByteForByte) {
  cvn::fixtures::TempDir dir("cvn_job");
  std::string error;
  UpdateJob job = SampleJob();
  ASSERT_TRUE(qlx::update::WriteUpdateJob(dir.path() / "job.txt", job, error)) << error;
  EXPECT_EQ(cvn::fixtures::ReadFile(dir.path() / "job.txt"), kSampleText);

  // The first value holds further equals signs, so a reader may split a line only at its first
  // one: arg=--cvn_game=a=b must give --cvn_game=a=b. The empty argument must come back as an
  // argument of its own, not be dropped.
  job.arguments = {"--cvn_game=a=b", ""};
  // The job goes to the same path as before, and the full comparison below shows that the old text
  // is replaced, not added to.
  ASSERT_TRUE(qlx::update::WriteUpdateJob(dir.path() / "job.txt", job, error));
  EXPECT_EQ(cvn::fixtures::ReadFile(dir.path() / "job.txt"), std::string(kSampleText) + "arg=--cvn_game=a=b\narg=\n");
  UpdateJob read;
  ASSERT_TRUE(qlx::update::ReadUpdateJob(dir.path() / "job.txt", read, error)) << error;
  EXPECT_EQ(read.parent_pid, 4242u);
  EXPECT_EQ(read.manifest, job.manifest);
  EXPECT_EQ(read.arguments, job.arguments);
}

TEST(UpdateJobFile, LineBreaksAndEmptyPathsWriteNothing) {
  cvn::fixtures::TempDir dir("cvn_job");
  std::string error;
  UpdateJob job = SampleJob();
  // Written as it stands, the second argument would break into the lines "arg=two" and "lines". It
  // follows a good one, so checking only the first argument is not enough, and the missing file
  // shows that nothing is written before the refusal.
  job.arguments = {"ok", "two\nlines"};
  EXPECT_FALSE(qlx::update::WriteUpdateJob(dir.path() / "job.txt", job, error));
  EXPECT_EQ(error, "The update job contains an invalid argument.");
  EXPECT_FALSE(fs::exists(dir.path() / "job.txt"));
  // Starting from a fresh sample leaves one fault at a time, so each message can be tied to its
  // cause.
  job = SampleJob();
  job.backup_dir.clear();
  EXPECT_FALSE(qlx::update::WriteUpdateJob(dir.path() / "job.txt", job, error));
  EXPECT_EQ(error, "The update job contains an invalid path.");
  job = SampleJob();
  // A carriage return alone is refused as well, here in the last path of the job.
  job.log = "/tmp/a\rb";
  EXPECT_FALSE(qlx::update::WriteUpdateJob(dir.path() / "job.txt", job, error));
  EXPECT_EQ(error, "The update job contains an invalid path.");
  EXPECT_FALSE(fs::exists(dir.path() / "job.txt"));
  // This job is valid, but its folder does not exist: the writer does not make it and reports a
  // failed write instead.
  EXPECT_FALSE(qlx::update::WriteUpdateJob(dir.path() / "absent" / "job.txt", SampleJob(), error));
  EXPECT_EQ(error, "Cannot write the update job.");
}

TEST(QuoteArgument, TheRuntimesQuotingRules) {
  EXPECT_EQ(qlx::update::QuoteArgument(L""), L"");
  // With no blank or quote in it the argument passes unchanged. Backslashes are plain characters
  // to the runtime's parser unless a quote follows them.
  EXPECT_EQ(qlx::update::QuoteArgument(L"plain\\path\\"), L"plain\\path\\");
  EXPECT_EQ(qlx::update::QuoteArgument(L"with blank"), L"\"with blank\"");
  // The last backslash would stand before the closing quote and turn it into a literal one, so it
  // is doubled. The one after the drive is followed by a letter and stays single.
  EXPECT_EQ(qlx::update::QuoteArgument(L"C:\\Program Files\\"), L"\"C:\\Program Files\\\\\"");
  // Two backslashes before a quote are doubled to four, and one more escapes the quote itself: 2 *
  // 2 + 1 = 5. The quote alone makes the outer quotes necessary, without any blank.
  EXPECT_EQ(qlx::update::QuoteArgument(L"a\\\\\"b"), L"\"a\\\\\\\\\\\"b\"");  // \\" -> five backslashes and "
  EXPECT_EQ(qlx::update::QuoteArgument(L"say \"hi\""), L"\"say \\\"hi\\\"\"");
  EXPECT_EQ(qlx::update::QuoteArgument(L"tab\there"), L"\"tab\there\"");
  EXPECT_EQ(qlx::update::QuoteArgument(L"a\\b c"), L"\"a\\b c\"");
}

// Puts a recording script where the installation has its updater. A test brings a controller to
// Ready, calls StartInstall, lets WaitForHelper reap the script and then compares the files in
// record_ with what should have been handed over.
class UpdateHandoffTest : public PackageDownloadTest {
 protected:
  void SetUp() override {
    PackageDownloadTest::SetUp();
    record_ = temp_.path() / "record";
    fs::create_directories(record_);
    // A stand-in updater: records its arguments, working folder and job file, and ends.
    const std::string script = "#!/bin/sh\nd='" + record_.string() +
                               "'\npwd > \"$d/cwd.txt\"\nprintf '%s\\n' \"$@\" > \"$d/args.txt\"\ncp \"$2\" \"$d/job.txt\"\n";
    // The updater is called as --job and a path, so the script finds the job file in its second
    // argument. It copies that file last, which is why the tests read the records only once the
    // process has ended.
    cvn::fixtures::WriteFile(Install() / "qlx-updater", script);
    fs::permissions(Install() / "qlx-updater", fs::perms::owner_all);
    server_.ServeAsset(PackageName(), package_);
  }
  std::unique_ptr<qlx::update::UpdateController> Ready() {
    qlx::update::UpdateConfig config = Config(Release());
    // These become the arg lines at the end of the job file, in this order.
    config.restart_arguments = {"--fullscreen=true", "--cvn_launcher=true"};
    auto controller = Download(std::move(config));
    // ASSERT cannot be used in a function that returns a value, so a caller goes on with the
    // controller even when it is not Ready.
    EXPECT_EQ(controller->status.state, UpdateState::Ready) << controller->status.message;
    return controller;
  }
  // The stand-in updater is this process's only child, started (and never waited for) by
  // StartInstall itself. Waits for it to end: `started` when there was a child at all, `recorded`
  // when the helper ran (it records its arguments first). With no child both are false at once,
  // so that proving nothing was handed over costs nothing.
  struct HelperRun {
    bool started = false;
    bool recorded = false;
  };
  // Polls without blocking: waitpid gives 0 while the script runs, its pid once it has ended, and
  // -1 with ECHILD when there is no child. `recorded` only looks for args.txt, which is not
  // cleared between calls, so after a second handover in one test it could come from the first.
  HelperRun WaitForHelper() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    HelperRun run;
    while (true) {
      int status = 0;
      const pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended < 0 && errno == ECHILD) break;
      run.started = true;
      // At the deadline a child that still runs is left unreaped and counts as started.
      if (ended > 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(2ms);
    }
    run.recorded = fs::exists(record_ / "args.txt");
    return run;
  }
  fs::path record_;
};

TEST_F(UpdateHandoffTest, TheUpdaterStartsFromTheWorkspaceWithTheJob) {
  auto controller = Ready();
  // Kept as a copy, because the folder is looked at again after the controller is gone.
  const fs::path workspace = controller->workspace_dir();
  EXPECT_TRUE(controller->StartInstall());
  ASSERT_TRUE(WaitForHelper().recorded);
  EXPECT_EQ(cvn::fixtures::ReadFile(record_ / "args.txt"), "--job\n" + (workspace / "job.txt").string() + "\n");
  EXPECT_EQ(cvn::fixtures::ReadFile(record_ / "cwd.txt"), workspace.string() + "\n");
  // The parent is this test process, since StartInstall runs inside it. The keys follow the order
  // of kSampleText.
  const std::string expected = "format=1\nparent_pid=" + std::to_string(::getpid()) + "\ninstall_dir=" +
                               Install().string() + "\nstaging_dir=" + (workspace / "staging").string() +
                               "\nbackup_dir=" + (workspace / "backup").string() + "\nmanifest=" +
                               (workspace / "manifest.txt").string() + "\nrestart=" +
                               (Install() / "corvane_bundle").string() + "\nlog=" + (workspace / "updater.log").string() +
                               "\narg=--fullscreen=true\narg=--cvn_launcher=true\n";
  EXPECT_EQ(cvn::fixtures::ReadFile(record_ / "job.txt"), expected);
  // The helper lies in the workspace beside its job, apart from the installation whose files it is
  // to replace.
  EXPECT_TRUE(qlx::update::IsPlainFile(workspace / "qlx-updater"));
  EXPECT_NE(std::find(log_.begin(), log_.end(), "Update helper started"), log_.end());
  // A handover does not change the state; only the return value and the log tell of it.
  EXPECT_EQ(controller->status.state, UpdateState::Ready);
  // The workspace now belongs to the updater.
  controller.reset();
  // The updater still needs the manifest and the staged files, so destroying the controller after
  // a handover must not remove them.
  EXPECT_TRUE(fs::exists(workspace / "manifest.txt"));
}

TEST_F(UpdateHandoffTest, AVanishedHelperIsOfferedForRetry) {
  auto controller = Ready();
  // Keeps the script's text so that the same helper can be put back for the retry.
  const std::string helper = cvn::fixtures::ReadFile(Install() / "qlx-updater");
  fs::remove(Install() / "qlx-updater");
  EXPECT_FALSE(controller->StartInstall());
  EXPECT_EQ(controller->status.state, UpdateState::Failed);
  EXPECT_EQ(controller->status.message, "The update helper is missing from this installation.");
  EXPECT_TRUE(controller->status.retryable);
  EXPECT_EQ(controller->failed_action(), qlx::update::UpdateAction::Install);
  EXPECT_FALSE(WaitForHelper().started);

  cvn::fixtures::WriteFile(Install() / "qlx-updater", helper);
  fs::permissions(Install() / "qlx-updater", fs::perms::owner_all);
  // Retry repeats the failed install at once: the helper is already started when it returns, so no
  // RunToEnd comes between.
  EXPECT_TRUE(controller->Retry());
  EXPECT_TRUE(WaitForHelper().recorded);
}

TEST_F(UpdateHandoffTest, OnlyAReadyPackageIsHandedOver) {
  auto controller = std::make_unique<qlx::update::UpdateController>(Config(Release()));
  EXPECT_FALSE(controller->StartInstall());  // Idle
  controller->StartCheck(false);
  RunToEnd(*controller);
  ASSERT_EQ(controller->status.state, UpdateState::Available);
  // Refused for its state, the call changes nothing, unlike the missing helper above, which turns
  // Ready into Failed.
  EXPECT_FALSE(controller->StartInstall());
  EXPECT_EQ(controller->status.state, UpdateState::Available);

  qlx::update::UpdateConfig bad = Config(Release());
  // The download does not look at the restart arguments, so the controller still reaches Ready and
  // the fault appears only when the job is written.
  bad.restart_arguments = {"two\nlines"};
  controller = Download(std::move(bad));
  ASSERT_EQ(controller->status.state, UpdateState::Ready);
  EXPECT_FALSE(controller->StartInstall());
  EXPECT_EQ(controller->status.message, "The update job contains an invalid argument.");
  EXPECT_FALSE(fs::exists(controller->workspace_dir() / "job.txt"));
  // No child at all: this covers the three refused calls together, and shows that a refused job
  // stops the handover before the start.
  EXPECT_FALSE(WaitForHelper().started);
}

}  // namespace
