// The X test driver when its server goes away (a test's X server killed, or dead before the
// client connects): the test fails with a message that names the display, and goes on to its own
// clean-up; it never crashes inside libX11 or leaves through Xlib's exit().

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

namespace {

using cvn::testing::XClient;
using cvn::testing::XvfbSession;

// A display number far above those the servers of a test run pick for themselves (the lowest
// free one), with no server's socket or lock file: once its server goes, nothing takes it.
int UnusedHighDisplayNumber() {
  for (int number = 5000; number < 6000; ++number) {
    const std::string n = std::to_string(number);
    std::error_code ignored;
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + n, ignored) &&
        !std::filesystem::exists("/tmp/.X" + n + "-lock", ignored)) {
      return number;
    }
  }
  return 5000;
}

TEST(XClientTest, AClientMadeAfterItsServerWentAwayAnswersNothing) {
  // The number a server picks for itself goes to the next server anyone starts, and a parallel
  // test's would answer this client.
  XvfbSession xvfb(UnusedHighDisplayNumber());
  ASSERT_TRUE(xvfb.ok()) << xvfb.Log();
  const std::string display = xvfb.display();
  xvfb.Stop();
  XClient x(display);
  EXPECT_FALSE(x.ok());
  EXPECT_EQ(x.FindWindowOfProcess(getpid()), 0u);
  EXPECT_EQ(x.WindowName(1), "");
  EXPECT_NONFATAL_FAILURE(x.SendDeleteWindow(1), "no connection to the X server to close window 1");
}

TEST(XClientTest, AServerLostUnderAClientFailsTheTestNamingItsDisplay) {
  XvfbSession xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.Log();
  const std::string display = xvfb.display();
  XClient x(display);
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x.FindWindowOfProcess(getpid()), 0u) << "a live server without our window";
  xvfb.Stop();
  EXPECT_NONFATAL_FAILURE(x.FindWindowOfProcess(getpid()),
                          "lost the connection to the X server of display " + display);
  EXPECT_FALSE(x.ok());
  EXPECT_EQ(x.WindowName(1), "");
  EXPECT_NONFATAL_FAILURE(x.SendDeleteWindow(1), "no connection to the X server");
}

}  // namespace
