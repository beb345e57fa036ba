#include "qlx/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

class FileUtilTest : public ::testing::Test {
 protected:
  std::string In(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) { return cvn::fixtures::ReadFile(path); }
  cvn::fixtures::TempDir temp_{"qlx-file"};
  const fs::path dir_ = temp_.path();
};

struct LenientCase {
  const char* bytes;
  std::u16string wide;
};

TEST(Utf8ToWideTest, InvalidSequencesBecomeReplacementCharacters) {
  const LenientCase cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xF0\x9F\x8E\xAE", u"\U0001F3AE"},      // outside the basic plane: a surrogate pair
      {"a\xFF" "b", u"a\uFFFDb"},                // a byte that never starts a sequence
      {"\xC3", u"\uFFFD"},                       // cut short at the end
      {"\xE2\x82" "x", u"\uFFFDx"},              // cut short inside: one replacement
      {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong form of '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\x80", u"\uFFFD\uFFFD"},             // lone continuation bytes
  };
  for (const LenientCase& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.bytes), c.wide) << "input: " << c.bytes;
    const bool valid = Utf8ToWide(c.bytes).find(u'\uFFFD') == std::u16string::npos;
    EXPECT_EQ(IsValidUtf8(c.bytes), valid) << "input: " << c.bytes;
  }
}

TEST(Utf8ToWideTest, RoundTripsThroughWideToUtf8) {
  const std::string text = "Corvane \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE";
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text).c_str()), text);
  EXPECT_EQ(WideToUtf8(static_cast<const char16_t*>(nullptr)), "");
  const char16_t lone_surrogate[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(WideToUtf8(lone_surrogate), "a\xEF\xBF\xBD" "b");
  const char16_t stops_at_nul[] = {u'a', 0, u'b', 0};
  EXPECT_EQ(WideToUtf8(stops_at_nul), "a");
}

TEST_F(FileUtilTest, StrictHelpersThrowOnInvalidUtf8) {
  const std::string bad = In("bad\xFFname");
  EXPECT_THROW(FileSize(bad), std::system_error);
  EXPECT_THROW(RemoveFile(bad), std::system_error);
  EXPECT_THROW(NormalizePath(bad), std::system_error);
  EXPECT_THROW(PathFromUtf8("\xC3"), std::system_error);
  try {
    PathFromUtf8("\xFF");
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::illegal_byte_sequence);
  }
}

TEST_F(FileUtilTest, FileSizeReportsMissingAsMinusOne) {
  EXPECT_EQ(FileSize(In("missing")), -1);
  std::ofstream(In("empty")).close();
  EXPECT_EQ(FileSize(In("empty")), 0);
  std::ofstream(In("five")) << "12345";
  EXPECT_EQ(FileSize(In("five")), 5);
  fs::create_symlink(In("five"), In("link"));
  EXPECT_EQ(FileSize(In("link")), 5) << "links are followed";
}

TEST_F(FileUtilTest, OpenFileUtf8HandlesNonAsciiNames) {
  const std::string name = In("d\xC3\xA9j\xC3\xA0 vu.txt");
  std::FILE* f = OpenFileUtf8(name, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  EXPECT_EQ(FileSize(name), 1);
  EXPECT_EQ(OpenFileUtf8(In("no/such/folder/file"), "rb"), nullptr);
  EXPECT_EQ(OpenFileUtf8(name, nullptr), nullptr);
}

TEST_F(FileUtilTest, RemoveFileRemovesFilesAndEmptyFoldersOnly) {
  EXPECT_FALSE(RemoveFile(In("missing")));
  std::ofstream(In("f")) << "x";
  EXPECT_TRUE(RemoveFile(In("f")));
  EXPECT_FALSE(fs::exists(In("f")));
  fs::create_directories(In("full/inner"));
  EXPECT_FALSE(RemoveFile(In("full")));
  EXPECT_TRUE(fs::exists(In("full/inner")));
  EXPECT_TRUE(RemoveFile(In("full/inner")));
}

TEST_F(FileUtilTest, ReplaceFileMovesOverAnExistingTarget) {
  std::ofstream(In("new")) << "new";
  std::ofstream(In("old")) << "old content";
  EXPECT_TRUE(ReplaceFile(In("new"), In("old")));
  EXPECT_EQ(Read(In("old")), "new");
  EXPECT_FALSE(fs::exists(In("new")));
  EXPECT_FALSE(ReplaceFile(In("missing"), In("old")));
  EXPECT_EQ(Read(In("old")), "new");
  fs::create_directories(In("folder/inside"));
  std::ofstream(In("file")) << "f";
  EXPECT_FALSE(ReplaceFile(In("file"), In("folder"))) << "a non-empty folder is not replaced";
  EXPECT_EQ(Read(In("file")), "f");
}

// Nothing a user can put where a file belongs may block the open or be written to.
TEST_F(FileUtilTest, OpenUserFileTakesRegularFilesOnlyAndNeverWaits) {
  std::ofstream(dir_ / "plain.txt") << "mine";
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo(In("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    UserFileAccess access;
    bool opens;
    const char* why;
  } cases[] = {
      {In("plain.txt"), UserFileAccess::kRead, true, ""},
      {In("missing.txt"), UserFileAccess::kRead, false, "No such file or directory"},
      {In("new.txt"), UserFileAccess::kWrite, true, ""},
      {In("folder"), UserFileAccess::kRead, false, "is a folder"},
      {In("folder"), UserFileAccess::kWrite, false, "is a folder"},
      {In("pipe"), UserFileAccess::kRead, false, "is not a regular file"},
      {In("pipe"), UserFileAccess::kWrite, false, "is not a regular file"},
      {"/dev/null", UserFileAccess::kRead, false, "is not a regular file"},
      {"/dev/zero", UserFileAccess::kWrite, false, "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    const int fd = OpenUserFile(c.path, c.access, &why);
    EXPECT_EQ(fd >= 0, c.opens);
    EXPECT_EQ(why, c.why);
    if (fd >= 0) {
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again once checked";
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      ::close(fd);
    }
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));
}

TEST_F(FileUtilTest, OpenUserFileForWritingEmptiesOnlyARegularFile) {
  std::ofstream(dir_ / "old.txt") << "old text";
  std::FILE* file = OpenUserFileStream(In("old.txt"), UserFileAccess::kWrite);
  ASSERT_NE(file, nullptr);
  std::fputs("new", file);
  std::fclose(file);
  EXPECT_EQ(Read(In("old.txt")), "new");
}

#ifdef CVN_TEST_SEAMS  // the refusal is a test seam
TEST_F(FileUtilTest, RefusedReadingActsAsPermissionDenied) {
  std::ofstream(dir_ / "theirs.txt") << "x";
  testing::RefuseReadingOf(In("theirs.txt"));
  std::string why;
  EXPECT_EQ(OpenUserFileStream(In("theirs.txt"), UserFileAccess::kRead, &why), nullptr);
  EXPECT_EQ(why, "Permission denied");
  testing::RefuseReadingOf("");
  std::FILE* file = OpenUserFileStream(In("theirs.txt"), UserFileAccess::kRead, &why);
  ASSERT_NE(file, nullptr);
  std::fclose(file);
}
#endif

TEST(NormalizePathTest, LexicalRulesFromAGivenFolder) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* expected;
  } cases[] = {
      {"a\\b\\..\\c", "/work", "/work/a/c"},
      {"a/b/../c", "/work", "/work/a/c"},
      {"./x//y/./z", "/w", "/w/x/y/z"},
      {"/abs/../other", "/ignored", "/other"},
      {"a/..", "/work", "/work"},
      {"../..", "/work", "/"},
      {"dir/", "/work", "/work/dir"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizePathFrom(c.path, c.cwd), c.expected) << c.path;
}

TEST(NormalizePathTest, UsesTheCurrentFolder) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(NormalizePath("x/./y"), cwd + "/x/y");
  EXPECT_EQ(NormalizePath(""), "");
}

}  // namespace
}  // namespace qlx
