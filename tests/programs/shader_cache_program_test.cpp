// The GPU plugin keeps its shader and pipeline storage once the game presents, in the layout the
// shader-cache repair reads; damage to a file it wrote is repaired at the next start. End to end
// with the built second game's program under an X server of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/shader_cache.h"
#include "fixtures/release_files.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_HAVE_GAME_PROGRAM) && defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return {text.begin(), text.end()};
}

class ShaderCacheProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", "corvane_cvn2"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    cvn::fixtures::WriteReleaseFolder(game_, cvn::fixtures::ReleaseFixtureFor("cvn2"));
  }

  // Runs the program until it has presented and its storage is there, then closes its window;
  // the run's log.
  std::string RunUntilStored(const std::string& name) {
    const fs::path log = folder_.path() / (name + ".log");
    RunningProgram game(folder_.path(), "corvane_cvn2",
                        {"--log_file=" + log.string(), "--user_data_root=" + (folder_.path() / "user").string(),
                         "--game_data_root=" + game_.string()},
                        xvfb_.display());
    EXPECT_TRUE(game.started());
    const bool stored = WaitFor(
        [&] {
          return game.HasEnded() || (ReadText(log).find("First guest frame presented") != std::string::npos &&
                                     fs::exists(Shaders()) && fs::exists(Pipelines()));
        },
        kStartTimeout);
    EXPECT_TRUE(stored) << ReadText(log) << game.Stderr();
    XClient x(xvfb_.display());
    ::Window window = 0;
    if (x.ok() && WaitFor([&] { return (window = x.FindWindowOfProcess(game.pid())) != 0; }, kStartTimeout)) {
      x.SendDeleteWindow(window);
      game.WaitForExit(kStartTimeout);
    }
    return ReadText(log);
  }

  fs::path Storage() const { return folder_.path() / "user" / "cache" / "cvn2" / "shaders" / "shareable"; }
  fs::path Shaders() const { return Storage() / "4156082F.xsh"; }
  fs::path Pipelines() const { return Storage() / "4156082F.rtv.d3d12.xpso"; }

  XvfbSession xvfb_;
  ProgramFolder folder_;
  fs::path game_ = folder_.path() / "game" / "cvn2";
};

TEST_F(ShaderCacheProgramTest, TheStorageThePluginWritesIsWhatTheRepairReads) {
  RunUntilStored("first");
  struct Expected {
    fs::path file;
    cvn::StorageKind kind;
  };
  for (const Expected& e : {Expected{Shaders(), cvn::StorageKind::kShader}, Expected{Pipelines(), cvn::StorageKind::kPipeline}}) {
    const std::vector<uint8_t> bytes = ReadBytes(e.file);
    const cvn::StorageScan scan = cvn::ScanStorage(bytes);
    EXPECT_EQ(scan.kind, e.kind) << e.file;
    EXPECT_EQ(scan.dropped, 0u) << e.file;
    EXPECT_GE(scan.kept.size(), 2u) << e.file;
  }

  // A flipped data byte in the second shader record: the next start drops exactly that one.
  std::vector<uint8_t> shaders = ReadBytes(Shaders());
  const size_t records = cvn::ScanStorage(shaders).kept.size();
  const cvn::StorageRecordSpan second = cvn::ScanStorage(shaders).kept[1];
  shaders[second.offset + 12] ^= 0x5A;
  std::ofstream(Shaders(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(shaders.data()), std::streamsize(shaders.size()));

  const std::string log = RunUntilStored("second");
  EXPECT_NE(log.find("Shader cache 4156082F.xsh: dropped 1 damaged record(s), kept " + std::to_string(records - 1)),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Shader cache 4156082F.rtv.d3d12.xpso"), std::string::npos) << log;
  const cvn::StorageScan repaired = cvn::ScanStorage(ReadBytes(Shaders()));
  EXPECT_EQ(repaired.dropped, 0u);
  EXPECT_EQ(repaired.kept.size(), records - 1);
}

}  // namespace

#endif
