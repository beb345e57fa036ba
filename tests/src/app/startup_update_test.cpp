// What a start does about an update of its installation, from what the recovery found: wait
// while an updater holds it, refuse once the wait is over, start again after files were
// replaced under it (once), go on otherwise.
#include "app/startup_update.h"

#include <gtest/gtest.h>

namespace {

using Step = cvn::StartupUpdateStep;

TEST(StartupUpdateStep, WaitsRefusesRestartsOnceOrGoesOn) {
  struct Case {
    bool busy, replaced, waited, wait_over, restarted_before;
    Step step;
  };
  const Case cases[] = {
      {false, false, false, false, false, Step::kGoOn},     // nothing to do
      {true, false, false, false, false, Step::kWait},      // an updater works on it
      {true, false, true, false, false, Step::kWait},       // ... still, within the wait
      {true, false, true, true, false, Step::kRefuse},      // ... still after it
      {true, false, true, true, true, Step::kRefuse},       // a restarted start refuses too
      {false, true, false, false, false, Step::kRestart},   // the recovery replaced files
      {false, false, true, false, false, Step::kRestart},   // the updater ended while this waited
      {false, true, false, false, true, Step::kGoOn},       // never a second restart
      {false, false, true, true, true, Step::kGoOn},
  };
  for (const Case& c : cases) {
    cvn::StartupUpdateState state;
    state.recovery.busy = c.busy;
    state.recovery.replaced_files = c.replaced;
    state.waited = c.waited;
    state.wait_over = c.wait_over;
    state.restarted_before = c.restarted_before;
    EXPECT_EQ(cvn::NextStartupUpdateStep(state), c.step)
        << "busy=" << c.busy << " replaced=" << c.replaced << " waited=" << c.waited
        << " wait_over=" << c.wait_over << " restarted_before=" << c.restarted_before;
  }
}

}  // namespace
