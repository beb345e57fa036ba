// What a user installs holds no test code: the build installed as `cmake --install` lays it out,
// each program's symbols (the exported ones and, where the file still has them, the rest) and
// its bytes searched for the names test builds give their seams.
#include <sys/wait.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "programs/child_process.h"

namespace {

namespace fs = std::filesystem;

// A seam build only skips the check, so it needs none of what the check uses.
#if !defined(CVN_TEST_SEAMS)
constexpr std::array<std::string_view, 6> kInstalledPrograms = {
    "corvane_bundle", "corvane_cvn1", "corvane_cvn1_gold", "corvane_cvn2", "qlx-updater", "rexgpu-xenos.so"};

// Names only test builds define: seam functions and the test namespaces of the three layers.
constexpr std::array<std::string_view, 5> kTestSymbolMarks = {"ForTest", "cvn::testing::", "qlx::testing::",
                                                              "rex::testing::", "TestSeam"};
// The prefix of every environment variable a seam reads.
constexpr std::array<std::string_view, 2> kTestVariablePrefixes = {"CVN_TEST_", "QLX_TEST_"};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `args` with its standard output into `out`; the exit status, or -1 when it did not start.
int RunTool(const std::vector<std::string>& args, const fs::path& out) {
  cvn::testing::ChildIo io;
  io.stdout_path = out.string();
  io.stderr_path = out.string() + ".err";
  const pid_t pid = cvn::testing::SpawnChild(args, nullptr, io);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines of `nm` output (demangled, defined symbols only) that carry a test mark.
std::vector<std::string> TestSymbols(const std::string& listing) {
  std::vector<std::string> found;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    for (std::string_view mark : kTestSymbolMarks) {
      if (line.find(mark) != std::string::npos) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> TestVariableNames(const std::string& bytes) {
  std::vector<std::string> found;
  for (std::string_view prefix : kTestVariablePrefixes) {
    for (size_t at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1)) {
      size_t end = at;
      while (end < bytes.size() && (std::isupper(static_cast<unsigned char>(bytes[end])) || bytes[end] == '_' ||
                                    std::isdigit(static_cast<unsigned char>(bytes[end])))) {
        ++end;
      }
      found.push_back(bytes.substr(at, end - at));
    }
  }
  return found;
}
#endif

TEST(InstalledProgramsTest, HoldNoTestCode) {
#if defined(CVN_TEST_SEAMS)
  GTEST_SKIP() << "a build with the test seams holds them; the plain build's installation is checked";
#else
  cvn::fixtures::TempDir dir("cvn_installed");
  const fs::path installation = dir.path() / "installation";
  ASSERT_EQ(RunTool({CVN_CMAKE_COMMAND, "--install", CVN_BUILD_DIR, "--prefix", installation.string()},
                dir.path() / "install.txt"),
            0)
      << ReadWhole(dir.path() / "install.txt") << ReadWhole(dir.path() / "install.txt.err");
  for (std::string_view name : kInstalledPrograms) {
    SCOPED_TRACE(std::string(name));
    const fs::path program = installation / name;
    ASSERT_TRUE(fs::is_regular_file(program));
    const fs::path exported = dir.path() / (std::string(name) + ".dynamic.txt");
    ASSERT_EQ(RunTool({"nm", "-DC", "--defined-only", program.string()}, exported), 0) << ReadWhole(exported.string() + ".err");
    EXPECT_EQ(TestSymbols(ReadWhole(exported)), std::vector<std::string>{}) << "exported";
    // An installation that is not stripped has its full symbol table too ("no symbols" otherwise).
    const fs::path all = dir.path() / (std::string(name) + ".all.txt");
    if (RunTool({"nm", "-C", "--defined-only", program.string()}, all) == 0) {
      EXPECT_EQ(TestSymbols(ReadWhole(all)), std::vector<std::string>{}) << "present";
    }
    EXPECT_EQ(TestVariableNames(ReadWhole(program)), std::vector<std::string>{});
  }
#endif
}

}  // namespace
