// The bundle launcher checks the release feed at start (here the test mode's release fixture)
// and shows the update banner with "UPDATE NOW" for a newer release, nothing for its own version.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/release_json.h"
#include "fixtures/release_server.h"
#include "fixtures/temp_dir.h"
#include "programs/program_run.h"
#include "programs/x11_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cvn::testing;

constexpr auto kTimeout = 30s;

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool ok() const { return width > 0; }
  const unsigned char* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

Image Load(const fs::path& png) {
  Image image;
  int channels = 0;
  unsigned char* data = stbi_load(png.c_str(), &image.width, &image.height, &channels, 3);
  if (data == nullptr) return {};
  image.rgb.assign(data, data + static_cast<size_t>(image.width) * image.height * 3);
  stbi_image_free(data);
  return image;
}

// The rows, in the column `x_from_right`, where the two screenshots differ.
int DifferingRows(const Image& a, const Image& b, int x_from_right, int rows) {
  int differing = 0;
  for (int y = 0; y < rows && y < a.height; ++y) {
    const unsigned char* p = a.At(a.width - 1 - x_from_right, y);
    const unsigned char* q = b.At(b.width - 1 - x_from_right, y);
    if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24) ++differing;
  }
  return differing;
}

class UpdateBannerGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", "corvane_bundle"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    // A helper beside the programs: the banner offers the install.
    cvn::fixtures::WriteFile(folder_.path() / "qlx-updater", "#!/bin/sh\nexit 0\n");
    fs::create_directories(folder_.path() / "game");
    artifacts_ = fs::path(CVN_TEST_ARTIFACT_DIR) / "bundle_gui";
    fs::create_directories(artifacts_);
    ::setenv("CVN_UPDATE_TEST", "1", 1);
    ::setenv("CVN_UPDATE_TEST_RELEASE_JSON", Fixture().c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"CVN_UPDATE_TEST", "CVN_UPDATE_TEST_RELEASE_JSON"}) ::unsetenv(name);
  }

  fs::path Fixture() const { return folder_.path() / "release.json"; }
  std::string Log() const {
    std::string all;
    if (!fs::exists(folder_.path() / "logs")) return all;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "logs")) all += ReadText(entry.path());
    return all;
  }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // Starts the launcher on a release of `version`, waits for the check's log line and the
  // screenshot, and closes it.
  Image Run(const std::string& version, const std::string& log_line, const std::string& shot) {
    cvn::fixtures::WriteReleaseFixture(Fixture(), cvn::fixtures::MakeProductRelease(
                                                      version, "http://127.0.0.1:9/dl", 4096, std::string(64, 'a')));
    const fs::path png = artifacts_ / shot;
    fs::remove(png);
    fs::remove_all(folder_.path() / "logs");
    const std::vector<std::string> args = {"--user_data_root=" + (folder_.path() / "user").string(), "--cvn_game=cvn2",
                                           "--screenshot_file=" + png.string(), "--screenshot_frame=40"};
    RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
    EXPECT_TRUE(bundle.started());
    EXPECT_TRUE(WaitFor([&] { return LogHas(log_line); }, kTimeout)) << Log() << bundle.Stderr();
    EXPECT_TRUE(WaitFor([&] { return fs::exists(png) && fs::file_size(png) > 0; }, kTimeout)) << bundle.Stderr();
    std::this_thread::sleep_for(200ms);  // the file is written whole before the next frame
    XClient x(xvfb_.display());
    ::Window window = 0;
    if (x.ok() && WaitFor([&] { return (window = x.FindWindowOfProcess(bundle.pid())) != 0; }, kTimeout)) {
      x.SendDeleteWindow(window);
    }
    EXPECT_TRUE(bundle.WaitForExit(kTimeout).has_value());
    return Load(png);
  }

  XvfbSession xvfb_;
  ProgramFolder folder_;
  fs::path artifacts_;
};

TEST_F(UpdateBannerGuiTest, ANewerReleaseShowsTheBannerAndTheSameVersionDoesNot) {
  const Image newer = Run("9.0.0", "Update available: 9.0.0 (current 0.1.0)", "update_banner_newer.png");
  EXPECT_TRUE(LogHas("Updater test mode: reading the release from")) << Log();
  const Image same = Run("0.1.0", "No update available", "update_banner_same.png");
  const Image again = Run("0.1.0", "No update available", "update_banner_same_again.png");
  ASSERT_TRUE(newer.ok() && same.ok() && again.ok());
  ASSERT_EQ(newer.width, same.width);
  // The banner stands 22 pixels in from the right edge; its "UPDATE NOW" button fills the
  // banner's width 14 pixels in from either side. A column near the button's right end (no
  // text there) shows the banner in the newer run only, and nothing changes there between two
  // runs without one.
  EXPECT_GT(DifferingRows(newer, same, 22 + 14 + 8, 160), 40);
  EXPECT_EQ(DifferingRows(same, again, 22 + 14 + 8, 160), 0);
}

}  // namespace
