/*
 * Builds small storage files from record plans and checks how they are scanned and repaired. The
 * scan tests work on bytes in memory, while the repair tests write files below a private root, run
 * RepairShaderCache on that root and compare what is on disk with a storage built from the
 * surviving records alone. Tests that need a file-size limit or another user fork a child, which
 * reports through its exit code. The parent then checks the files, so the changed process state
 * ends with the child.
 */
#include "diagnostics/shader_cache.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/shader_cache.h"
#include "rex/logging.h"
#include "rex/testing/capture_sink.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::BuildPipelineStorage;
using fixtures::BuildShaderStorage;
using fixtures::PipelineRecordPlan;
using fixtures::ReadFileBytes;
using fixtures::ShaderRecordPlan;
using fixtures::WriteFileBytes;

// Gives a test its own cache root. SetUp creates root_ alone, so the shaders folders are absent
// until a test writes into them, and MissingFoldersAreNoError depends on that.
class ShaderCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes that run side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("cvn_shader_cache_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed earlier run with the same process id may have left files here, and they would add
    // results to the repair.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The error_code overload does not throw on a file-system error, so a failed cleanup does not
    // fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path Shareable(const std::string& name) const { return root_ / "shaders" / "shareable" / name; }
  fs::path Local(const std::string& name) const { return root_ / "shaders" / "local" / name; }

  fs::path root_;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The size must not exceed bytes.size(): nothing checks it, and a larger value would form an
// iterator past the end.
Bytes Head(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)); }

// ---- Record scans (the cases of the storage layouts) ---------------------------------------

struct ScanCase {
  const char* name;
  Bytes bytes;
  StorageKind kind;
  uint64_t dropped;
  size_t kept;
};

TEST(ShaderCacheScan, TableOfLayouts) {
  // The second member of a pipeline plan marks it damaged. A shader plan takes its words, the flag
  // bit, the damage mark and, if given, a false word count to claim.
  const PipelineRecordPlan good{1}, bad{2, true};
  const ShaderRecordPlan s1{{1, 2, 3}}, s2{{4}}, s_bad{{5, 6}, false, true};
  const Bytes shader_two = BuildShaderStorage({s1, s2});
  // The two kinds treat a tail differently. A pipeline header of 12 bytes plus 38 stray ones makes
  // 50 bytes and one drop, and a damaged record plus a 10-byte tail makes two. Five stray bytes
  // after shader records are not counted, but a shader record whose data is cut off is. The count
  // 0x7FFFFFFF guards the length arithmetic: times four bytes it is 0x1FFFFFFFC, which no longer
  // fits 32 bits and would look small if it wrapped.
  std::vector<ScanCase> cases = {
      {"pipeline all good", BuildPipelineStorage({good, good, good}), StorageKind::kPipeline, 0, 3},
      {"pipeline header only", BuildPipelineStorage({}), StorageKind::kPipeline, 0, 0},
      {"pipeline of 50 bytes", BuildPipelineStorage({}, Bytes(38, 0xEE)), StorageKind::kPipeline, 1, 0},
      {"pipeline bad record and stray tail", BuildPipelineStorage({good, good, bad, good, good}, Bytes(10, 1)),
       StorageKind::kPipeline, 2, 4},
      {"pipeline under 12 bytes", Head(BuildPipelineStorage({}), 11), StorageKind::kNone, 0, 0},
      {"shader all good", shader_two, StorageKind::kShader, 0, 2},
      {"shader all good with 5 stray bytes", BuildShaderStorage({s1, s2}, 7, Bytes(5, 9)), StorageKind::kShader, 0, 2},
      {"shader damaged record", BuildShaderStorage({s1, s_bad, s2}), StorageKind::kShader, 1, 2},
      {"shader second record claims too much",
       BuildShaderStorage({s1, ShaderRecordPlan{{7, 8}, false, false, 1000}}), StorageKind::kShader, 1, 1},
      {"shader count near 2^31 words", BuildShaderStorage({s1, ShaderRecordPlan{{7}, false, false, 0x7FFFFFFF}}),
       StorageKind::kShader, 1, 1},
      {"shader zero-word record", BuildShaderStorage({ShaderRecordPlan{{}}, s2}), StorageKind::kShader, 0, 2},
      {"shader flag bit ignored for length", BuildShaderStorage({ShaderRecordPlan{{1, 2}, true}, s2}),
       StorageKind::kShader, 0, 2},
      {"shader of 19 bytes", Head(shader_two, 19), StorageKind::kNone, 0, 0},
      {"shader of 20 bytes cut inside data", Head(shader_two, 20), StorageKind::kShader, 1, 0},
      {"7 bytes", Head(shader_two, 7), StorageKind::kNone, 0, 0},
      {"other magic", Concat({Bytes{'X', 'E', 'S', 'Z'}, Bytes(40, 0)}), StorageKind::kNone, 0, 0},
  };
  for (const ScanCase& c : cases) {
    // Names the layout in a failure message; the EXPECT checks let the remaining layouts run after
    // one fails.
    SCOPED_TRACE(c.name);
    const StorageScan scan = ScanStorage(c.bytes);
    EXPECT_EQ(scan.kind, c.kind);
    EXPECT_EQ(scan.dropped, c.dropped);
    EXPECT_EQ(scan.kept.size(), c.kept);
  }
}

TEST(ShaderCacheScan, FileNamesByExactExtension) {
  EXPECT_TRUE(IsStorageFileName("a.xsh"));
  EXPECT_TRUE(IsStorageFileName("pipelines.xpso"));
  EXPECT_FALSE(IsStorageFileName("a.XSH"));
  EXPECT_FALSE(IsStorageFileName("a.xpsO"));
  EXPECT_FALSE(IsStorageFileName("a.bin"));
  EXPECT_FALSE(IsStorageFileName("xsh"));
  // The temporary name must not pass as a storage name, or a leftover from an interrupted repair
  // would itself be repaired on the next run.
  EXPECT_FALSE(IsStorageFileName(RepairTempPath("a.xsh").filename()));
  EXPECT_FALSE(IsStorageFileName(RepairTempPath("a.xpso").filename()));
}

// ---- Repair of files on disk ---------------------------------------------------------------

TEST_F(ShaderCacheTest, DamagedRecordsDroppedGoodOnesKeptByteForByte) {
  // Different numbers tell the records apart, so the byte comparison below also notices survivors
  // that were swapped or duplicated.
  const PipelineRecordPlan good1{10}, good2{20}, bad{30, true}, good3{40}, good4{50};
  WriteFileBytes(Shareable("p.xpso"), BuildPipelineStorage({good1, good2, bad, good3, good4}, Bytes(10, 0xAB)));
  const ShaderRecordPlan flagged{{0xDEADBEEF, 2}, true};
  const ShaderRecordPlan empty{{}};
  const ShaderRecordPlan damaged{{9, 9, 9}, false, true};
  // The unusual header word shows that a rewrite copies the word from the file instead of putting
  // in a default.
  WriteFileBytes(Local("s.xsh"), BuildShaderStorage({flagged, damaged, empty}, 0xCAFE0001));

  const auto results = RepairShaderCache(root_);

  // Stops here on a wrong size, since the lines below index into the vector.
  ASSERT_EQ(results.size(), 2u);
  // Results come with the shareable folder before the local one, and carry the file name without
  // its folder.
  EXPECT_EQ(results[0].file, "p.xpso");
  // The damaged record is one drop and the 10-byte tail the other.
  EXPECT_EQ(results[0].dropped, 2u);
  EXPECT_EQ(results[0].kept, 4u);
  EXPECT_EQ(results[1].file, "s.xsh");
  EXPECT_EQ(results[1].dropped, 1u);
  EXPECT_EQ(results[1].kept, 2u);
  EXPECT_EQ(ReadFileBytes(Shareable("p.xpso")), BuildPipelineStorage({good1, good2, good3, good4}));
  // The flag bit stays in the rewritten count word, the header word is kept.
  EXPECT_EQ(ReadFileBytes(Local("s.xsh")), BuildShaderStorage({flagged, empty}, 0xCAFE0001));
  EXPECT_FALSE(fs::exists(RepairTempPath(Shareable("p.xpso"))));
  EXPECT_FALSE(fs::exists(RepairTempPath(Local("s.xsh"))));
}

TEST_F(ShaderCacheTest, SoundAndForeignFilesUntouched) {
  const Bytes sound_pipeline = BuildPipelineStorage({{1}, {2}});
  // Stray bytes behind shader records are no damage, so this file must keep its five extra bytes.
  const Bytes sound_shader = BuildShaderStorage({ShaderRecordPlan{{1}}}, 3, Bytes(5, 0x77));
  // The foreign files get damaged contents on purpose: if the name filter let one through, it
  // would be rewritten and the comparison would fail.
  const Bytes damaged_shader = BuildShaderStorage({ShaderRecordPlan{{1}, false, true}});
  WriteFileBytes(Shareable("ok.xpso"), sound_pipeline);
  WriteFileBytes(Shareable("ok.xsh"), sound_shader);
  WriteFileBytes(Shareable("upper.XSH"), damaged_shader);
  WriteFileBytes(Shareable("other.bin"), damaged_shader);
  // At 19 bytes the file is too short to be recognized as a shader storage, so it is left alone
  // despite its proper extension.
  WriteFileBytes(Shareable("short.xsh"), Head(damaged_shader, 19));
  WriteFileBytes(Shareable("leftover.xsh.repair.tmp"), damaged_shader);
  // A needless rewrite could produce the same bytes; the modification time is there to reveal it.
  const auto before = fs::last_write_time(Shareable("ok.xsh"));

  EXPECT_TRUE(RepairShaderCache(root_).empty());

  EXPECT_EQ(ReadFileBytes(Shareable("ok.xpso")), sound_pipeline);
  EXPECT_EQ(ReadFileBytes(Shareable("ok.xsh")), sound_shader);
  EXPECT_EQ(fs::last_write_time(Shareable("ok.xsh")), before);
  EXPECT_EQ(ReadFileBytes(Shareable("upper.XSH")), damaged_shader);
  EXPECT_EQ(ReadFileBytes(Shareable("other.bin")), damaged_shader);
  EXPECT_EQ(ReadFileBytes(Shareable("short.xsh")), Head(damaged_shader, 19));
  EXPECT_EQ(ReadFileBytes(Shareable("leftover.xsh.repair.tmp")), damaged_shader);
}

TEST_F(ShaderCacheTest, EveryRecordDroppedLeavesHeaderAndKeepsFile) {
  WriteFileBytes(Local("cut.xpso"), BuildPipelineStorage({}, Bytes(38, 0xEE)));  // 50 bytes
  const auto results = RepairShaderCache(root_);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].dropped, 1u);
  EXPECT_EQ(results[0].kept, 0u);
  // With no record left the file shrinks to its bare header and is not deleted.
  EXPECT_EQ(ReadFileBytes(Local("cut.xpso")), BuildPipelineStorage({}));
}

TEST_F(ShaderCacheTest, MissingFoldersAreNoError) {
  // Covers a root without a shaders folder; the next line covers a root that does not exist at
  // all.
  EXPECT_TRUE(RepairShaderCache(root_).empty());
  EXPECT_TRUE(RepairShaderCache(root_ / "absent").empty());
  fs::create_directories(root_ / "shaders");
  WriteFileBytes(root_ / "shaders" / "local", Bytes{1, 2, 3});  // a file where a folder belongs
  EXPECT_TRUE(RepairShaderCache(root_).empty());
}

TEST_F(ShaderCacheTest, RewriteKeepsFileMode) {
  WriteFileBytes(Shareable("m.xsh"), BuildShaderStorage({ShaderRecordPlan{{1}, false, true}}));
  // Mode 0640 differs from what a new file gets under the common umask 022, which is 0644, so a
  // mode that was not carried over shows up.
  fs::permissions(Shareable("m.xsh"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Proves that a rewrite took place; without one the mode would be unchanged anyway.
  ASSERT_EQ(RepairShaderCache(root_).size(), 1u);
  EXPECT_EQ(fs::status(Shareable("m.xsh")).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ShaderCacheTest, FailedRewriteLeavesFileAndReportsNothing) {
  const Bytes damaged = BuildShaderStorage({ShaderRecordPlan{{1}}, ShaderRecordPlan{{2}, false, true}});
  WriteFileBytes(Shareable("f.xsh"), damaged);
  // A folder occupies the temporary path, so opening it for writing fails even for root, whom a
  // permission bit would not stop.
  fs::create_directories(RepairTempPath(Shareable("f.xsh")));  // the temporary file cannot be made
  EXPECT_TRUE(RepairShaderCache(root_).empty());
  EXPECT_EQ(ReadFileBytes(Shareable("f.xsh")), damaged);
}

// A write cut short (here by a file-size limit) leaves the original whole and no temporary file.
TEST_F(ShaderCacheTest, WriteCutShortRemovesTemporaryFile) {
  // Three good records survive, so the rewritten file would still exceed the limit set below.
  const Bytes damaged = BuildPipelineStorage({{1}, {2, true}, {3}, {4}});
  WriteFileBytes(Shareable("w.xpso"), damaged);
  // The limit applies to the whole process and the hard limit is lowered too, so it is set in a
  // child that can be thrown away.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    spdlog::logger* core = rex::GetLoggerRaw("core");
    // Exit codes tell the failures apart: 4 for no logger, 3 for a failed setup step, 1 for a
    // wrong repair result. Using _exit skips the exit handlers and stream buffers copied from the
    // parent.
    if (core == nullptr) ::_exit(4);
    // Logging through a copied sink could wait for a lock whose owning thread does not exist in
    // the child.
    core->sinks().clear();
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of killing the
    // child, and the repair gets to clean up.
    const rlimit limit{100, 100};  // the header and one record fit, not three
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    ::_exit(RepairShaderCache(root_).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells a child killed by a signal from one that returned a code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(Shareable("w.xpso")), damaged);
  EXPECT_FALSE(fs::exists(RepairTempPath(Shareable("w.xpso"))));
}

TEST_F(ShaderCacheTest, LinksAreNotFollowed) {
  // Lies under root_ so that TearDown removes it, but beside the shaders folder, so it can be
  // reached only through the links.
  const fs::path outside = root_ / "outside";
  const Bytes damaged = BuildShaderStorage({ShaderRecordPlan{{1}, false, true}});
  WriteFileBytes(outside / "x.xsh", damaged);
  fs::create_directories(root_ / "shaders");
  // One link stands in for a whole folder, the other for a file inside a real folder, as each is
  // met at a different step of the search.
  fs::create_directory_symlink(outside, root_ / "shaders" / "shareable");
  fs::create_directories(root_ / "shaders" / "local");
  fs::create_symlink(outside / "x.xsh", Local("y.xsh"));

  EXPECT_TRUE(RepairShaderCache(root_).empty());
  EXPECT_EQ(ReadFileBytes(outside / "x.xsh"), damaged);
  // Renaming a repaired file over the link would leave the target intact but turn the link into a
  // regular file.
  EXPECT_TRUE(fs::is_symlink(Local("y.xsh")));
}

// A folder that cannot be listed is skipped; the other one is still repaired. Needs a user that
// permissions apply to, so the check runs in a child that drops to "nobody" when started as root.
TEST_F(ShaderCacheTest, UnlistableFolderIsSkipped) {
  WriteFileBytes(Shareable("a.xsh"), BuildShaderStorage({ShaderRecordPlan{{1}, false, true}}));
  WriteFileBytes(Local("b.xsh"), BuildShaderStorage({ShaderRecordPlan{{1}, false, true}}));
  // The child may run as another user, who has to pass through these folders, read b.xsh and
  // create the temporary file beside it.
  fs::permissions(root_, fs::perms::all);
  fs::permissions(root_ / "shaders", fs::perms::all);
  fs::permissions(root_ / "shaders" / "local", fs::perms::all);
  fs::permissions(Local("b.xsh"), fs::perms::all);
  // Comes last, because a.xsh could not be written once its folder is closed.
  fs::permissions(root_ / "shaders" / "shareable", fs::perms::none);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Fresh sinks: one inherited from the parent may have been locked by another thread.
    auto capture = std::make_shared<rex::testing::CaptureSink>();
    spdlog::logger* core = rex::GetLoggerRaw("core");
    if (core == nullptr) ::_exit(4);
    core->sinks().clear();
    core->sinks().push_back(capture);
    // Root ignores permission bits, so the folder would still be listable. The user is changed
    // after the logger is set up and before the repair runs.
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    const auto results = RepairShaderCache(root_);
    const bool warned = capture->contains("Shader cache: skipped folder");
    ::_exit(results.size() == 1 && results[0].file == "b.xsh" && warned ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Access is given back before the assertions on the exit status, which may leave the test early;
  // TearDown could not empty the folder otherwise.
  fs::permissions(root_ / "shaders" / "shareable", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace cvn
