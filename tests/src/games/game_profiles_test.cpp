/*
 * Builds game folders in temporary directories, lets the folder check judge them, and compares
 * status, matched profile, size, digest and detail. The results show the order of judgement: find
 * default.xex, read its header, match its identity to a profile, compare the size, hash the file,
 * then look at the expected files; the first step that fails decides the status. BaseFixture pairs
 * a small executable with a one-row profile, so a test can reach Valid without a real release,
 * while other tests use the built-in table. Injected read faults stay armed across calls and are
 * cleared after use.
 */
#include "games/game_profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/game_table.h"
#include "fixtures/disc_image.h"
#include "fixtures/permissions_enforced.h"
#include "fixtures/release_files.h"
#include "fixtures/sha256.h"
#include "fixtures/temp_dir.h"
#include "qlx/ascii.h"
#include "qlx/file_read.h"
#include "rex/testing/capture_sink.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::TempDir;
using cvn::fixtures::WriteFile;
using cvn::ExpectedFile;
using cvn::GameFilesStatus;
using cvn::GameProfile;

void WriteSized(const fs::path& path, uint64_t size) {
  // resize_file needs an existing file, so an empty one is created first. Growing it fills it with
  // zero bytes, which is enough where the check looks at name and size alone.
  WriteFile(path, "");
  fs::resize_file(path, size);
}

using cvn::fixtures::Sha256Hex;

// The executable bytes of an identity, padded with pattern bytes to `size`.
std::string XexBytes(uint32_t title, uint32_t media, const std::string& name, std::size_t size) {
  // Title, media id and original name form the identity a profile is matched on. Tests that end
  // before the digest pass size 0; those that must reach it pass the exact profile size.
  cvn::fixtures::Xex2Options o;
  o.title_id = title;
  o.media_id = media;
  o.original_name = name;
  o.file_size = size;
  return cvn::fixtures::MakeXex2Header(o);
}

// The base and gold releases share this title id, so the title alone cannot pick a profile; the
// media id tells the two apart.
constexpr uint32_t kTitle1 = 0x415607DA;
constexpr uint32_t kBaseMedia = 0x26848425;
constexpr uint32_t kGoldMedia = 0x5A20A6D4;
constexpr const char* kImage1 = "Tessary_Xenon_fnl.pe";
// 70000 - 65536 leaves 4464 bytes that the header read does not cover, so a change in the last
// byte can be noticed only by hashing the whole file.
constexpr std::size_t kTestXexSize = 70000;  // beyond the 64 KiB header read

// The order matters: when several files are wrong, the check reports the first one in this list.
constexpr ExpectedFile kTestBaseFiles[] = {{"build.ini", 198}, {"engine.ini", 502}};

// The base game's identity with a small executable whose digest the test knows.
struct BaseFixture {
  TempDir dir{"cvn_profiles"};
  // Members are initialised in declaration order: the digest needs xex, and the profile keeps a
  // view of digest. Keep these three in this order, and do not let the profile outlive the
  // fixture.
  std::string xex = XexBytes(kTitle1, kBaseMedia, kImage1, kTestXexSize);
  std::string digest = Sha256Hex(xex);
  GameProfile profile{"cvn-x360", "Corvane", kTitle1,       kBaseMedia, kImage1,
                      kTestXexSize, digest,   kTestBaseFiles, 1000};

  // Writes exactly what the profile asks for, so a test can start from Valid and then spoil one
  // thing.
  void WriteComplete() {
    WriteFile(dir.path() / "default.xex", xex);
    WriteSized(dir.path() / "build.ini", 198);
    WriteSized(dir.path() / "engine.ini", 502);
  }
  // The span is made anew on each call, so edits a test makes to profile between two calls take
  // effect in the next one.
  cvn::GameFilesCheck Inspect() const {
    return cvn::InspectGameFolder(dir.path(), std::span<const GameProfile>(&profile, 1));
  }
};

TEST(GameProfiles, TableRowsAndGameMapping) {
  ASSERT_EQ(cvn::kGameProfiles.size(), 3u);
  EXPECT_EQ(cvn::kGameProfiles[0].profile_id, "cvn-gold-x360");
  EXPECT_EQ(cvn::kGameProfiles[1].profile_id, "cvn-x360");
  EXPECT_EQ(cvn::kGameProfiles[2].profile_id, "cvn2-x360");
  EXPECT_EQ(cvn::kGameProfiles[2].default_xex_size, 12664832u);
  EXPECT_EQ(cvn::kGameProfiles[0].expected_files.size(), 3u);
  EXPECT_EQ(cvn::kGameProfiles[1].extracted_size, 5862081806u);
  // Profiles are found by id, not by position: the first table row is the gold release, while the
  // first game definition does not accept a gold executable.
  for (const cvn::GameDefinition& game : cvn::kGameDefinitions) {
    EXPECT_EQ(cvn::ProfileForGame(game).profile_id, game.profile_id);
  }
  EXPECT_EQ(cvn::GameFilesStatusWord(GameFilesStatus::DifferentVersion), "different version");
  // 9 is a value without a named status; the function must still return a word for it.
  EXPECT_EQ(cvn::GameFilesStatusWord(static_cast<GameFilesStatus>(9)), "unknown");
}

TEST(GameProfiles, Sha256KnownAnswers) {
  TempDir dir{"cvn_profiles"};
  struct Case {
    std::string content;
    const char* digest;
  };
  // 1048576 is 2^20. A reader working in power-of-two pieces up to that size ends on a full piece
  // for the first string and on a piece of one byte for the second, the two places where a read
  // loop can go wrong.
  std::string ramp_1m(1048576, '\0'), ramp_1m1(1048577, '\0');
  for (std::size_t i = 0; i < ramp_1m1.size(); ++i) {
    // The pattern repeats every 251 bytes, which does not divide a power of two, so pieces read
    // twice or in the wrong order change the digest. For example, byte 65536 is 25, not 0 as at
    // the start.
    ramp_1m1[i] = static_cast<char>(i % 251);
    if (i < ramp_1m.size()) ramp_1m[i] = ramp_1m1[i];
  }
  const std::vector<Case> cases = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {ramp_1m, "631B84027D6B9E52B539C4E8373622D23032DFADC64D60AF87339C9037E4F769"},
      {ramp_1m1, "5769F52BC3EEF28AFA39C6FC68CADB7D0BD69812AE3A3D71452F519EC3C7AA56"},
      {std::string(1048577, '\0'), "2CB74EDBA754A81D121C9DB6833704A8E7D417E5B13D1A19F4A52F007D644264"},
  };
  for (const Case& c : cases) {
    WriteFile(dir.path() / "f", c.content);
    // The comparison is exact, so the digest has to come back in upper-case hex. A failure prints
    // the length, as the content can be over a million bytes.
    EXPECT_EQ(cvn::HashFileSha256(dir.path() / "f"), c.digest) << c.content.size();
  }
  // A real digest has 64 hex digits, so an empty result can stand for a failed read without being
  // mistaken for one.
  EXPECT_EQ(cvn::HashFileSha256(dir.path() / "absent"), "");
  EXPECT_EQ(cvn::HashFileSha256(dir.path()), "");  // a directory cannot be read
}

// Of a copy's files whose names differ only in case, the check takes the exact name, else the
// first in byte order: the one the disc check takes too.
TEST(GameProfiles, TheFolderCheckTakesTheFirstOfNamesThatDifferOnlyInCase) {
  constexpr ExpectedFile kEngine502[] = {{"build.ini", 198}, {"Engine.Ini", 502}};
  constexpr ExpectedFile kEngine999[] = {{"build.ini", 198}, {"Engine.Ini", 999}};
  constexpr ExpectedFile kExact7[] = {{"build.ini", 198}, {"eNGINE.INI", 7}};
  // No file is spelt Engine.Ini, so byte order decides: 'E' sorts before 'e', and ENGINE.INI with
  // 502 bytes is taken. That fits the first case and fails the second, although a 999-byte
  // engine.ini exists. The third names eNGINE.INI exactly and gets its 7 bytes, even though
  // ENGINE.INI sorts before it.
  const struct {
    std::span<const ExpectedFile> expected;
    GameFilesStatus status;
  } cases[] = {
      {kEngine502, GameFilesStatus::Valid},
      {kEngine999, GameFilesStatus::Incomplete},
      {kExact7, GameFilesStatus::Valid},
  };
  BaseFixture f;
  WriteFile(f.dir.path() / "default.xex", f.xex);
  WriteSized(f.dir.path() / "build.ini", 198);
  // These three names need a file system that distinguishes case; otherwise the writes would land
  // in one file.
  WriteSized(f.dir.path() / "engine.ini", 999);
  WriteSized(f.dir.path() / "ENGINE.INI", 502);
  WriteSized(f.dir.path() / "eNGINE.INI", 7);
  for (const auto& c : cases) {
    // The executable still matches in identity, size and digest, so the status depends on the
    // expected list alone.
    f.profile.expected_files = c.expected;
    EXPECT_EQ(f.Inspect().status, c.status) << c.expected[1].relative_name << " " << c.expected[1].size;
  }
}

TEST(GameProfiles, FolderWithoutAnExecutableFileIsMissing) {
  TempDir dir{"cvn_profiles"};
  // This makes default.xex itself a directory: the name is there, but it is no file to read.
  fs::create_directories(dir.path() / "dir_xex" / "default.xex");
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "dangling");
  // The link exists but its target does not, so it counts as Missing, with an empty detail like a
  // plain absence.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling" / "default.xex");
  for (const fs::path& folder : {fs::path(), dir.path() / "empty", dir.path() / "dir_xex",
                                 dir.path() / "not_there", dir.path() / "dangling"}) {
    const auto check = cvn::InspectGameFolder(folder, cvn::kGameProfiles);
    EXPECT_EQ(check.status, GameFilesStatus::Missing) << folder;
    EXPECT_EQ(check.profile, nullptr);
    EXPECT_EQ(check.default_xex_size, 0u);
    EXPECT_TRUE(check.sha256.empty());
    // The finding names what stands where the executable should be.
    EXPECT_EQ(check.detail, folder == dir.path() / "dir_xex" ? "is a folder" : "") << folder;
  }
}

TEST(GameProfiles, UnreadableOrForeignHeadersAreUnrecognized) {
  TempDir dir{"cvn_profiles"};
  // A well-formed header whose title is in no profile; the other cases are damaged copies of it.
  // 23 bytes is one short of the fixed part of a header, which takes 24.
  const std::string good = XexBytes(0x12345678, 1, "x.pe", 0);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"23 bytes", good.substr(0, 23)},
      {"no magic", "MZ" + good.substr(2)},
      {"title of no profile", good},
  };
  for (const Case& c : cases) {
    WriteFile(dir.path() / "default.xex", c.bytes);
    const auto check = cvn::InspectGameFolder(dir.path(), cvn::kGameProfiles);
    EXPECT_EQ(check.status, GameFilesStatus::Unrecognized) << c.what;
    EXPECT_EQ(check.profile, nullptr) << c.what;
    // Unlike Missing, the file was found, so its size is reported; the digest stays empty because
    // there is no profile to compare it with.
    EXPECT_EQ(check.default_xex_size, c.bytes.size()) << c.what;
    EXPECT_TRUE(check.sha256.empty()) << c.what;
  }
  // A readable header against an empty profile list.
  const auto check = cvn::InspectGameFolder(dir.path(), {});
  EXPECT_EQ(check.status, GameFilesStatus::Unrecognized);
  // The folder still holds the last case's well-formed header. Its values are kept in the result
  // even though no profile could match.
  EXPECT_TRUE(check.xex);
}

TEST(GameProfiles, KnownTitleOtherIdentityIsDifferentVersionWithoutProfile) {
  TempDir dir{"cvn_profiles"};
  struct Case {
    uint32_t media;
    std::string name;
  };
  // A known title is enough for DifferentVersion instead of Unrecognized, but a profile is set
  // only when media id and name match too. The name is compared whole and with case: a small first
  // letter or one extra character at the end is another identity.
  for (const Case& c : {Case{0x11111111, kImage1}, Case{kBaseMedia, "tessary_xenon_fnl.pe"},
                        Case{kBaseMedia, "Tessary_Xenon_fnl.pe2"}}) {
    WriteFile(dir.path() / "default.xex", XexBytes(kTitle1, c.media, c.name, 0));
    const auto check = cvn::InspectGameFolder(dir.path(), cvn::kGameProfiles);
    EXPECT_EQ(check.status, GameFilesStatus::DifferentVersion) << c.name;
    EXPECT_EQ(check.profile, nullptr);
    ASSERT_TRUE(check.xex);
    EXPECT_EQ(check.xex->media_id, c.media);
  }
}

TEST(GameProfiles, SizeIsComparedBeforeTheDigest) {
  TempDir dir{"cvn_profiles"};
  WriteFile(dir.path() / "default.xex", XexBytes(kTitle1, kBaseMedia, kImage1, 0));
  // Growing the file keeps the header at its start, so the identity still matches and only the
  // size is off.
  fs::resize_file(dir.path() / "default.xex", 3850241);
  const auto check = cvn::InspectGameFolder(dir.path(), cvn::kGameProfiles);
  EXPECT_EQ(check.status, GameFilesStatus::DifferentVersion);
  ASSERT_NE(check.profile, nullptr);
  EXPECT_EQ(check.profile->profile_id, "cvn-x360");
  EXPECT_EQ(check.default_xex_size, 3850241u);
  // The profile is set but the digest is empty: a wrong size ends the check before the file is
  // hashed.
  EXPECT_TRUE(check.sha256.empty());
}

#ifdef CVN_TEST_SEAMS  // only a test build pins the fixtures' digests
// The test build pins the release fixtures' digests: each fixture folder passes the real check
// of its game, and one changed byte of its executable does not.
TEST(GameProfiles, TheTestBuildPinsTheReleaseFixtures) {
  for (const cvn::fixtures::ReleaseFixture& release : cvn::fixtures::ReleaseFixtures()) {
    SCOPED_TRACE(std::string(release.game_key));
    const cvn::GameDefinition& game = cvn::FindGameDefinition(*cvn::FindGameByKey(release.game_key));
    const std::string xex = cvn::fixtures::ReleaseXexBytes(release);
    // Compares the pin with the fixture directly, so a stale pin shows up here and not just as a
    // failed folder check.
    EXPECT_EQ(cvn::ProfileForGame(game).expected_sha256, Sha256Hex(xex));
    TempDir dir{"cvn_profiles"};
    cvn::fixtures::WriteReleaseFolder(dir.path(), release);
    auto check = cvn::CheckGameFolder(game, dir.path());
    EXPECT_EQ(check.status, GameFilesStatus::Valid) << check.detail;
    EXPECT_FALSE(check.digest_unpinned);
    std::string changed = xex;
    // Flipping one bit of the last byte leaves header and size as they were, so the digest alone
    // can tell the copies apart.
    changed.back() ^= 1;
    WriteFile(dir.path() / "default.xex", changed);
    check = cvn::CheckGameFolder(game, dir.path());
    EXPECT_EQ(check.status, GameFilesStatus::DifferentVersion);
    EXPECT_EQ(check.sha256, Sha256Hex(changed));
  }
}
#endif

// A release whose digest the build does not pin is judged on identity, size and expected files;
// the log says once that its content was not compared.
TEST(GameProfiles, AnUnpinnedReleaseIsCheckedOnEverythingElse) {
  BaseFixture f;
  f.profile.profile_id = "unpinned-test-profile";
  // An empty expected digest marks the release as unpinned. The file is still hashed and the
  // result reported, but nothing is compared with it.
  f.profile.expected_sha256 = "";
  f.WriteComplete();
  rex::testing::ScopedCapture capture("core");
  auto check = f.Inspect();
  EXPECT_EQ(check.status, GameFilesStatus::Valid);
  EXPECT_TRUE(check.digest_unpinned);
  EXPECT_EQ(check.sha256, f.digest);
  std::string changed = f.xex;
  changed.back() ^= 1;  // nothing to compare it with
  WriteFile(f.dir.path() / "default.xex", changed);
  EXPECT_EQ(f.Inspect().status, GameFilesStatus::Valid);
  // The capture spans both calls above, and both judged an unpinned profile, so one line means the
  // second call did not repeat the message.
  const auto records = capture.records();
  const auto lines = std::count_if(records.begin(), records.end(), [](const auto& r) {
    return r.text.find("The content digest of Corvane is not pinned in this build") != std::string::npos;
  });
  EXPECT_EQ(lines, 1);

  fs::remove(f.dir.path() / "engine.ini");
  check = f.Inspect();
  EXPECT_EQ(check.status, GameFilesStatus::Incomplete);
  EXPECT_EQ(check.detail, "engine.ini");
  // 70001 bytes against 70000. engine.ini is still absent, yet the status is DifferentVersion and
  // not Incomplete, because the executable is judged before the expected files.
  WriteFile(f.dir.path() / "default.xex", f.xex + "x");  // one byte over the exact size
  EXPECT_EQ(f.Inspect().status, GameFilesStatus::DifferentVersion);
  WriteFile(f.dir.path() / "default.xex", XexBytes(kTitle1, kGoldMedia, kImage1, kTestXexSize));
  EXPECT_EQ(f.Inspect().status, GameFilesStatus::DifferentVersion);  // another release's identity
}

TEST(GameProfiles, ChangedByteIsDifferentVersionWithTheComputedDigest) {
  BaseFixture f;
  f.WriteComplete();
  std::string changed = f.xex;
  // Byte 69999 lies beyond the header read, and the length is unchanged, so identity and size pass
  // and the hash decides.
  changed[kTestXexSize - 1] ^= 1;
  WriteFile(f.dir.path() / "default.xex", changed);
  const auto check = f.Inspect();
  EXPECT_EQ(check.status, GameFilesStatus::DifferentVersion);
  // Identity matched, so the profile is set here, unlike a DifferentVersion that comes from
  // another media id or name.
  EXPECT_NE(check.profile, nullptr);
  EXPECT_EQ(check.sha256, Sha256Hex(changed));
}

TEST(GameProfiles, CompleteCopyIsValidAndExpectedFilesDecideIncomplete) {
  BaseFixture f;
  f.WriteComplete();
  auto check = f.Inspect();
  EXPECT_EQ(check.status, GameFilesStatus::Valid);
  EXPECT_EQ(check.sha256, f.digest);
  EXPECT_EQ(check.default_xex_size, kTestXexSize);
  EXPECT_TRUE(check.detail.empty());

  fs::remove(f.dir.path() / "engine.ini");
  check = f.Inspect();
  EXPECT_EQ(check.status, GameFilesStatus::Incomplete);
  EXPECT_EQ(check.detail, "engine.ini");
  // The digest is reported for an incomplete copy too, since the executable was hashed before the
  // files were looked at.
  EXPECT_EQ(check.sha256, f.digest);

  // One byte more than the 502 expected: a larger file is as wrong as a missing one.
  WriteSized(f.dir.path() / "engine.ini", 503);
  EXPECT_EQ(f.Inspect().detail, "engine.ini");

  // engine.ini is still wrong at 503 bytes, so two files fail now and the order of the list
  // decides which is named.
  WriteSized(f.dir.path() / "build.ini", 1);
  EXPECT_EQ(f.Inspect().detail, "build.ini");  // the first in profile order
}

TEST(GameProfiles, NamesMatchExactlyFirstThenIgnoringCase) {
  BaseFixture f;
  // The executable is looked up by the same rule as the expected files, so its spelling may differ
  // too.
  WriteFile(f.dir.path() / "DEFAULT.XEX", f.xex);
  WriteSized(f.dir.path() / "Build.INI", 198);
  WriteSized(f.dir.path() / "engine.ini", 502);
  EXPECT_EQ(f.Inspect().status, GameFilesStatus::Valid);

  // An exact name wins over a differently spelt one.
  WriteSized(f.dir.path() / "build.ini", 5);
  // Build.INI with the right 198 bytes is still there and sorts first, so byte order alone would
  // give Valid. Incomplete shows that the exact name was taken, with its 5 bytes.
  auto check = f.Inspect();
  EXPECT_EQ(check.status, GameFilesStatus::Incomplete);
  EXPECT_EQ(check.detail, "build.ini");

  // The result carries the spelling found on disk, not the one asked for.
  EXPECT_EQ(cvn::FindEntryIgnoringCase(f.dir.path(), "Engine.Ini"), f.dir.path() / "engine.ini");
  EXPECT_EQ(cvn::FindEntryIgnoringCase(f.dir.path(), "absent.ini"), std::nullopt);
  fs::create_directories(f.dir.path() / "Sub" / "Deeper");
  WriteSized(f.dir.path() / "Sub" / "Deeper" / "A.bin", 1);
  // Each part of a relative path is matched without regard to case, folders included.
  EXPECT_EQ(cvn::FindEntryIgnoringCase(f.dir.path(), "sub/deeper/a.BIN"),
            f.dir.path() / "Sub" / "Deeper" / "A.bin");
  // These are the UTF-8 forms of small and capital e with acute. Their last bytes, 0xA9 and 0x89,
  // differ by 0x20, the same gap as between ASCII letter cases, so folding without a range check
  // would call them equal.
  EXPECT_FALSE(qlx::EqualsIgnoringAsciiCase("\xC3\xA9", "\xC3\x89"));  // ASCII only
}

TEST(GameProfiles, GoldExecutableAgainstTheBaseProfileAloneIsDifferentVersion) {
  TempDir dir{"cvn_profiles"};
  WriteFile(dir.path() / "default.xex", XexBytes(kTitle1, kGoldMedia, kImage1, 0));
  fs::resize_file(dir.path() / "default.xex", 3981312);
  // CheckGameFolder holds the folder against the profile of the given game alone, so a gold copy
  // is a known title with a foreign identity. The same folder against the whole table below finds
  // the gold row.
  const auto alone = cvn::CheckGameFolder(cvn::kGameDefinitions[0], dir.path());
  EXPECT_EQ(alone.status, GameFilesStatus::DifferentVersion);
  EXPECT_EQ(alone.profile, nullptr);
  const auto all = cvn::InspectGameFolder(dir.path(), cvn::kGameProfiles);
  ASSERT_NE(all.profile, nullptr);
  EXPECT_EQ(all.profile->profile_id, "cvn-gold-x360");
}

TEST(GameProfiles, UnreadableExecutableIsReadError) {
  BaseFixture f;
  f.WriteComplete();
  // The file can still be found and measured without read permission, which is why its size is
  // known although the status is ReadError.
  fs::permissions(f.dir.path() / "default.xex", fs::perms::none);
  cvn::GameFilesCheck check;
  // A privileged user can read the file whatever its mode, so the call runs through this helper.
  // The assertion stops the test before an unfilled check would be judged.
  ASSERT_TRUE(cvn::fixtures::RunWithPermissionsEnforced([&] { check = f.Inspect(); }));
  EXPECT_EQ(check.status, GameFilesStatus::ReadError);
  EXPECT_EQ(check.default_xex_size, kTestXexSize);
}

#ifdef CVN_TEST_SEAMS
// A default.xex of three read buffers' worth, whose hash fails or ends early in its second
// piece: the header read is the first read, the hash's pieces the next ones.
TEST(GameProfiles, AReadThatFailsOrEndsEarlyInTheMiddleOfTheHashIsAReadError) {
  // Read 1 is the header, reads 2 to 4 are full pieces of the hash and read 5 brings the last 100
  // bytes. The numbers in the cases below follow from this and change with the size.
  constexpr std::size_t kSize = 3 * qlx::kThreadReadBufferSize + 100;
  struct Case {
    const char* what;
    unsigned nth_read;
    qlx::testing::ReadFault fault;
    GameFilesStatus status;
  };
  // Number 0 arms no fault, so the fault kind in that row has no effect. An early end must count
  // as an error like a failed read, or the digest of a partial file would pass for the digest of a
  // changed one.
  const Case cases[] = {
      {"no fault", 0, qlx::testing::ReadFault::kError, GameFilesStatus::Valid},
      {"the second piece fails", 3, qlx::testing::ReadFault::kError, GameFilesStatus::ReadError},
      {"the file ends at the second piece", 3, qlx::testing::ReadFault::kEnd, GameFilesStatus::ReadError},
      {"the file ends at its last piece", 5, qlx::testing::ReadFault::kEnd, GameFilesStatus::ReadError},
      {"the header read fails", 1, qlx::testing::ReadFault::kError, GameFilesStatus::ReadError},
  };
  TempDir dir{"cvn_profiles"};
  const std::string xex = XexBytes(kTitle1, kBaseMedia, kImage1, kSize);
  const std::string digest = Sha256Hex(xex);  // the profile holds a view of it
  const GameProfile profile{"cvn-x360", "Corvane", kTitle1, kBaseMedia, kImage1, kSize, digest, kTestBaseFiles, 1000};
  WriteFile(dir.path() / "default.xex", xex);
  WriteSized(dir.path() / "build.ini", 198);
  WriteSized(dir.path() / "engine.ini", 502);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qlx::testing::FailNthRead(c.nth_read, c.fault);
    const auto check = cvn::InspectGameFolder(dir.path(), std::span<const GameProfile>(&profile, 1));
    // Disarmed before the expectations, so a fault that was not reached cannot hit a later read.
    qlx::testing::FailNthRead(0);
    EXPECT_EQ(check.status, c.status);
    if (c.status == GameFilesStatus::ReadError) {
      EXPECT_EQ(check.sha256, "") << "no digest of part of the file";
    }
  }
  // Hashing alone has no header read before it, so number 2 is the second piece here.
  qlx::testing::FailNthRead(2);
  EXPECT_EQ(cvn::HashFileSha256(dir.path() / "default.xex"), "");
  qlx::testing::FailNthRead(0);
  // The same file hashes fully once the fault is cleared, so the empty result above came from the
  // fault and not from the file.
  EXPECT_EQ(cvn::HashFileSha256(dir.path() / "default.xex"), digest);
}
#endif

}  // namespace
