#include "qlx/update/update_config.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(qlx::update::SplitCommandLine(std::string("prog\0\0a b\0", 10)), (Args{"prog", "", "a b"}));
  EXPECT_EQ(qlx::update::SplitCommandLine(std::string("prog\0", 5)), (Args{"prog"}));
  EXPECT_EQ(qlx::update::SplitCommandLine(""), Args{});
  const Args own = qlx::update::CurrentArguments();
  for (const std::string& arg : own) EXPECT_EQ(arg.find("qlx_update_tests"), std::string::npos) << arg;
}

TEST(MaxPackageBytes, AZipPackageIsBoundedByTheArchiveLimit) {
  EXPECT_EQ(qlx::update::MaxPackageBytes(qlx::update::PackageKind::Zip), 536870912);
  EXPECT_EQ(qlx::update::MaxPackageBytes(static_cast<qlx::update::PackageKind>(1)), 1073741824);
}

}  // namespace
