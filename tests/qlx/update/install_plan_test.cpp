// The plan of an install: what each file of the manifest finds on disk, and the decision, made
// before anything is written, what goes in and which refusal stops the install.
#include "qlx/update/install_plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "qlx/update/sha256.h"

namespace {

namespace fs = std::filesystem;
using qlx::update::InstallPlan;
using qlx::update::JournalItem;
using qlx::update::PlanInstall;
using qlx::update::StagedFileSurvey;
using Target = StagedFileSurvey::Target;

// The starting point for the table rows below: a survey that should go in, which the other helpers
// then spoil one field at a time. By default nothing stands at the target and no folder has to be
// made.
StagedFileSurvey Staged(const std::string& path, Target target = Target::kMissing,
                        std::vector<std::string> missing_folders = {}) {
  StagedFileSurvey file;
  file.path = path;
  file.staged = true;
  file.folders_real = true;
  file.target = target;
  file.missing_folders = std::move(missing_folders);
  file.sha256 = std::string(64, path.empty() ? '0' : path[0]);
  return file;
}
// The hash goes with the flag, because a file that is not staged has none; the survey test below
// expects the same pair for "link.so". Taking and returning the survey by value lets the helpers
// be nested, which is how a row gives one file several faults.
StagedFileSurvey NotStaged(StagedFileSurvey file) {
  file.staged = false;
  file.sha256.clear();
  return file;
}
// The staged flag and the hash stay, so the folders are the only reason to refuse the file. The
// survey of "lib/c.so" below has the same shape.
StagedFileSurvey FoldersNotReal(StagedFileSurvey file) {
  file.folders_real = false;
  return file;
}
// Still staged, but with a message where the hash would be. The plan must hand on that message
// word for word as its own error.
StagedFileSurvey Unreadable(StagedFileSurvey file) {
  file.sha256.clear();
  file.hash_error = "Cannot read /staging/" + file.path + ".";
  return file;
}

// The files are the input in manifest order, the rest is what the plan must hold. After a refusal
// the items and folders are those of the files accepted before it, not empty lists: in the second
// row "a.dll" stays and neither "b.dll" nor "c.dll" appears.
struct PlanCase {
  const char* name;
  std::vector<StagedFileSurvey> files;
  std::vector<JournalItem> items;
  std::vector<std::string> created_folders;
  std::string error;
};

TEST(PlanInstall, DecidesInManifestOrderAndStopsAtTheFirstRefusal) {
  const std::string a(64, 'a'), l(64, 'l');
  // In an expected item the flag after the path says whether a file already stood at the target:
  // true for kFile, false for kMissing. In the first row both library files ask for "lib", yet it
  // is listed once. In the unreadable row the folder "never" must not show up, since a refused
  // file adds nothing.
  const PlanCase cases[] = {
      {"every file goes in; each made folder once, parents first",
       {Staged("a.dll", Target::kFile), Staged("lib/x/c.so", Target::kMissing, {"lib", "lib/x"}),
        Staged("lib/d.so", Target::kMissing, {"lib"})},
       {{"a.dll", true, a}, {"lib/x/c.so", false, l}, {"lib/d.so", false, l}},
       {"lib", "lib/x"},
       ""},
      {"a file that is not staged",
       {Staged("a.dll", Target::kFile), NotStaged(Staged("b.dll")), Staged("c.dll")},
       {{"a.dll", true, a}},
       {},
       "The staged file b.dll is missing."},
      {"a link or file on the way to the target",
       {Staged("lib/a.so", Target::kMissing, {"lib"}), FoldersNotReal(Staged("lib/b.so"))},
       {{"lib/a.so", false, l}},
       {"lib"},
       "The installation holds something other than a folder on the path of lib/b.so."},
      {"something other than a file at the target",
       {Staged("b.dll", Target::kOther)},
       {},
       {},
       "The installation holds something other than a file at b.dll."},
      {"a staged file that cannot be read",
       {Staged("a.dll"), Unreadable(Staged("b.dll", Target::kFile, {"never"}))},
       {{"a.dll", false, a}},
       {},
       "Cannot read /staging/b.dll."},
      {"not staged comes before the folders and the target",
       {NotStaged(FoldersNotReal(Staged("b.dll", Target::kOther)))},
       {},
       {},
       "The staged file b.dll is missing."},
      {"the folders come before the target",
       {FoldersNotReal(Staged("b.dll", Target::kOther))},
       {},
       {},
       "The installation holds something other than a folder on the path of b.dll."},
      {"the first refusal wins over a later one",
       {Staged("a.dll", Target::kOther), NotStaged(Staged("b.dll"))},
       {},
       {},
       "The installation holds something other than a file at a.dll."},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallPlan plan = PlanInstall(c.files, "/backup");
    EXPECT_EQ(plan.error, c.error);
    // The state and the backup folder are checked for the refused rows too: a plan with an error
    // still carries a filled journal.
    EXPECT_EQ(plan.journal.state, "preparing");
    EXPECT_EQ(plan.journal.backup_dir, fs::path("/backup"));
    EXPECT_EQ(plan.journal.items, c.items);
    EXPECT_EQ(plan.journal.created_folders, c.created_folders);
  }
}

// What a file finds on disk; nothing outside the staging folder is read.
TEST(SurveyStagedFile, ReadsTheStagedFileAndWhatStandsAtItsTarget) {
  cvn::fixtures::TempDir dir("cvn_install_plan");
  qlx::update::UpdateJob job;
  job.staging_dir = dir.path() / "staging";
  job.install_dir = dir.path() / "install";
  cvn::fixtures::WriteFile(job.staging_dir / "a.dll", "new a");
  cvn::fixtures::WriteFile(job.install_dir / "a.dll", "old a");
  cvn::fixtures::WriteFile(job.staging_dir / "new/deep/b.so", "new b");
  // This file exists only behind the folder link made next. A plain existence check on
  // "out/secret.so" would follow the link and find it, so the case shows that links on the way are
  // noticed.
  cvn::fixtures::WriteFile(dir.path() / "outside/secret.so", "not the package's");
  fs::create_directory_symlink(dir.path() / "outside", job.staging_dir / "out");
  // The link points at a properly staged file, and still "link.so" must not count as staged: the
  // entry itself has to be a file.
  fs::create_symlink(job.staging_dir / "a.dll", job.staging_dir / "link.so");
  cvn::fixtures::WriteFile(job.staging_dir / "lib/c.so", "new c");
  fs::create_directories(dir.path() / "real_lib");
  // Here the link is on the installation's side. The folder behind it is real and empty, so the
  // target is missing and no folder needs making, but folders_real must be false.
  fs::create_directory_symlink(dir.path() / "real_lib", job.install_dir / "lib");
  cvn::fixtures::WriteFile(job.staging_dir / "folder.dll", "new folder");
  fs::create_directories(job.install_dir / "folder.dll");

  struct SurveyCase {
    const char* path;
    bool staged, folders_real;
    Target target;
    std::vector<std::string> missing_folders;
    std::string sha256;
  };
  // The two sides are surveyed independently: "out/secret.so" is not staged, yet its missing
  // folder "out" is still reported, and "lib/c.so" is hashed although its folders are refused.
  // Missing folders come parents first, as "new" before "new/deep".
  const SurveyCase cases[] = {
      {"a.dll", true, true, Target::kFile, {}, qlx::update::Sha256Hex("new a")},
      {"new/deep/b.so", true, true, Target::kMissing, {"new", "new/deep"}, qlx::update::Sha256Hex("new b")},
      {"out/secret.so", false, true, Target::kMissing, {"out"}, ""},
      {"link.so", false, true, Target::kMissing, {}, ""},
      {"lib/c.so", true, false, Target::kMissing, {}, qlx::update::Sha256Hex("new c")},
      {"folder.dll", true, true, Target::kOther, {}, qlx::update::Sha256Hex("new folder")},
  };
  for (const SurveyCase& c : cases) {
    SCOPED_TRACE(c.path);
    const StagedFileSurvey survey = qlx::update::SurveyStagedFile(job, c.path);
    EXPECT_EQ(survey.path, c.path);
    EXPECT_EQ(survey.staged, c.staged);
    EXPECT_EQ(survey.folders_real, c.folders_real);
    EXPECT_EQ(survey.target, c.target);
    EXPECT_EQ(survey.missing_folders, c.missing_folders);
    EXPECT_EQ(survey.sha256, c.sha256);
    // An empty hash alone does not mean a failed read: the two files that are not staged have no
    // hash and no error either.
    EXPECT_EQ(survey.hash_error, "");
  }
}

}  // namespace

namespace {

// The journal keeps which files went in as programs; one from an older updater, which kept the
// staged modes and wrote no "modes=1", is read with its modes unchecked.
TEST(InstallJournal, RecordsThePrograms) {
  qlx::update::InstallJournal journal;
  journal.state = "preparing";
  journal.backup_dir = "/tmp/w/backup";
  // The last field of an item marks a program. One item has it and one does not, so the text must
  // name the first and the round trip must keep both.
  journal.items = {{"corvane_bundle", true, std::string(64, 'a'), true},
                   {"readme.txt", false, std::string(64, 'b'), false}};
  const std::string text = qlx::update::FormatInstallJournal(journal);
  EXPECT_NE(text.find("modes=1\nprogram=corvane_bundle\n"), std::string::npos) << text;
  EXPECT_EQ(qlx::update::ParseInstallJournal(text), journal);

  const std::string older =
      "state=committing\nbackup=/tmp/w/backup\nfile=1 " + std::string(64, 'a') + " corvane_bundle\n";
  const auto read = qlx::update::ParseInstallJournal(older);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->modes_recorded);
  EXPECT_FALSE(read->items.at(0).program);
  // The same journal with a program line naming a file that has no file line is refused as a
  // whole, not read with that line dropped.
  EXPECT_FALSE(qlx::update::ParseInstallJournal(older + "modes=1\nprogram=elsewhere\n"))
      << "a program it does not list";
}

}  // namespace
