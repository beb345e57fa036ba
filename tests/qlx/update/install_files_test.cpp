// The updater's copies for its backup and undo: a file comes back with its whole mode, or the copy
// fails; it never comes back quietly changed.
#include "qlx/update/install_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "fixtures/permissions_enforced.h"
#include "fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct stat StatOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info;
}

TEST(CopyFileSynced, KeepsTheWholeModeOrFails) {
  cvn::fixtures::TempDir dir{"qlx_install_files"};
  const fs::path source = dir.path() / "program";
  cvn::fixtures::WriteFile(source, "elf");
  for (const mode_t mode : {04755u, 02750u, 01644u, 06711u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(source.c_str(), mode), 0);
    const fs::path copy = dir.path() / "copy";
    ASSERT_TRUE(qlx::update::CopyFileSynced(source, copy)) << std::strerror(errno);
    EXPECT_EQ(StatOf(copy).st_mode & 07777, mode);
    fs::remove(copy);
  }
  EXPECT_TRUE(qlx::update::CopyFileSynced(source, dir.path() / "given", 0644));
  EXPECT_EQ(StatOf(dir.path() / "given").st_mode & 07777, 0644u) << "a mode given is the mode";

  // A set-id bit says whose rights a program runs with: a copy that cannot have the source's
  // owner and group is refused, not made with the bit under another owner or without the bit.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another group needs root";
  constexpr gid_t kOtherGroup = 65534;
  ASSERT_EQ(::chown(source.c_str(), ::geteuid(), kOtherGroup), 0);
  ASSERT_EQ(::chmod(source.c_str(), 02755), 0);
  ASSERT_TRUE(qlx::update::CopyFileSynced(source, dir.path() / "as_root"));
  EXPECT_EQ(StatOf(dir.path() / "as_root").st_gid, kOtherGroup);
  EXPECT_EQ(StatOf(dir.path() / "as_root").st_mode & 07777, 02755u);
  // Without CAP_CHOWN the copy cannot be given the group; without CAP_FSETID the system drops
  // the bit from a file of a group the writer is not in, and says nothing.
  for (const int capability : {CAP_CHOWN, CAP_FSETID}) {
    SCOPED_TRACE(capability);
    bool copied = true;
    int error = 0;
    ASSERT_TRUE(cvn::fixtures::RunWithoutCapabilities({capability}, [&] {
      copied = qlx::update::CopyFileSynced(source, dir.path() / "without");
      error = errno;
    }));
    EXPECT_FALSE(copied);
    EXPECT_EQ(error, EPERM);
  }
}

}  // namespace
