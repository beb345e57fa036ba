/*
 * Chooses the steps for a new or an interrupted install, runs them, and words the result. A run
 * carries its journal, errors and undo results from step to step in one InstallRun, which the text
 * functions read at the end. Resume reads the journal left on disk, picks the starting point from
 * its state and goes through the same runner as a new install.
 */
#include "qlx/update/install_sequence.h"

#include <cstddef>
#include <functional>

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

// The new install, in order.
constexpr InstallStep kNewInstall[] = {
    {TakeTheLock, Undo::kNothing},     {EndAnEarlierInstall, Undo::kNothing}, {ReadTheManifest, Undo::kNothing},
    {PlanTheFiles, Undo::kCopies},     {JournalThePlan, Undo::kCopies},       {CopyTheFiles, Undo::kCopies},
    {JournalTheCommit, Undo::kCopies}, {MoveTheNewFilesIn, Undo::kBackup},      {VerifyTheFiles, Undo::kBackup},
    {FinishTheInstall, Undo::kNothing},
};
constexpr InstallStep kDropCopies[] = {{DropTheCopies, Undo::kNothing}};
constexpr InstallStep kDropJournal[] = {{RemoveTheJournal, Undo::kNothing}};

// Where the roll-forward joins the new install. Found when asked: a sanitizer build does not
// take the steps' addresses as constants.
std::size_t RenamesStep() {
  // The loop has no bound of its own: MoveTheNewFilesIn must stay in the table. It is at index 7
  // now, so a roll-forward runs the last three steps.
  std::size_t step = 0;
  while (kNewInstall[step].run != MoveTheNewFilesIn) ++step;
  return step;
}

void UndoStep(InstallRun& run, Undo undo) {
  // Noted before the undo runs, since InstallReason words its text by it.
  run.undone = undo;
  switch (undo) {
    case Undo::kNothing: return;
    case Undo::kCopies: RemoveTheCopies(run); return;
    case Undo::kBackup: RestoreTheBackup(run); return;
  }
}

}  // namespace

std::span<const InstallStep> PlanSteps(InstallStart start) {
  switch (start) {
    case InstallStart::kJob: return kNewInstall;
    // The steps from here on need only the installation folder and the journal, which is all a
    // resumed run has.
    case InstallStart::kCommitting: return std::span<const InstallStep>(kNewInstall).subspan(RenamesStep());
    case InstallStart::kPreparing: return kDropCopies;
    case InstallStart::kUnreadableJournal: return kDropJournal;
  }
  return {};
}

InstallStart ResumeStart(const std::optional<InstallJournal>& journal) {
  if (!journal) return InstallStart::kUnreadableJournal;
  // "committing" is journaled before the first rename, so with any other state the targets are
  // still the old files and dropping the copies is enough.
  return journal->state == "committing" ? InstallStart::kCommitting : InstallStart::kPreparing;
}

bool RunSteps(InstallRun& run, std::span<const InstallStep> steps) {
  for (const InstallStep& step : steps) {
    if (step.run(run)) continue;
    // Only the failed step's undo runs, so it must also cover what the steps before it wrote.
    UndoStep(run, step.undo);
    return false;
  }
  return true;
}

std::string NotRestoredText(const std::vector<NotRestored>& files) {
  std::string text;
  for (const NotRestored& file : files) {
    if (!text.empty()) text += "; ";
    text += file.path + " holds " + file.holds + " (" + file.cause + ")";
  }
  return text;
}

std::string InstallReason(const InstallRun& run) {
  // Errors of the steps undone by kBackup carry no full stop, because the outcome of the restore
  // is added here; the others are whole sentences.
  if (run.undone != Undo::kBackup) return run.error;
  if (run.not_restored.empty()) return run.error + "; the previous version was restored.";
  return run.error + ", and the previous version could not be restored fully: " + NotRestoredText(run.not_restored) +
         ".";
}

Resumed ResumedOutcome(InstallStart start, bool finished, const InstallRun& run) {
  switch (start) {
    case InstallStart::kJob: return {};
    case InstallStart::kPreparing: return {"Dropped an update that was interrupted before it changed anything"};
    case InstallStart::kUnreadableJournal: return {"Removed an unreadable update journal"};
    case InstallStart::kCommitting: break;
  }
  // resumed_error continues the sentence, as in "Undid an interrupted update that did not check
  // out (b.dll)".
  if (finished) return {"Finished an interrupted update", true, true};
  if (run.not_restored.empty()) return {"Undid an interrupted update " + run.resumed_error, true, true};
  return {"Could not undo an interrupted update " + run.resumed_error + ": " + NotRestoredText(run.not_restored) +
              "; the update journal is kept",
          false};
}

Resumed Resume(const fs::path& install_dir) {
  const FoundJournal found = FindTheJournal(install_dir);
  if (found.missing) return {};
  UpdateJob job;
  job.install_dir = install_dir;
  // Its steps say nothing themselves: the resumed line says what came of them.
  const std::function<void(const std::string&)> quiet = [](const std::string&) {};
  // The run keeps references to both arguments, so job and quiet must be named objects that
  // outlive it; a lambda passed directly would leave log dangling.
  InstallRun run{job, quiet};
  // Keeps VerifyTheFiles from testing job.restart, which is empty here and would fail the check.
  run.resumed = true;
  if (found.journal) run.journal = *found.journal;
  const InstallStart start = ResumeStart(found.journal);
  const bool finished = RunSteps(run, PlanSteps(start));
  return ResumedOutcome(start, finished, run);
}

}  // namespace qlx::update
