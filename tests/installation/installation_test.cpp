// The release package as the update client receives it: its checksum file, the update's own
// unpacker and staging check with the required files, the executable bits after the round trip,
// and the files beside the programs (settings, header art, licence text).
#include <stb/stb_image.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/sha256.h"
#include "core/game_table.h"
#include "fixtures/temp_dir.h"
#include "qlx/update/semantic_version.h"
#include "qlx/update/staging.h"
#include "rex/cvar.h"
#include "update/update_archive.h"
#include "update/update_config.h"

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class InstallationPackageTest : public ::testing::Test {
 protected:
  // Unpacked once for the whole suite, as the download would.
  static void SetUpTestSuite() {
    dir_ = new cvn::fixtures::TempDir("cvn_package");
    std::string error;
    unpacked_ = qlx::update::ExtractUpdateArchive(CVN_PACKAGE_ZIP, Staging(), qlx::update::ArchiveLimits{},
                                                     cvn::UpdateProgramFiles(), error);
    unpack_error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete unpack_error_;
  }
  void SetUp() override { ASSERT_TRUE(unpacked_) << *unpack_error_; }
  static fs::path Staging() { return dir_->path() / "staging"; }
  static std::string Read(const std::string& path) { return cvn::fixtures::ReadFile(Staging() / path); }

  static inline cvn::fixtures::TempDir* dir_ = nullptr;
  static inline bool unpacked_ = false;
  static inline std::string* unpack_error_ = nullptr;
};

TEST_F(InstallationPackageTest, TheChecksumFileNamesThePackageAndItsDigest) {
  const fs::path zip = CVN_PACKAGE_ZIP;
  EXPECT_EQ(zip.filename().string(), cvn::UpdatePackageAssetName(*qlx::update::SemanticVersion::Parse(
                                         cvn::PortVersion())));
  fs::path checksum = zip;
  checksum.replace_extension(".sha256");
  EXPECT_EQ(cvn::fixtures::ReadFile(checksum),
            Lower(cvn::fixtures::Sha256Hex(cvn::fixtures::ReadFile(zip))) + "  " + zip.filename().string() + "\n");
}

// Exactly the required files: one missing would make every update refuse, one more would be a
// file the installation rules ship by mistake.
TEST_F(InstallationPackageTest, HoldsExactlyTheRequiredFilesAndPassesTheStagingCheck) {
  std::string error;
  EXPECT_TRUE(qlx::update::ValidateStagingFolder(Staging(), cvn::UpdateRequiredFiles(), error)) << error;
  std::vector<std::string> required = cvn::UpdateRequiredFiles();
  std::sort(required.begin(), required.end());
  EXPECT_EQ(qlx::update::ListStagingFiles(Staging(), error), required) << error;
}

TEST_F(InstallationPackageTest, ProgramsStayExecutableAndDataFilesDoNot) {
  for (const std::string& file : cvn::UpdateRequiredFiles()) {
    struct stat info {};
    ASSERT_EQ(::stat((Staging() / file).c_str(), &info), 0) << file;
    const bool program = fs::path(file).extension().empty() && file.find('/') == std::string::npos;
    EXPECT_EQ((info.st_mode & S_IXUSR) != 0, program) << file;
  }
}

// The shipped settings document every setting but set none; each documented line, taken in as
// a user would by removing its "# ", reads without an error.
TEST_F(InstallationPackageTest, TheShippedSettingsSetNothingAndEveryLineReadsWhenTakenIn) {
  const std::string text = Read("corvane.toml");
  const rex::cvar::ConfigParseResult shipped = rex::cvar::ParseConfigText(text);
  EXPECT_TRUE(shipped.errors.empty());
  EXPECT_TRUE(shipped.assignments.empty());
  std::string taken_in;
  int settings = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# ", 0) != 0 || line.find(" = ") == std::string::npos || line.find(' ', 2) < line.find(" = ")) {
      continue;
    }
    taken_in += line.substr(2) + "\n";
    ++settings;
  }
  const rex::cvar::ConfigParseResult all = rex::cvar::ParseConfigText(taken_in);
  for (const auto& error : all.errors) ADD_FAILURE() << "line " << error.line << ": " << error.message;
  EXPECT_EQ(static_cast<int>(all.assignments.size()), settings);
  EXPECT_GT(settings, 20);
  for (const char* key : {"cvn_frame_rate", "cvn_game", "fullscreen"}) {
    EXPECT_TRUE(std::any_of(all.assignments.begin(), all.assignments.end(),
                            [&](const auto& assignment) { return assignment.key == key; }))
        << key;
  }
}

// Each game's picture has the header's aspect and, where it is opaque, the colour of its own
// game rather than another's.
TEST_F(InstallationPackageTest, EachGamesHeaderArtIsInThatGamesColours) {
  struct Game {
    const char* file;
    std::array<float, 3> accent;
  };
  const Game games[] = {{"assets/launcher/header-art-cvn1.png", {0xD7, 0x3A, 0x3A}},
                        {"assets/launcher/header-art-cvn1-gold.png", {0xC8, 0x9A, 0x2B}},
                        {"assets/launcher/header-art-cvn2.png", {0x3B, 0x6F, 0xB6}}};
  for (const Game& game : games) {
    SCOPED_TRACE(game.file);
    const std::string bytes = Read(game.file);
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                              &width, &height, &channels, 4),
        stbi_image_free);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(width * 9, height * 80);
    std::array<double, 3> sum{};
    double count = 0;
    for (int i = 0; i < width * height; ++i) {
      const unsigned char* p = pixels.get() + i * 4;
      if (p[3] < 128) continue;
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
      ++count;
    }
    ASSERT_GT(count, width * height * 0.03);  // a picture, not a blank
    const auto distance = [&](const std::array<float, 3>& accent) {
      double d = 0;
      for (int c = 0; c < 3; ++c) d += std::pow(sum[c] / count - accent[c], 2);
      return d;
    };
    for (const Game& other : games) {
      if (&other != &game) {
        EXPECT_LT(distance(game.accent), distance(other.accent)) << "closer to " << other.file;
      }
    }
  }
}

TEST_F(InstallationPackageTest, TheLicenceTextCoversTheLinkedLibraries) {
  const std::string text = Read("licenses/THIRD-PARTY-LICENSES.txt");
  for (const char* package : {"libsdl2-2.0-0", "libimgui-dev", "libspdlog1.10", "libfmt9", "libtomlplusplus3",
                              "libcurl4", "libssl3", "zlib1g", "libxxhash0", "libunwind8", "libstb0", "libx11-6",
                              "libgl1", "libstdc++6"}) {
    EXPECT_NE(text.find("(Debian package " + std::string(package) + ")"), std::string::npos) << package;
  }
  // A licence the statements only refer to by file is there in full.
  EXPECT_NE(text.find("Licence text Apache-2.0"), std::string::npos);
  EXPECT_NE(text.find("Apache License"), std::string::npos);
}

}  // namespace
