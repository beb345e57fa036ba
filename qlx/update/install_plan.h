// The plan of an install: what the manifest's files find in the staging folder and in the
// installation (a survey, read from disk), and the pure decision what the install writes, made
// from the surveys before anything is written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "qlx/update/install_journal.h"
#include "qlx/update/update_job.h"

namespace qlx::update {

// What one file of the manifest finds.
struct StagedFileSurvey {
  enum class Target {
    kMissing,  // nothing at the target: the file is added
    kFile,     // a regular file: it is replaced and backed up
    kOther,    // a folder, link or special file: the install cannot go on
  };
  std::string path;             // normalised, as the manifest names it
  bool staged = false;          // a regular file (no link) inside the staging folder
  bool folders_real = false;    // every existing folder on the way to the target is a real folder
  Target target = Target::kMissing;
  std::vector<std::string> missing_folders;  // on the way to the target, parents first
  bool program = false;    // the staged file is executable: it is installed as a program
  std::string sha256;      // of the staged file; empty when it was not (or could not be) read
  std::string hash_error;  // why it could not be read
};

// Reads what `path` finds; the staged file is only read (hashed) when it is staged.
StagedFileSurvey SurveyStagedFile(const UpdateJob& job, const std::string& path);

struct InstallPlan {
  // "preparing", with every file and made folder up to the first refusal (all of them when
  // there is none).
  InstallJournal journal;
  std::string error;  // the first file's refusal, in manifest order; empty when all may go in
};
// Decides the install from the surveys, in manifest order.
InstallPlan PlanInstall(const std::vector<StagedFileSurvey>& files, const std::filesystem::path& backup_dir);

}  // namespace qlx::update
