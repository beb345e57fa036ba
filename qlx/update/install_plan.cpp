/*
 * Looks at the disk first and decides afterwards. A survey records what one manifest file finds in
 * the staging folder and at its target; the plan then turns the surveys, without touching the
 * disk, into the journal that the later steps copy, rename and verify by. The first refusal ends
 * the plan.
 */
#include "qlx/update/install_plan.h"

#include <sys/stat.h>

#include <algorithm>

#include "qlx/update/install_files.h"
#include "qlx/update/sha256.h"
#include "qlx/update/staging.h"

namespace qlx::update {

namespace {

namespace fs = std::filesystem;
using Target = StagedFileSurvey::Target;

// The folders on the way to `path` that do not exist yet, parents first.
std::vector<std::string> MissingFolders(const fs::path& install_dir, const std::string& path) {
  std::vector<std::string> folders;
  fs::path relative;
  for (const fs::path& part : fs::path(path).parent_path()) {
    relative /= part;
    struct stat info {};
    // Anything present counts, even a link; Refusal turns that away through folders_real. For
    // "a/b/c.dll" with only "a" present, the result is "a/b".
    if (::lstat((install_dir / relative).c_str(), &info) == 0) continue;
    folders.push_back(relative.generic_string());
  }
  return folders;
}

Target TargetKind(const fs::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return Target::kMissing;
  return S_ISREG(info.st_mode) ? Target::kFile : Target::kOther;
}

// Why the file cannot go in; empty when it can.
std::string Refusal(const StagedFileSurvey& file) {
  // Has to come before the hash check: an unstaged file is never hashed, so its sha256 and
  // hash_error are both empty, and returning that empty hash_error would let it in.
  if (!file.staged) return "The staged file " + file.path + " is missing.";
  if (!file.folders_real) {
    return "The installation holds something other than a folder on the path of " + file.path + ".";
  }
  if (file.target == Target::kOther) return "The installation holds something other than a file at " + file.path + ".";
  if (file.sha256.empty()) return file.hash_error;
  return {};
}

// Keeps the order of first mention, so parents stay ahead of their children and the undo can
// remove folders from the back. Files in new folders "a/b" and "a/c" give "a", "a/b", "a/c".
void AddOnce(std::vector<std::string>& folders, const std::string& folder) {
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

}  // namespace

StagedFileSurvey SurveyStagedFile(const UpdateJob& job, const std::string& path) {
  StagedFileSurvey survey;
  survey.path = path;
  const fs::path staged = job.staging_dir / path;
  survey.staged = IsPlainFile(staged) && IsInsideFolder(staged, job.staging_dir);
  struct stat info {};
  // The owner's execute bit alone decides: 0755 makes a program, 0644 does not.
  survey.program = survey.staged && ::stat(staged.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
  survey.folders_real = FoldersAreReal(job.install_dir, path);
  survey.target = TargetKind(job.install_dir / path);
  survey.missing_folders = MissingFolders(job.install_dir, path);
  // Nothing outside the staging folder is read.
  if (survey.staged) survey.sha256 = Sha256OfFile(staged, survey.hash_error);
  return survey;
}

InstallPlan PlanInstall(const std::vector<StagedFileSurvey>& files, const fs::path& backup_dir) {
  InstallPlan plan;
  plan.journal.state = "preparing";
  plan.journal.backup_dir = backup_dir;
  for (const StagedFileSurvey& file : files) {
    plan.error = Refusal(file);
    if (!plan.error.empty()) break;
    for (const std::string& folder : file.missing_folders) AddOnce(plan.journal.created_folders, folder);
    // Refusal has already turned away kOther, so a false had_old means nothing was found at the
    // target, and an undo removes the file instead of restoring it.
    plan.journal.items.push_back({file.path, file.target == Target::kFile, file.sha256, file.program});
  }
  return plan;
}

}  // namespace qlx::update
