/*
 * Checks that a default update configuration holds no values, that a NUL-separated command line
 * splits into its arguments, and that package kinds have their byte limits. The arguments of a
 * process are tested end to end by starting this same binary again with a chosen argv. One test in
 * that child writes what it sees to a file, and the environment variable naming the file is what
 * sets the child apart from an ordinary run.
 */
#include "qlx/update/update_config.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

extern char** environ;

namespace {

using Args = std::vector<std::string>;

TEST(UpdateConfig, DefaultsAreEmpty) {
  const qlx::update::UpdateConfig config;
  EXPECT_TRUE(config.current_version.empty() && config.release_url.empty() && config.user_agent.empty());
  EXPECT_EQ(config.package_kind, qlx::update::PackageKind::Zip);
  EXPECT_EQ(config.package_asset_name, nullptr);
  EXPECT_EQ(config.checksum_asset_name, nullptr);
  EXPECT_TRUE(config.install_dir.empty() && config.restart_program.empty());
  EXPECT_TRUE(config.restart_arguments.empty() && config.required_files.empty());
  EXPECT_FALSE(config.helper_present || config.allow_loopback_http);
  EXPECT_FALSE(config.test_release_json || config.test_asset_sha256);
  EXPECT_FALSE(config.log);
}

// The process's own command line as the kernel keeps it: NUL after every argument.
TEST(CurrentArguments, KeepEmptyArgumentsAndDropTheProgramName) {
  // The length is passed because the literal holds NULs, at the first of which a plain C string
  // would end. Its ten bytes are "prog", NUL, NUL, "a b", NUL, so the second NUL closes an empty
  // argument. The program name stays in this result.
  EXPECT_EQ(qlx::update::SplitCommandLine(std::string("prog\0\0a b\0", 10)), (Args{"prog", "", "a b"}));
  EXPECT_EQ(qlx::update::SplitCommandLine(std::string("prog\0", 5)), (Args{"prog"}));
  EXPECT_EQ(qlx::update::SplitCommandLine(""), Args{});
  const Args own = qlx::update::CurrentArguments();
  for (const std::string& arg : own) EXPECT_EQ(arg.find("qlx_update_tests"), std::string::npos) << arg;
}

// Run as a child with a chosen command line: writes what CurrentArguments sees, one per line.
TEST(CurrentArgumentsChild, WritesItsArguments) {
  const char* out = std::getenv("QLX_CURRENT_ARGUMENTS_TO");
  if (out == nullptr) GTEST_SKIP() << "only run as the child of CurrentArguments.OfAChildProcess";
  std::ofstream file(out, std::ios::binary);
  for (const std::string& arg : qlx::update::CurrentArguments()) file << "[" << arg << "]\n";
}

TEST(CurrentArguments, OfAChildProcess) {
  cvn::fixtures::TempDir dir("cvn_args");
  const std::string out = (dir.path() / "args.txt").string();
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=CurrentArgumentsChild.*", "", "a b",
                                   "--cvn_launcher=false"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"QLX_CURRENT_ARGUMENTS_TO=" + out};
  // This replaces the whole environment: the child sees the one variable and nothing of the
  // parent's.
  std::vector<char*> envp = {env[0].data(), nullptr};
  pid_t pid = 0;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(cvn::fixtures::ReadFile(out), "[--gtest_filter=CurrentArgumentsChild.*]\n[]\n[a b]\n[--cvn_launcher=false]\n");
}

TEST(MaxPackageBytes, AZipPackageIsBoundedByTheArchiveLimit) {
  // 512 MiB for a zip package, and 1 GiB for the kind numbered 1.
  EXPECT_EQ(qlx::update::MaxPackageBytes(qlx::update::PackageKind::Zip), 536870912);
  EXPECT_EQ(qlx::update::MaxPackageBytes(static_cast<qlx::update::PackageKind>(1)), 1073741824);
}

}  // namespace
