#include "qlx/update/sha256.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "qlx/file_read.h"

namespace {

namespace fs = std::filesystem;

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// The digest sha256sum prints for the file.
std::string Sha256Sum(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[65] = {};
  const std::size_t got = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

TEST(Sha256, NistVectors) {
  EXPECT_EQ(qlx::update::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qlx::update::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(qlx::update::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(qlx::update::Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The padding boundaries and a file longer than one read chunk, against sha256sum; bytes fed
// in pieces give the digest of the whole.
TEST(Sha256, FilesOfEveryPaddingBoundaryMatchSha256sum) {
  cvn::fixtures::TempDir dir("cvn_sha");
  for (std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 1048576u, 1048577u, 3u * 1048576u + 17u}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    // g++ 12 at -O3 warns of an overlapping copy that cannot happen when a literal is joined to a string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    const fs::path file = dir.path() / ("f" + std::to_string(size));
#pragma GCC diagnostic pop
    cvn::fixtures::WriteFile(file, bytes);
    std::string error;
    const std::string digest = qlx::update::Sha256OfFile(file, error);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(digest, Sha256Sum(file));
    EXPECT_EQ(qlx::update::Sha256Hex(bytes), digest);
    qlx::update::Sha256 pieces;
    for (std::size_t at = 0; at < size; at += 37) pieces.Update(bytes.data() + at, std::min<std::size_t>(37, size - at));
    EXPECT_EQ(qlx::update::HexDigest(pieces.Final()), digest);
  }
}

TEST(Sha256, AnUnreadableFileSaysWhich) {
  cvn::fixtures::TempDir dir("cvn_sha");
  std::string error;
  EXPECT_EQ(qlx::update::Sha256OfFile(dir.path() / "absent", error), "");
  EXPECT_EQ(error, "Cannot read " + (dir.path() / "absent").string() + ".");
  error.clear();
  EXPECT_EQ(qlx::update::Sha256OfFile(dir.path(), error), "");  // a folder
  EXPECT_EQ(error, "Cannot read " + dir.path().string() + ".");
}

#ifdef CVN_TEST_SEAMS
// A file of three read buffers and a bit: its second piece fails, or the file ends there or at
// its last piece as one cut short would. No digest of part of the file comes back.
TEST(Sha256, AReadThatFailsOrEndsEarlyMidFileIsAnErrorNotADigest) {
  cvn::fixtures::TempDir dir("cvn_sha");
  const std::filesystem::path file = dir.path() / "package.zip";
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  const std::string bytes(3 * qlx::kThreadReadBufferSize + 100, 'p');
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  for (const auto& [nth, fault] : {std::pair{2u, qlx::testing::ReadFault::kError}, std::pair{2u, qlx::testing::ReadFault::kEnd},
                                   std::pair{4u, qlx::testing::ReadFault::kEnd}}) {
    SCOPED_TRACE(nth);
    qlx::testing::FailNthRead(nth, fault);
    std::string error;
    EXPECT_EQ(qlx::update::Sha256OfFile(file, error), "");
    qlx::testing::FailNthRead(0);
    EXPECT_EQ(error, "Cannot read " + file.string() + ".");
  }
  std::string error;
  EXPECT_EQ(qlx::update::Sha256OfFile(file, error), qlx::update::Sha256Hex(bytes));
  EXPECT_EQ(error, "");
}
#endif

}  // namespace
