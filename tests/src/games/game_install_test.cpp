/*
 * Tests the installation of a game from a disc image into a game folder, with faked services as
 * well as with real extraction from synthetic images. An install identifies the disc, extracts
 * into cvn1.staging, verifies that folder and then swaps it in by two renames, cvn1 to cvn1.backup
 * and cvn1.staging to cvn1, while cvn1.install-lock keeps a second install out. Harness replaces
 * the probe, extraction, verification and file operations so that a test can fail one chosen step;
 * RealDisc builds an image with a matching profile and runs the disc services on it. The kill
 * tests fork a child, stop it at a chosen step and check what the next start or install makes of
 * the leftovers. Most tests end by comparing the folder listing, because a leftover staging,
 * backup or lock entry is itself a failure.
 */
#include "games/game_install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/disc_image.h"
#include "fixtures/lock_holder.h"
#include "fixtures/release_files.h"
#include "fixtures/sha256.h"
#include "fixtures/temp_dir.h"
#include "qlx/lock_file.h"
#include "qlx/task.h"
#include "qlx/xbox360_disc.h"
#include "rex/testing/capture_sink.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::TempDir;
using cvn::fixtures::WriteFile;
using cvn::fixtures::ReadFile;
using cvn::DiscIdentity;
using cvn::GameFilesCheck;
using cvn::GameFilesStatus;
using cvn::InstallFileOps;
using cvn::InstallProgress;
using cvn::InstallResult;
using cvn::InstallServices;
using cvn::InstallStatus;

// Names directly inside a folder, sorted.
std::set<std::string> Listing(const fs::path& folder) {
  // The listing is not recursive, so a game folder counts as one name. directory_iterator throws
  // when the folder does not exist, so a test that lists the root also proves that the root was
  // created.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// References to table entries, not copies: the tests compare disc_game and target_game with &kBase
// and &kGold by address. They depend on the order of kGameDefinitions.
const cvn::GameDefinition& kBase = cvn::kGameDefinitions[0];
const cvn::GameDefinition& kGold = cvn::kGameDefinitions[1];
// Both discs share the title id 415607DA and differ in the media id alone, so telling them apart
// needs both halves of the identity.
constexpr DiscIdentity kBaseDisc{0x415607DA, 0x26848425};
constexpr DiscIdentity kGoldDisc{0x415607DA, 0x5A20A6D4};
// Taken from the profile so that the free-space limits in these tests follow the size the
// installer itself uses.
const uint64_t kBaseExtracted = cvn::ProfileForGame(kBase).extracted_size;

// Injected services: a probe answering one identity, an extraction that writes a small tree, and
// a verification answering a chosen status. Every call is recorded.
struct Harness {
  // Declared first because root and image are built from its path, and members are initialised in
  // declaration order.
  TempDir dir{"cvn_install"};
  // Not created here. Several tests check that it still does not exist after an early refusal.
  fs::path root = dir.path() / "game";
  fs::path image = dir.path() / "disc.iso";
  std::optional<DiscIdentity> identity = kBaseDisc;
  std::string extract_error;
  // Starts as Valid, so a test that changes nothing gets a successful install and has to spell out
  // just its own failure.
  GameFilesCheck verify_result = [] {
    GameFilesCheck c;
    c.status = GameFilesStatus::Valid;
    return c;
  }();
  bool cancel_after_extract = false;
  // Runs inside the fake extraction once the files are written, which lets a test look at the
  // folders or the lock in the middle of an install.
  std::function<void(const fs::path&)> during_extract;

  std::vector<std::string> statuses;
  std::atomic<bool> cancelled{false};
  int sleeps = 0;
  // The key uses the last path components alone, for example "cvn1.staging>cvn1", so a test need
  // not know the temporary directory.
  std::map<std::string, int> rename_failures;  // "from>to" file names -> failures left
  // Exactly the smallest amount that is accepted. One byte less is refused, as the free-space test
  // shows.
  std::optional<uint64_t> space = kBaseExtracted + cvn::kInstallSpaceMargin;
  std::optional<fs::path> fail_create;

  // The callbacks capture this, not copies of the fields. The harness must outlive the returned
  // services, and a field changed after this call still takes effect. check_sizes stays unset
  // here, and the install runs without it.
  InstallServices Services() {
    InstallServices s;
    s.probe = [this](const fs::path&) { return identity; };
    s.extract = [this](const fs::path&, const fs::path& to, const qlx::XdvdfsFileWatch&) {
      // Three files in nested folders with 14 + 1000 + 24 = 1038 bytes, the numbers the success
      // test expects in files and bytes.
      WriteFile(to / "default.xex", "new executable");
      WriteFile(to / "data" / "a.bin", std::string(1000, 'a'));
      WriteFile(to / "data" / "sub" / "b.bin", std::string(24, 'b'));
      if (during_extract) during_extract(to);
      // The flag is raised after the files are written, so the install finds a full staging folder
      // that it has to discard.
      if (cancel_after_extract) cancelled = true;
      return extract_error;
    };
    s.verify = [this](const cvn::GameDefinition&, const fs::path&, const cvn::WrittenDigests&) {
      return verify_result;
    };
    return s;
  }
  InstallProgress Progress() {
    InstallProgress p;
    p.status = [this](std::string text) { statuses.push_back(std::move(text)); };
    p.cancelled = [this] { return cancelled.load(); };
    return p;
  }
  // Starts from the system operations and wraps them, so folders really are created and moved
  // unless a failure was asked for.
  InstallFileOps Ops() {
    InstallFileOps ops = InstallFileOps::System();
    // The original is copied out before ops.rename is replaced; the wrapper would otherwise have
    // nothing to forward to.
    auto real_rename = ops.rename;
    ops.rename = [this, real_rename](const fs::path& from, const fs::path& to) -> std::error_code {
      auto it = rename_failures.find(from.filename().string() + ">" + to.filename().string());
      // Each injected failure uses up one count and moves nothing. With a count of 2, the first
      // two attempts fail and the third reaches the real rename.
      if (it != rename_failures.end() && it->second > 0) {
        --it->second;
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
      return real_rename(from, to);
    };
    auto real_create = ops.create_directories;
    ops.create_directories = [this, real_create](const fs::path& path) -> std::error_code {
      // Compares the whole path, so failing the root leaves the creation of the staging folder
      // below it unaffected, and the other way round.
      if (fail_create && *fail_create == path) return std::make_error_code(std::errc::permission_denied);
      return real_create(path);
    };
    ops.available_space = [this](const fs::path&) { return space; };
    ops.sleep = [this](std::chrono::milliseconds d) {
      // Checks the length of the wait between rename attempts without waiting, so ten retries cost
      // no time. The count goes to sleeps for the tests to compare.
      EXPECT_EQ(d.count(), 300);
      ++sleeps;
    };
    return ops;
  }
  InstallResult Install(const cvn::GameDefinition& game = kBase) {
    return cvn::InstallGameFiles(game, image, root, Services(), Progress(), Ops());
  }
  // The content differs from the "new executable" of the fake extraction, so reading default.xex
  // tells which copy is in place.
  void OldCopy() { WriteFile(root / "cvn1" / "default.xex", "old executable"); }
  fs::path Game() const { return root / "cvn1"; }
};

TEST(GameInstall, SuccessReplacesTheOldCopyAndLeavesOneFolder) {
  Harness h;
  h.OldCopy();
  // Leftover staging and backup folders next to an existing copy are stale. Both have to be
  // cleared, as they hold the names the swap needs; the backup must not replace the copy that is
  // there.
  WriteFile(h.root / "cvn1.staging" / "junk", "stale staging");
  WriteFile(h.root / "cvn1.backup" / "junk", "stale backup");
  const InstallResult r = h.Install();
  EXPECT_EQ(r.status, InstallStatus::Installed);
  EXPECT_EQ(r.detail, "");
  // A successful install reports the recognised game, by address in the definitions table.
  EXPECT_EQ(r.disc_game, &kBase);
  EXPECT_EQ(r.files, 3u);
  EXPECT_EQ(r.bytes, 14u + 1000u + 24u);
  EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "new executable");
  // One name left means that staging, backup and the lock file are gone as well.
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
  EXPECT_EQ(h.statuses, (std::vector<std::string>{"Reading disc...", "Extracting game files...",
                                                  "Verifying installation...", "Finishing..."}));
  // No rename failed, so there was no wait: the retry delay must not slow down a normal install.
  EXPECT_EQ(h.sleeps, 0);
}

TEST(GameInstall, RootIsCreatedAndNormalised) {
  Harness h;
  // The path runs through a folder "x" that does not exist and ends in a separator. It has to be
  // normalised to dir/game before folders are created, or "x" could be created on the way.
  const fs::path messy = h.dir.path() / "x" / ".." / "game" / "";
  const InstallResult r = cvn::InstallGameFiles(kBase, h.image, messy, h.Services(), h.Progress(), h.Ops());
  EXPECT_EQ(r.status, InstallStatus::Installed);
  EXPECT_TRUE(fs::exists(h.root / "cvn1" / "default.xex"));
  EXPECT_FALSE(fs::exists(h.dir.path() / "x"));
}

TEST(GameInstall, IdentityFailures) {
  Harness h;
  // An empty root is refused before the first status text is shown, hence the empty list checked
  // next.
  EXPECT_EQ(cvn::InstallGameFiles(kBase, h.image, "", h.Services(), h.Progress(), h.Ops()).status,
            InstallStatus::NoGameFolder);
  EXPECT_TRUE(h.statuses.empty());

  h.identity = std::nullopt;
  // The file is written so that the unknown identity speaks about its contents; a path that does
  // not exist has a status of its own, DiscImageMissing.
  WriteFile(h.image, "a file the probe does not know");
  InstallResult r = h.Install();
  EXPECT_EQ(r.status, InstallStatus::NotDiscImage);
  EXPECT_EQ(r.detail, "disc.iso");

  // An identity that is in no table entry. The detail prints both ids as hexadecimal, and
  // disc_game stays null because there is no game to name.
  h.identity = DiscIdentity{0x11223344, 0x55667788};
  r = h.Install();
  EXPECT_EQ(r.status, InstallStatus::UnsupportedDisc);
  EXPECT_EQ(r.detail, "title 11223344, media 55667788");
  EXPECT_EQ(r.disc_game, nullptr);

  h.identity = kGoldDisc;
  r = h.Install();
  EXPECT_EQ(r.status, InstallStatus::WrongGameDisc);
  EXPECT_EQ(r.detail, "title 415607DA, media 5A20A6D4");
  // The disc is a known game, just not the selected one. The result keeps a pointer to it, and the
  // message built below uses that to name both games.
  EXPECT_EQ(r.disc_game, &kGold);
  cvn::InstallOutcome outcome(kBase);
  outcome.Take(r);
  EXPECT_EQ(cvn::DescribeInstallStatus(outcome, kBase).second,
            "This disc is Corvane Gold Edition, but Corvane is selected.");
  EXPECT_FALSE(fs::exists(h.root));  // nothing created before the disc is known
}

TEST(GameInstall, TextFileIsNotADiscImageWithTheRealProbe) {
  Harness h;
  WriteFile(h.dir.path() / "readme.txt", "not a disc");
  InstallServices s = h.Services();
  // Swaps in the real probe and keeps the fake extraction, which would succeed if the install got
  // past the probe.
  s.probe = cvn::ProbeDiscImage;
  const InstallResult r =
      cvn::InstallGameFiles(kBase, h.dir.path() / "readme.txt", h.root, s, h.Progress(), h.Ops());
  EXPECT_EQ(r.status, InstallStatus::NotDiscImage);
  EXPECT_EQ(r.detail, "readme.txt");
}

// A picked path that is gone (or is a folder) says so and names it, instead of blaming the
// contents of a file that is not there.
TEST(GameInstall, AMissingOrUnreadableDiscImageIsNamed) {
  Harness h;
  InstallServices s = h.Services();
  s.probe = cvn::ProbeDiscImage;
  // The parent folder "Downloads" does not exist either. The detail carries the full path here,
  // while NotDiscImage gives the file name alone.
  const fs::path missing = h.dir.path() / "Downloads" / "corvane.iso";
  InstallResult r = cvn::InstallGameFiles(kBase, missing, h.root, s, h.Progress(), h.Ops());
  EXPECT_EQ(r.status, InstallStatus::DiscImageMissing);
  EXPECT_EQ(r.detail, missing.string());
  cvn::InstallOutcome outcome(kBase);
  outcome.Take(r);
  EXPECT_EQ(cvn::DescribeInstallStatus(outcome, kBase),
            std::make_pair(std::string("Disc image not found"), missing.string() + " does not exist."));

  const fs::path folder = h.dir.path() / "folder.iso";
  // A folder exists but cannot be read as an image, so it must not be reported as missing.
  fs::create_directories(folder);
  r = cvn::InstallGameFiles(kBase, folder, h.root, s, h.Progress(), h.Ops());
  EXPECT_EQ(r.status, InstallStatus::DiscImageUnreadable);
  outcome.Take(r);
  EXPECT_EQ(cvn::DescribeInstallStatus(outcome, kBase).first, "Cannot read the disc image");
  EXPECT_NE(cvn::DescribeInstallStatus(outcome, kBase).second.find(folder.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(h.root));

  // A FIFO picked as the image is refused at once; waiting on it would hang the install.
  const fs::path fifo = h.dir.path() / "pipe.iso";
  // Nothing has the pipe open for writing, so an ordinary blocking open for reading would wait
  // without end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  r = cvn::InstallGameFiles(kBase, fifo, h.root, s, h.Progress(), h.Ops());
  EXPECT_EQ(r.status, InstallStatus::DiscImageUnreadable);
  EXPECT_EQ(r.detail, fifo.string());
  EXPECT_FALSE(fs::exists(h.root));
}

TEST(GameInstall, GameFolderInUseUnlessEmptyOrHoldingAnExecutable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    InstallStatus status;
  };
  // A non-empty cvn1 may be replaced if it holds an entry named default.xex, whatever its letter
  // case and even if that entry is a folder. Other contents belong to the user and are left alone,
  // as is a plain file that has the name cvn1.
  const std::vector<Case> cases = {
      {"unrelated files", [](const fs::path& f) { WriteFile(f / "photo.jpg", "x"); },
       InstallStatus::GameFolderInUse},
      {"a plain file", [](const fs::path& f) { WriteFile(f, "x"); }, InstallStatus::GameFolderInUse},
      {"empty folder", [](const fs::path& f) { fs::create_directories(f); }, InstallStatus::Installed},
      {"upper-case executable", [](const fs::path& f) { WriteFile(f / "DEFAULT.XEX", "x"); },
       InstallStatus::Installed},
      {"executable as a folder", [](const fs::path& f) { fs::create_directories(f / "default.xex"); },
       InstallStatus::Installed},
  };
  for (const Case& c : cases) {
    Harness h;
    fs::create_directories(h.root);
    c.make(h.Game());
    const InstallResult r = h.Install();
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == InstallStatus::GameFolderInUse) {
      // The refusal names the occupied path and leaves no staging folder or lock file beside it.
      EXPECT_EQ(r.detail, h.Game().string());
      EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"}) << c.what;
    }
  }
}

TEST(GameInstall, FreeSpaceNeedsTheExtractedSizePlus64MiB) {
  struct Case {
    std::optional<uint64_t> space;
    InstallStatus status;
  };
  // The limit is inclusive: extracted size plus margin is enough, one byte less is not. When the
  // free space cannot be determined (nullopt), the install goes ahead, whereas a known 0 is
  // refused.
  for (const Case& c : {Case{kBaseExtracted + cvn::kInstallSpaceMargin - 1, InstallStatus::NotEnoughSpace},
                        Case{kBaseExtracted + cvn::kInstallSpaceMargin, InstallStatus::Installed},
                        Case{0, InstallStatus::NotEnoughSpace},
                        Case{std::nullopt, InstallStatus::Installed}}) {
    Harness h;
    h.OldCopy();
    h.space = c.space;
    const InstallResult r = h.Install();
    // value_or(~0ull) merely labels the row with unknown space in a failure message.
    EXPECT_EQ(r.status, c.status) << c.space.value_or(~0ull);
    if (c.status == InstallStatus::NotEnoughSpace) {
      // Dereferencing space is valid here because both rows that expect NotEnoughSpace hold a
      // value. The 5862081806 bytes needed already include the 64 MiB margin of 67108864 bytes,
      // which leaves 5794972942 for the extracted files.
      EXPECT_EQ(r.detail, "needs 5862081806 bytes, " + std::to_string(*c.space) + " available");
      EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "old executable");
      EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
    }
  }
}

TEST(GameInstall, FailuresBeforeTheSwapLeaveTheGameFolderAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> setup;
    InstallStatus status;
    std::string detail;
  };
  // Builds a setup function for one verification answer. The inner lambda copies s and detail,
  // since both parameters are gone by the time the setup runs.
  auto verify = [](GameFilesStatus s, std::string detail) {
    return [s, detail](Harness& h) {
      h.verify_result.status = s;
      h.verify_result.detail = detail;
    };
  };
  // Cancelled comes before an extraction error, since a cancelled extraction may return a text of
  // its own that is not a fault of the disc. Missing, ReadError and Incomplete become
  // IncompleteInstall with the check's detail; Unrecognized and DifferentVersion become
  // WrongVersion with the disc's identity as the detail.
  const std::vector<Case> cases = {
      {"cancel during extraction", [](Harness& h) { h.cancel_after_extract = true; },
       InstallStatus::Cancelled, ""},
      {"cancel wins over the extraction error",
       [](Harness& h) {
         h.cancel_after_extract = true;
         h.extract_error = "Cancelled.";
       },
       InstallStatus::Cancelled, ""},
      {"extraction error", [](Harness& h) { h.extract_error = "The disc image ended early while reading x."; },
       InstallStatus::ExtractFailed, "The disc image ended early while reading x."},
      {"missing", verify(GameFilesStatus::Missing, ""), InstallStatus::IncompleteInstall, ""},
      {"read error", verify(GameFilesStatus::ReadError, ""), InstallStatus::IncompleteInstall, ""},
      {"incomplete", verify(GameFilesStatus::Incomplete, "engine.ini"), InstallStatus::IncompleteInstall,
       "engine.ini"},
      {"unrecognized", verify(GameFilesStatus::Unrecognized, ""), InstallStatus::WrongVersion,
       "title 415607DA, media 26848425"},
      {"different version", verify(GameFilesStatus::DifferentVersion, ""), InstallStatus::WrongVersion,
       "title 415607DA, media 26848425"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.OldCopy();
    c.setup(h);
    const InstallResult r = h.Install();
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.detail, c.detail) << c.what;
    // Although the probe recognised the disc, these failures report neither a game nor a file
    // count.
    EXPECT_EQ(r.disc_game, nullptr) << c.what;
    EXPECT_EQ(r.files, 0u);
    // The swap comes after verification, so a failure up to that point has not touched the old
    // copy and has just the staging folder to remove.
    EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "old executable") << c.what;
    EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"}) << c.what;
  }
}

TEST(GameInstall, CancelDuringVerificationIsCancelled) {
  Harness h;
  h.OldCopy();
  InstallServices s = h.Services();
  // The check raises the flag and still answers Valid. The install therefore has to look at the
  // flag again after verification; otherwise it would replace the old copy of a user who had
  // already cancelled.
  s.verify = [&h](const cvn::GameDefinition&, const fs::path&, const cvn::WrittenDigests&) {
    h.cancelled = true;
    return h.verify_result;
  };
  const InstallResult r = cvn::InstallGameFiles(kBase, h.image, h.root, s, h.Progress(), h.Ops());
  EXPECT_EQ(r.status, InstallStatus::Cancelled);
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
}

TEST(GameInstall, MissingExtractorIsAnExtractionFailure) {
  Harness h;
  InstallServices s = h.Services();
  // Calling an empty std::function throws std::bad_function_call. The install has to test for it
  // and return a normal failure with its own detail.
  s.extract = nullptr;
  const InstallResult r = cvn::InstallGameFiles(kBase, h.image, h.root, s, h.Progress(), h.Ops());
  EXPECT_EQ(r.status, InstallStatus::ExtractFailed);
  EXPECT_EQ(r.detail, "no extractor");
  // The root was created before the extractor was needed and stays, empty: the staging folder and
  // the lock file are removed on this path too.
  EXPECT_TRUE(Listing(h.root).empty());
}

TEST(GameInstall, FolderCreationAndClearingFailures) {
  {
    Harness h;
    // The first folder the install needs is the root. The system's error text is appended to the
    // path in the detail.
    h.fail_create = h.root;
    const InstallResult r = h.Install();
    EXPECT_EQ(r.status, InstallStatus::WriteFailed);
    EXPECT_EQ(r.detail, "cannot create " + h.root.string() + ": Permission denied");
  }
  {
    Harness h;
    h.OldCopy();
    // Here the root works and the staging folder fails, which happens before the old copy is
    // moved.
    h.fail_create = h.root / "cvn1.staging";
    const InstallResult r = h.Install();
    EXPECT_EQ(r.status, InstallStatus::WriteFailed);
    EXPECT_EQ(r.detail, "cannot create " + (h.root / "cvn1.staging").string() + ": Permission denied");
    EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
  }
  {
    Harness h;
    WriteFile(h.root / "cvn1.staging" / "f", "stale");
    InstallFileOps ops = h.Ops();
    // Stale staging files that cannot be removed stop the install. Extracting over them could mix
    // files of two installs in one folder.
    ops.remove_all = [](const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
    const InstallResult r = cvn::InstallGameFiles(kBase, h.image, h.root, h.Services(), h.Progress(), ops);
    EXPECT_EQ(r.status, InstallStatus::WriteFailed);
    EXPECT_EQ(r.detail, "cannot clear " + (h.root / "cvn1.staging").string());
  }
}

TEST(GameInstall, FailedMoveAsideKeepsTheGameFolder) {
  Harness h;
  h.OldCopy();
  // Ten failures use up the ten attempts of the retry, so the first rename of the swap does not
  // succeed and the old copy stays where it is.
  h.rename_failures["cvn1>cvn1.backup"] = 10;
  const InstallResult r = h.Install();
  EXPECT_EQ(r.status, InstallStatus::WriteFailed);
  EXPECT_EQ(r.detail, "cannot move aside " + h.Game().string());
  EXPECT_EQ(h.sleeps, 10);
  EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "old executable");
  // The verified staging folder is discarded too; the next install extracts again.
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
}

TEST(GameInstall, FailedActivationPutsTheOldCopyBack) {
  Harness h;
  h.OldCopy();
  // The second rename of the swap fails. By then the old copy is already cvn1.backup, so it has to
  // be renamed back to cvn1. That rename has no injected failure and succeeds.
  h.rename_failures["cvn1.staging>cvn1"] = 10;
  const InstallResult r = h.Install();
  EXPECT_EQ(r.status, InstallStatus::WriteFailed);
  EXPECT_EQ(r.detail, "cannot activate " + h.Game().string());
  EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "old executable");
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
}

TEST(GameInstall, RenameRetriesTenTimesWithAWaitAfterEachFailure) {
  // There are at most ten attempts, and a wait follows each failed one, the last included. With 9
  // failures there are 9 waits and the tenth attempt succeeds; with 10 or 12 there are 10 waits
  // and the result is false.
  for (const int failures : {0, 1, 9, 10, 12}) {
    Harness h;
    WriteFile(h.dir.path() / "from" / "f", "x");
    h.rename_failures["from>to"] = failures;
    const bool ok = cvn::RenameWithRetry(h.dir.path() / "from", h.dir.path() / "to", h.Ops());
    EXPECT_EQ(ok, failures < 10) << failures;
    EXPECT_EQ(h.sleeps, std::min(failures, 10)) << failures;
  }
  // Never over an existing target.
  TempDir dir{"cvn_install"};
  WriteFile(dir.path() / "a" / "f", "a");
  // An empty folder matters here: POSIX rename replaces an empty target directory without an
  // error, so refusing it takes a check before the rename.
  fs::create_directories(dir.path() / "b");
  InstallFileOps ops = InstallFileOps::System();
  int sleeps = 0;
  ops.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
  EXPECT_FALSE(cvn::RenameWithRetry(dir.path() / "a", dir.path() / "b", ops));
  // The refusal must leave the source in place as well.
  EXPECT_TRUE(fs::exists(dir.path() / "a" / "f"));
}

TEST(GameInstall, LeftoverBackupIsRestoredFirstAndStaysWhenTheInstallFails) {
  Harness h;
  // A backup without a cvn1 beside it is what an install stopped between its two renames leaves
  // behind. It is the user's last good copy, so it has to be put back as cvn1 before new work
  // starts.
  WriteFile(h.root / "cvn1.backup" / "default.xex", "old executable");
  WriteFile(h.root / "cvn1.staging" / "half", "interrupted");
  // The new install then fails in extraction. The restored copy must survive that, and the
  // half-filled staging folder must be gone.
  h.extract_error = "Cannot write x. Is the disk full or the folder read-only?";
  const InstallResult r = h.Install();
  EXPECT_EQ(r.status, InstallStatus::ExtractFailed);
  EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "old executable");
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
}

// Another launcher installs the same game: a second install says so and touches none of its
// folders; once the first has ended it goes ahead, and lets go of the lock when done.
TEST(GameInstall, ASecondInstallOfTheSameGameSaysOneIsRunning) {
  Harness h;
  h.OldCopy();
  // Stands for files the other install is writing. Clearing stale staging before taking the lock
  // would delete them, and the check after the refusal would notice.
  WriteFile(h.root / "cvn1.staging" / "extra77.bin", "the other install's");
  const fs::path lock = h.root / "cvn1.install-lock";
  // Holds the lock on the file as a second launcher would, until Kill is called.
  cvn::fixtures::LockHolder other(lock);
  ASSERT_TRUE(other.holding());
  const InstallResult refused = h.Install();
  EXPECT_EQ(refused.status, InstallStatus::AlreadyInstalling);
  EXPECT_EQ(refused.detail, lock.string());
  EXPECT_EQ(ReadFile(h.root / "cvn1.staging" / "extra77.bin"), "the other install's");
  EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "old executable");
  cvn::InstallOutcome outcome(kBase);
  outcome.Take(refused);
  EXPECT_EQ(cvn::DescribeInstallStatus(outcome, kBase),
            std::make_pair(std::string("Already being installed"),
                           std::string("Another launcher is installing Corvane right now. Wait for it to finish.")));

  // Ending the holder releases its lock although its file may stay behind, so what counts is
  // whether the lock is held and not whether the file exists.
  other.Kill();
  bool locked_while_extracting = false;
  h.during_extract = [&](const fs::path&) {
    // Probed from within the extraction, because after Install returns the lock is already
    // released and its file removed.
    locked_while_extracting = qlx::ProbeLockFile(lock) == qlx::LockProbe::kHeld;
  };
  EXPECT_EQ(h.Install().status, InstallStatus::Installed);
  EXPECT_TRUE(locked_while_extracting);
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
}

TEST(GameInstall, DescribeEveryStatus) {
  struct Case {
    InstallStatus status;
    const char* title;
    const char* line;
  };
  // These are the texts for a status with no detail and no recognised disc. With more information
  // the line changes: ExtractFailed shows the detail itself, and WrongGameDisc names the game on
  // the disc.
  const std::vector<Case> cases = {
      {InstallStatus::Installed, "Game files installed", "Corvane is ready."},
      {InstallStatus::Cancelled, "Installation cancelled",
       "The game files that were installed before are unchanged."},
      {InstallStatus::NoGameFolder, "No game folder", "The port has no folder to install the game into."},
      {InstallStatus::NotDiscImage, "Not a disc image", "That file is not an Xbox 360 disc image."},
      {InstallStatus::UnsupportedDisc, "Unsupported disc",
       "This disc is not a Corvane game this port supports."},
      {InstallStatus::WrongGameDisc, "Wrong game disc", "This disc is another game, but Corvane is selected."},
      {InstallStatus::GameFolderInUse, "Game folder in use",
       "The game folder holds other files. Move or remove them, then try again."},
      {InstallStatus::NotEnoughSpace, "Not enough disk space",
       "Free some space next to the program and try again."},
      {InstallStatus::ExtractFailed, "Could not extract the game files",
       "Check that the disc image is complete and the disk is not full."},
      {InstallStatus::WrongVersion, "Different version of the game",
       "The extracted files do not match the supported build."},
      {InstallStatus::IncompleteInstall, "Installation incomplete",
       "Some game files are missing after extraction."},
      {InstallStatus::WriteFailed, "Could not write the game files",
       "Check that the folder can be written to and try again."},
      {InstallStatus::Unfinished, "Installation failed", ""},
      {static_cast<InstallStatus>(99), "Installation failed", ""},
  };
  for (const Case& c : cases) {
    cvn::InstallOutcome outcome(kBase);
    // Set directly, without Take, so detail and disc_game keep their initial values. The value 99
    // lies outside the listed statuses and must get the general failure text, the same as
    // Unfinished.
    outcome.status = c.status;
    const auto [title, line] = cvn::DescribeInstallStatus(outcome, kBase);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(line, c.line);
  }
}

TEST(GameInstall, OutcomeOfAJobThatThrewNeverReadsAsInstalled) {
  // Shared between the job and the caller, so it stays alive for whichever of the two ends last.
  // Its status starts as Unfinished, which is what remains if the job ends before it stores a
  // result.
  auto outcome = std::make_shared<cvn::InstallOutcome>(kBase);
  EXPECT_NE(outcome->status, InstallStatus::Installed);
  qlx::Task task;
  ASSERT_TRUE(task.Start("Installing", [outcome](qlx::Task&) -> std::string {
    // The exception has to be caught by the task; one that left a thread's function would end the
    // whole process.
    throw std::runtime_error("out of memory");  // before any result is copied in
  }));
  std::string result;
  int state = 0;
  while ((state = task.Poll(&result)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Poll returns 0 while the job runs and 3 for this job that threw, so the loop above ends on the
  // failure too.
  EXPECT_EQ(state, 3);
  EXPECT_EQ(outcome->status, InstallStatus::Unfinished);
  EXPECT_EQ(outcome->target_game, &kBase);
  EXPECT_EQ(cvn::DescribeInstallStatus(*outcome, kBase).first, "Installation failed");
}

// ---------------------------------------------------------------------------------------------
// Real extraction of a synthetic disc image, verified against a test profile.

using cvn::fixtures::Sha256Hex;

// The sizes match the contents the constructor gives these two files. The profile refers to this
// array through a span, so the array has to outlive the profile.
constexpr cvn::ExpectedFile kDiscFiles[] = {{"build.ini", 198}, {"engine.ini", 502}};

struct RealDisc {
  TempDir dir{"cvn_install"};
  // The members up to layout are filled by the constructor. A test may change profile afterwards
  // and before Install, which makes the image and the profile disagree in one chosen point.
  fs::path image = dir.path() / "Corvane.iso";
  fs::path root = dir.path() / "game";
  std::string xex;
  std::string digest;
  cvn::GameProfile profile{};
  cvn::fixtures::DiscLayout layout;
  bool extracted = false;  // the extraction was started

  explicit RealDisc(bool with_engine_ini = true, std::optional<uint64_t> truncate_to = std::nullopt) {
    cvn::fixtures::Xex2Options o;
    o.title_id = kBaseDisc.title_id;
    o.media_id = kBaseDisc.media_id;
    o.original_name = "Tessary_Xenon_fnl.pe";
    o.file_size = 80000;
    xex = cvn::fixtures::MakeXex2Header(o);
    digest = Sha256Hex(xex);
    // Size and digest come from the generated executable itself, so the untouched disc matches its
    // profile.
    profile = {"cvn-x360", "Corvane", kBaseDisc.title_id, kBaseDisc.media_id, "Tessary_Xenon_fnl.pe",
               xex.size(), digest, kDiscFiles, 0};
    cvn::fixtures::DiscImageDesc desc;
    desc.partition_base = cvn::fixtures::kDiscPartitionBases[1];
    desc.root = {cvn::fixtures::DiscFile("default.xex", xex),
                 cvn::fixtures::DiscFile("build.ini", std::string(198, 'b')),
                 cvn::fixtures::DiscDir("media", {cvn::fixtures::DiscPatternFile("movie.bik", 3 << 20, 7)})};
    // Without engine.ini the profile still expects it, which turns the disc into an incomplete
    // one.
    if (with_engine_ini) desc.root.push_back(cvn::fixtures::DiscFile("engine.ini", std::string(502, 'e')));
    // A value cuts the image file at that many bytes; nullopt leaves it whole.
    desc.truncate_to = truncate_to;
    layout = cvn::fixtures::WriteDiscImage(image, desc);
  }

  InstallResult Install(qlx::Task& task) {
    InstallServices services = cvn::DiscInstallServices(task);
    // The build's own checks know the profiles of the build, which a synthetic disc does not
    // match. The same inspection therefore runs here against this disc's profile, and so does the
    // size check below.
    services.verify = [this](const cvn::GameDefinition&, const fs::path& folder, const cvn::WrittenDigests& written) {
      return cvn::InspectGameFolder(folder, std::span<const cvn::GameProfile>(&profile, 1), written);
    };
    services.check_sizes = [this](const cvn::GameDefinition&, const fs::path& disc) {
      return cvn::CheckDiscSizes(profile, disc);
    };
    // Copied before the member is replaced. The wrapper calls this copy; calling services.extract
    // from inside it would not reach the real extraction.
    const auto extract = services.extract;
    services.extract = [this, extract](const fs::path& from, const fs::path& to, const qlx::XdvdfsFileWatch& watch) {
      extracted = true;
      return extract(from, to, watch);
    };
    InstallFileOps ops = InstallFileOps::System();
    // Reports unlimited space, since the real requirement of more than 5 GB is not needed for a 3
    // MiB image and the test machine may not have it.
    ops.available_space = [](const fs::path&) { return std::optional<uint64_t>(~0ull); };
    InstallProgress progress;
    // The task's flag is the one cancel signal: the same task is handed to DiscInstallServices, so
    // extraction and install see the same request.
    progress.cancelled = [&task] { return task.cancel.load(); };
    return cvn::InstallGameFiles(kBase, image, root, services, progress, ops);
  }
};

TEST(GameInstall, EndToEndFromASyntheticDiscImage) {
  RealDisc disc;
  WriteFile(disc.root / "cvn1" / "default.xex", "old executable");
  qlx::Task task;
  const InstallResult r = disc.Install(task);
  ASSERT_EQ(r.status, InstallStatus::Installed) << r.detail;
  // default.xex, build.ini, media/movie.bik and engine.ini. Besides the executable, that is 198 +
  // 502 + 3145728 = 3146428 bytes.
  EXPECT_EQ(r.files, 4u);
  EXPECT_EQ(r.bytes, disc.xex.size() + 198 + 502 + (3u << 20));
  EXPECT_EQ(ReadFile(disc.root / "cvn1" / "default.xex"), disc.xex);
  EXPECT_EQ(Listing(disc.root), std::set<std::string>{"cvn1"});
  // The total announced for the progress display has to equal the bytes really written, or the bar
  // would not end at its full length.
  EXPECT_EQ(task.total.load(), static_cast<int64_t>(r.bytes));
}

TEST(GameInstall, EndToEndIncompleteDiscLeavesNothingBehind) {
  RealDisc disc(/*with_engine_ini=*/false);
  qlx::Task task;
  const InstallResult r = disc.Install(task);
  EXPECT_EQ(r.status, InstallStatus::IncompleteInstall);
  EXPECT_EQ(r.detail, "engine.ini");
  // The root exists but is empty, so neither a staging folder nor a lock file stayed behind.
  EXPECT_TRUE(Listing(disc.root).empty());
}

// The sizes the release's profile knows are checked in the disc's folder entries before the
// extraction writes a byte; names are matched ignoring case, as in the installed folder.
TEST(GameInstall, SizesTheProfileKnowsAreCheckedBeforeAnythingIsExtracted) {
  struct Case {
    const char* what;
    std::function<void(cvn::GameProfile&)> change;
    InstallStatus status;
    std::string detail;  // "D": the disc's identity
  };
  // One byte more than the 502 on the disc. The other arrays give the disc's own sizes, apart from
  // missing.ini, which is not on it. They are declared before the discs because the profiles keep
  // spans into them.
  constexpr cvn::ExpectedFile kLongerEngineIni[] = {{"build.ini", 198}, {"engine.ini", 503}};
  constexpr cvn::ExpectedFile kUpperCase[] = {{"BUILD.INI", 198}, {"Engine.Ini", 502}};
  constexpr cvn::ExpectedFile kMoreFiles[] = {{"build.ini", 198}, {"media/movie.bik", 3 << 20}, {"missing.ini", 1}};
  const Case cases[] = {
      {"default.xex of another size", [](cvn::GameProfile& p) { p.default_xex_size += 1; }, InstallStatus::WrongVersion,
       "D"},
      {"an expected file of another size", [&](cvn::GameProfile& p) { p.expected_files = kLongerEngineIni; },
       InstallStatus::IncompleteInstall, "engine.ini"},
      {"an expected file the disc lacks, below one it has", [&](cvn::GameProfile& p) { p.expected_files = kMoreFiles; },
       InstallStatus::IncompleteInstall, "missing.ini"},
      {"names spelt in another case", [&](cvn::GameProfile& p) { p.expected_files = kUpperCase; },
       InstallStatus::Installed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDisc disc;
    c.change(disc.profile);
    qlx::Task task;
    const InstallResult r = disc.Install(task);
    EXPECT_EQ(r.status, c.status) << r.detail;
    if (c.status == InstallStatus::Installed) continue;
    EXPECT_EQ(r.detail, c.detail == "D" ? "title 415607DA, media 26848425" : c.detail);
    // This separates the early check from the one after extraction. Both could give the same
    // status, but the early one must spare the user the copying.
    EXPECT_FALSE(disc.extracted) << "the extraction started";
    EXPECT_TRUE(Listing(disc.root).empty());
  }
}

// Of a disc's entries whose names differ only in case, the check takes the one a copy's folder
// check takes: the exact name, else the first in byte order, whatever order the disc lists
// them in.
TEST(GameInstall, TheDiscCheckTakesTheFirstOfNamesThatDifferOnlyInCase) {
  using cvn::fixtures::DiscDir;
  using cvn::fixtures::DiscFile;
  const auto file = [](const char* name, std::size_t size) { return DiscFile(name, std::string(size, 'f')); };
  // No entry is spelt Engine.Ini, so byte order decides. Upper case sorts before lower case:
  // ENGINE.INI (502), then eNGINE.INI (7), then engine.ini (999). Expecting 502 is therefore
  // Valid, whatever order the disc lists them in.
  constexpr cvn::ExpectedFile kEngine502[] = {{"Engine.Ini", 502}};
  // The size of the entry that must not be taken. Accepting it would mean the check looks for some
  // entry that fits instead of settling on one by name.
  constexpr cvn::ExpectedFile kEngine999[] = {{"Engine.Ini", 999}};
  // Spelt exactly as one entry, which wins although ENGINE.INI comes first in byte order.
  constexpr cvn::ExpectedFile kExact999[] = {{"engine.ini", 999}};
  // The rule applies to each part of the path: MEDIA is taken before media, and MOVIE.BIK inside
  // it has 10 bytes. The 20 bytes belong to the file in the folder that is passed over.
  constexpr cvn::ExpectedFile kMovie10[] = {{"Media/Movie.bik", 10}};
  constexpr cvn::ExpectedFile kMovie20[] = {{"Media/Movie.bik", 20}};
  const struct {
    const char* what;
    std::vector<cvn::fixtures::DiscNode> root;
    std::span<const cvn::ExpectedFile> expected;
    GameFilesStatus status;
  } cases[] = {
      {"upper case first in byte order", {file("ENGINE.INI", 502), file("engine.ini", 999)}, kEngine502,
       GameFilesStatus::Valid},
      {"upper case first, the other's size", {file("ENGINE.INI", 502), file("engine.ini", 999)}, kEngine999,
       GameFilesStatus::Incomplete},
      {"listed in the other order", {file("engine.ini", 999), file("ENGINE.INI", 502), file("eNGINE.INI", 7)},
       kEngine502, GameFilesStatus::Valid},
      {"three spellings, the last one's size", {file("engine.ini", 999), file("ENGINE.INI", 502), file("eNGINE.INI", 7)},
       kEngine999, GameFilesStatus::Incomplete},
      {"the exact name wins", {file("ENGINE.INI", 502), file("engine.ini", 999)}, kExact999, GameFilesStatus::Valid},
      {"folders too", {DiscDir("media", {file("movie.bik", 20)}), DiscDir("MEDIA", {file("MOVIE.BIK", 10)})}, kMovie10,
       GameFilesStatus::Valid},
      {"folders too, the other's size", {DiscDir("media", {file("movie.bik", 20)}), DiscDir("MEDIA", {file("MOVIE.BIK", 10)})},
       kMovie20, GameFilesStatus::Incomplete},
  };
  TempDir dir{"cvn_disc_case"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cvn::fixtures::DiscImageDesc desc;
    desc.partition_base = cvn::fixtures::kDiscPartitionBases[1];
    desc.root = c.root;
    const fs::path image = dir.path() / "case.iso";
    cvn::fixtures::WriteDiscImage(image, desc);
    // Apart from expected_files the profile keeps its defaults, and the disc has no default.xex.
    // Valid is still reached, so the result rests on the expected files.
    cvn::GameProfile profile{};
    profile.expected_files = c.expected;
    EXPECT_EQ(cvn::CheckDiscSizes(profile, image).status, c.status);
  }
}

TEST(GameInstall, EndToEndCutImageIsAnExtractionFailure) {
  // Built to learn where the files lie in the image. The cut disc has the same contents, so the
  // offsets hold for it as well.
  const RealDisc whole;
  const auto& movie = whole.layout.at("media/movie.bik");
  // Ends the image 1000 bytes into the 3 MiB movie. The folder entries still list the full size,
  // so the size check passes and the fault shows up while the data is copied.
  RealDisc cut(true, movie.image_offset + 1000);
  WriteFile(cut.root / "cvn1" / "default.xex", "old executable");
  qlx::Task task;
  const InstallResult r = cut.Install(task);
  EXPECT_EQ(r.status, InstallStatus::ExtractFailed);
  EXPECT_NE(r.detail.find("ended early"), std::string::npos) << r.detail;
  EXPECT_EQ(ReadFile(cut.root / "cvn1" / "default.xex"), "old executable");
  EXPECT_EQ(Listing(cut.root), std::set<std::string>{"cvn1"});
}

TEST(GameInstall, EndToEndCancelledByTheTaskFlag) {
  RealDisc disc;
  WriteFile(disc.root / "cvn1" / "default.xex", "old executable");
  qlx::Task task;
  // Set before the install starts, so it has to be noticed without waiting for a change of the
  // flag.
  task.cancel = true;
  const InstallResult r = disc.Install(task);
  EXPECT_EQ(r.status, InstallStatus::Cancelled);
  EXPECT_EQ(ReadFile(disc.root / "cvn1" / "default.xex"), "old executable");
  EXPECT_EQ(Listing(disc.root), std::set<std::string>{"cvn1"});
}

// A release whose digest is not pinned installs on identity, size and expected files, and says so.
TEST(GameInstall, AnUnpinnedReleaseInstallsAndTheLogSaysItsDigestWasNotCompared) {
  RealDisc disc;
  disc.profile.expected_sha256 = "";
  // Has to exist before the install runs, as it is to catch a line logged during it.
  rex::testing::ScopedCapture capture("core");
  qlx::Task task;
  const InstallResult r = disc.Install(task);
  ASSERT_EQ(r.status, InstallStatus::Installed) << r.detail;
  EXPECT_TRUE(capture.contains("Installing Corvane without comparing its content digest: none is pinned in this build"));
}

#ifdef CVN_TEST_SEAMS  // only a test build pins the fixtures' digests
// The real check of the build (no verify replacement): the release fixture's pinned digest
// installs, one changed byte is "Different version of the game".
TEST(GameInstall, TheBuildsOwnCheckInstallsThePinnedReleaseOnly) {
  const cvn::fixtures::ReleaseFixture& release = cvn::fixtures::ReleaseFixtureFor("cvn1");
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed byte" : "as released");
    TempDir dir{"cvn_install"};
    cvn::fixtures::DiscImageDesc desc;
    desc.root = cvn::fixtures::ReleaseDiscTree(release);
    // Flipping one bit keeps the file's size, so the size check cannot see it and the digest has
    // to.
    if (changed) desc.root[0].data.back() ^= 1;
    cvn::fixtures::WriteDiscImage(dir.path() / "Corvane.iso", desc);
    qlx::Task task;
    InstallFileOps ops = InstallFileOps::System();
    ops.available_space = [](const fs::path&) { return std::optional<uint64_t>(~0ull); };
    // The empty progress has no callbacks set, and the install has to work without them.
    const InstallResult r = cvn::InstallGameFiles(kBase, dir.path() / "Corvane.iso", dir.path() / "game",
                                                  cvn::DiscInstallServices(task), {}, ops);
    cvn::InstallOutcome outcome(kBase);
    outcome.Take(r);
    EXPECT_EQ(r.status, changed ? InstallStatus::WrongVersion : InstallStatus::Installed) << r.detail;
    EXPECT_EQ(cvn::DescribeInstallStatus(outcome, kBase).first,
              changed ? "Different version of the game" : "Game files installed");
    EXPECT_EQ(fs::exists(dir.path() / "game" / "cvn1" / "default.xex"), !changed);
  }
}
#endif

// The check takes the executable's digest from the extraction, which hashed the bytes as it
// wrote them: the install reads the disc's files once, not the executable a second time.
#ifdef CVN_TEST_SEAMS  // the refusal is a test seam
// Bytes this process has read from files so far (every thread).
uint64_t BytesReadByThisProcess() {
  // Linux lists its counters here as lines of a name and a number, such as "rchar: 4096". rchar
  // counts the bytes passed through read calls, including those served from the page cache.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  // If the counter cannot be read, the difference is 0 and the lower bound in the test fails, so
  // the test does not pass without having measured.
  return 0;
}

TEST(GameInstall, TheExecutableIsHashedAsItIsExtractedNotReadAgain) {
  const cvn::fixtures::ReleaseFixture& release = cvn::fixtures::ReleaseFixtureFor("cvn1");
  TempDir dir{"cvn_install"};
  cvn::fixtures::DiscImageDesc desc;
  desc.root = cvn::fixtures::ReleaseDiscTree(release);
  cvn::fixtures::WriteDiscImage(dir.path() / "Corvane.iso", desc);
  // Used as the yardstick: a second read of the executable would add this many bytes to the count.
  const uint64_t xex_size = cvn::ProfileForGame(kBase).default_xex_size;
  qlx::testing::ForceBufferedDiscCopy(true);  // every byte copied is then a byte read
  qlx::Task task;
  InstallFileOps ops = InstallFileOps::System();
  ops.available_space = [](const fs::path&) { return std::optional<uint64_t>(~0ull); };
  const uint64_t before = BytesReadByThisProcess();
  const InstallResult r =
      cvn::InstallGameFiles(kBase, dir.path() / "Corvane.iso", dir.path() / "game", cvn::DiscInstallServices(task), {}, ops);
  const uint64_t read = BytesReadByThisProcess() - before;
  // The switch outlives this test, so it is turned off before the ASSERT, which returns from the
  // function when it fails.
  qlx::testing::ForceBufferedDiscCopy(false);
  ASSERT_EQ(r.status, InstallStatus::Installed) << r.detail;
  // At least the copied bytes must have been read. Half an executable is the allowance for folder
  // tables and other small reads; reading default.xex again would exceed it.
  EXPECT_GE(read, r.bytes);
  EXPECT_LT(read, r.bytes + xex_size / 2) << "the executable was read again after it was written";
}
#endif

// ---------------------------------------------------------------------------------------------
// An install killed outright: the old copy survives as it was, or as a backup that the next
// catalog scan puts back, and the next install clears the stale staging folder.

enum class KillPoint { DuringExtraction, BetweenSwapRenames };

// Runs an install in a child process that stops at `point`, then kills it with SIGKILL.
void InstallAndKill(Harness& h, KillPoint point) {
  // The child sends one byte through this pipe once it has reached the kill point, so the parent
  // does not have to guess with a delay.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // Reports and then stops for good. pause returns after a handled signal, hence the loop;
    // SIGKILL ends it from outside.
    auto park = [fd = ready[1]] {
      const char byte = 1;
      if (::write(fd, &byte, 1) != 1) ::_exit(2);
      for (;;) ::pause();
    };
    InstallServices services = h.Services();
    InstallFileOps ops = h.Ops();
    if (point == KillPoint::DuringExtraction) {
      // Changes the child's copy of the harness. The parent's h is untouched after the fork, so a
      // later h.Install() does not stop here.
      h.during_extract = [park](const fs::path&) { park(); };
      services = h.Services();
    } else {
      auto real = ops.rename;
      ops.rename = [park, real](const fs::path& from, const fs::path& to) {
        // The rename from staging is the second of the swap. Stopping before it leaves the old
        // copy as cvn1.backup and no cvn1, the worst moment for an interruption.
        if (from.filename() == "cvn1.staging") park();
        return real(from, to);
      };
    }
    // If this returns, the kill point was not reached. The child then leaves through _exit, which
    // skips the destructors, so it does not delete the temporary directory the parent still uses.
    cvn::InstallGameFiles(kBase, h.image, h.root, services, {}, ops);
    ::_exit(3);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so a child that exits early makes read return 0 and
  // the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child never reached the kill point";
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  // Waiting ensures the process is really gone, and its lock with it, before the caller looks at
  // the folders or installs again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells a child that was killed from one that left by itself with exit code 2 or 3.
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(GameInstall, KilledDuringExtractionLeavesTheGameFolderUntouched) {
  Harness h;
  h.OldCopy();
  InstallAndKill(h, KillPoint::DuringExtraction);
  EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "old executable");
  // The killed install's lock file stays; its lock went with the process.
  EXPECT_EQ(Listing(h.root), (std::set<std::string>{"cvn1", "cvn1.install-lock", "cvn1.staging"}));

  // The leftover lock file must not count as a running install, and the stale staging folder is
  // cleared on the way.
  const InstallResult again = h.Install();
  EXPECT_EQ(again.status, InstallStatus::Installed);
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
}

TEST(GameInstall, KilledBetweenTheSwapRenamesIsRestoredByTheNextScan) {
  Harness h;
  h.OldCopy();
  InstallAndKill(h, KillPoint::BetweenSwapRenames);
  // There is no cvn1 at this point: the old copy exists as the backup alone.
  EXPECT_EQ(Listing(h.root), (std::set<std::string>{"cvn1.backup", "cvn1.install-lock", "cvn1.staging"}));

  // Constructing the catalog is enough to trigger the repair. The check passed in is a stub, since
  // the contents of the folder do not matter here.
  cvn::GameCatalog catalog(h.root, {}, {}, [](const cvn::GameDefinition&, const fs::path&) {
    return GameFilesCheck{};
  });
  EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "old executable");
  // The scan also removes the staging folder and the lock file, not just the backup's name.
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});

  const InstallResult again = h.Install();
  EXPECT_EQ(again.status, InstallStatus::Installed);
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
}

TEST(GameInstall, TheNextStartRemovesTheStagingFolderOfAKilledInstallAndSaysSo) {
  Harness h;
  h.OldCopy();
  InstallAndKill(h, KillPoint::DuringExtraction);
  ASSERT_TRUE(fs::exists(h.root / "cvn1.staging"));
  // Created after the kill and before the catalog, so it covers the scan that has to log the
  // removal.
  rex::testing::ScopedCapture capture("core");
  const cvn::GameCatalog catalog(h.root, {}, {}, [](const cvn::GameDefinition&, const fs::path&) {
    return GameFilesCheck{};
  });
  EXPECT_EQ(Listing(h.root), std::set<std::string>{"cvn1"});
  EXPECT_EQ(ReadFile(h.Game() / "default.xex"), "old executable");
  EXPECT_TRUE(capture.contains("Removed " + (h.root / "cvn1.staging").string() + ", left by an interrupted install"));
}

// A download cut short before the game executable is a damaged disc, and the message says
// where it ends instead of calling it something else.
TEST(GameInstall, ADiscCutBeforeItsExecutableIsShownAsDamaged) {
  const RealDisc whole;
  const auto& xex = whole.layout.at("default.xex");
  // Ends the image 10 bytes into the executable, too early for the disc to be identified from it.
  RealDisc cut(true, xex.image_offset + 10);
  qlx::Task task;
  const InstallResult r = cut.Install(task);
  EXPECT_EQ(r.status, InstallStatus::ExtractFailed);
  EXPECT_EQ(r.detail, "The disc image ended early while reading default.xex.");
  cvn::InstallOutcome outcome(kBase);
  outcome.Take(r);
  // For an extraction failure with a detail, the detail itself is the line the user sees, in place
  // of the general advice.
  EXPECT_EQ(cvn::DescribeInstallStatus(outcome, kBase).second, r.detail);
  EXPECT_FALSE(fs::exists(cut.root)) << "nothing is created for a damaged image";
}

}  // namespace
