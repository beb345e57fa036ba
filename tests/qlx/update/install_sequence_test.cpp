// Which steps a run of the updater takes: an interrupted install rolled forward goes through the
// new install's own steps from its renames on, so a check added after them holds for both.
#include "qlx/update/install_sequence.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using qlx::update::InstallStart;
using qlx::update::InstallStep;
using qlx::update::PlanSteps;

bool SameStep(const InstallStep& a, const InstallStep& b) { return a.run == b.run && a.undo == b.undo; }

TEST(InstallSequence, ARollForwardRunsTheNewInstallsStepsFromItsRenamesOn) {
  const auto install = PlanSteps(InstallStart::kJob);
  const auto roll_forward = PlanSteps(InstallStart::kCommitting);
  ASSERT_FALSE(roll_forward.empty());
  ASSERT_LT(roll_forward.size(), install.size());
  EXPECT_EQ(roll_forward.front().run, qlx::update::MoveTheNewFilesIn);
  EXPECT_TRUE(std::equal(roll_forward.begin(), roll_forward.end(), install.end() - roll_forward.size(), SameStep));
  // Every step from the renames on undoes through the backup, except the last, which cannot fail.
  for (std::size_t step = 0; step + 1 < roll_forward.size(); ++step) {
    EXPECT_EQ(roll_forward[step].undo, qlx::update::Undo::kBackup) << step;
  }
}

TEST(InstallSequence, AnInterruptedInstallStartsAgainWhereItsJournalSays) {
  const struct {
    std::optional<std::string> state;  // nothing: the journal cannot be read
    InstallStart start;
  } cases[] = {
      {std::nullopt, InstallStart::kUnreadableJournal},
      {"preparing", InstallStart::kPreparing},
      {"prepared", InstallStart::kPreparing},  // an older updater's
      {"committing", InstallStart::kCommitting},
  };
  for (const auto& c : cases) {
    std::optional<qlx::update::InstallJournal> journal;
    if (c.state) {
      journal.emplace();
      journal->state = *c.state;
    }
    EXPECT_EQ(qlx::update::ResumeStart(journal), c.start) << c.state.value_or("unreadable");
  }
}

}  // namespace
