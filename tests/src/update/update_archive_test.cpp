// Unpacking update archives made by Python's zipfile (and a few damaged by hand).
#include "update/update_archive.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/file_size_limit.h"
#include "fixtures/python_zip.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tool_zips.h"
#include "fixtures/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::PyZipEntry;

constexpr std::uint32_t kFolder = (040755u << 16) | 0x10;
constexpr std::uint32_t kLink = 0120777u << 16;
constexpr std::uint32_t kProgram = 0100755u << 16;

class UpdateArchiveTest : public ::testing::Test {
 protected:
  fs::path Archive() const { return dir_.path() / "update.zip"; }
  fs::path Staging() const { return dir_.path() / "staging"; }
  std::string Extract(const std::vector<PyZipEntry>& entries, qlx::update::ArchiveLimits limits = {}) {
    EXPECT_TRUE(cvn::fixtures::MakePythonZip(Archive(), entries));
    return ExtractFile(limits);
  }
  std::string ExtractFile(qlx::update::ArchiveLimits limits = {}) {
    std::string error;
    const bool ok = qlx::update::ExtractUpdateArchive(Archive(), Staging(), limits, programs_, error);
    EXPECT_EQ(ok, error.empty());
    return error;
  }
  mode_t StagedMode(const std::string& path) const {
    struct stat info {};
    return ::stat((Staging() / path).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  cvn::fixtures::TempDir dir_{"cvn_archive"};
  // The programs of the packages these tests unpack.
  std::vector<std::string> programs_ = {"bin/corvane_bundle", "bin/run"};
};

TEST_F(UpdateArchiveTest, UnpacksFilesWithTheirFoldersAndExecutableBits) {
  const std::string big(300000, 'z');
  EXPECT_EQ(Extract({{"bin/", "", 0, kFolder},
                     {"bin/corvane_bundle", "#!/bin/sh\n", 8, kProgram},
                     {"assets\\launcher\\art.png", big, 8},
                     {"stored.txt", "stored", 0},
                     {"empty.txt", "", 8}}),
            "");
  EXPECT_EQ(cvn::fixtures::ReadFile(Staging() / "bin" / "corvane_bundle"), "#!/bin/sh\n");
  EXPECT_EQ(cvn::fixtures::ReadFile(Staging() / "assets" / "launcher" / "art.png"), big);
  EXPECT_EQ(cvn::fixtures::ReadFile(Staging() / "stored.txt"), "stored");
  EXPECT_TRUE(fs::is_regular_file(Staging() / "empty.txt"));
  EXPECT_EQ(fs::file_size(Staging() / "empty.txt"), 0u);
  EXPECT_EQ(StagedMode("bin/corvane_bundle"), 0755u);
  EXPECT_EQ(StagedMode("stored.txt"), 0644u);
}

// The modes an archive stores say nothing: the installation's programs are staged executable
// when the tool stored no Unix modes or 0644 (or made the archive on MS-DOS terms), and no
// other file is executable, whatever it was stored with.
TEST_F(UpdateArchiveTest, ProgramsAreExecutableAndOtherFilesAreNotWhateverTheArchiveStores) {
  programs_ = {"corvane_bundle", "corvane_cvn1", "corvane_cvn1_gold", "corvane_cvn2", "qlx-updater"};
  const std::uint32_t kSetuid = 0104755u << 16;
  EXPECT_EQ(Extract({{"corvane_bundle", "#!/bin/sh\n", 8, 0}, // no modes at all
                     {"corvane_cvn1", "elf", 8, 0100644u << 16},
                     {"corvane_cvn1_gold", "elf", 8, 0x20, 0},  // MS-DOS: an archive bit only
                     {"corvane_cvn2", "elf", 0, 0100600u << 16},
                     {"qlx-updater", "elf", 8, kSetuid},
                     {"rexgpu-xenos.so", "lib", 8, kProgram},
                     {"assets/run.sh", "#!/bin/sh\n", 8, kProgram},
                     {"notes.txt", "text", 8, 0100777u << 16}}),
            "");
  for (const std::string& program : programs_) EXPECT_EQ(StagedMode(program), 0755u) << program;
  for (const char* data : {"rexgpu-xenos.so", "assets/run.sh", "notes.txt"}) EXPECT_EQ(StagedMode(data), 0644u) << data;
}

// Names come out in UTF-8 whatever the tool wrote, programs stay executable, ZIP64 is read.
TEST_F(UpdateArchiveTest, ArchivesMadeByZipToolsUnpackWithTheirNamesAndModes) {
  for (const cvn::fixtures::ToolZipCase& c : cvn::fixtures::ToolZipCases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Staging());
    ASSERT_TRUE(cvn::fixtures::MakeToolZip(c, Archive()));
    EXPECT_EQ(ExtractFile(), "");
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Staging())) files += entry.is_regular_file();
    EXPECT_EQ(files, c.files.size());
    for (const cvn::fixtures::ToolZipFile& file : c.files) {
      const fs::path path = Staging() / fs::path(std::u8string(file.read_as.begin(), file.read_as.end()));
      EXPECT_EQ(cvn::fixtures::ReadFile(path), file.data) << file.read_as;
      EXPECT_EQ(StagedMode(file.read_as), file.executable ? 0755u : 0644u) << file.read_as;
    }
  }
}

// A tool that sets the folder attribute on files (as one on MS-DOS terms, or a Unix folder mode)
// used to have them skipped as folders, and the package then read as missing its programs.
TEST_F(UpdateArchiveTest, AnEntryWithDataIsAFileWhateverItsAttributes) {
  programs_ = {"corvane_cvn1"};
  EXPECT_EQ(Extract({{"corvane_cvn1", "elf", 8, 0x10, 0},
                     {"assets/art.png", "png", 0, kFolder},
                     {"plugins", "", 0, 0x10, 0},  // empty: the attribute says what it is
                     {"plugins/readme.txt", "in", 8}}),
            "");
  EXPECT_EQ(cvn::fixtures::ReadFile(Staging() / "corvane_cvn1"), "elf");
  EXPECT_EQ(StagedMode("corvane_cvn1"), 0755u);
  EXPECT_EQ(cvn::fixtures::ReadFile(Staging() / "assets" / "art.png"), "png");
  EXPECT_EQ(cvn::fixtures::ReadFile(Staging() / "plugins" / "readme.txt"), "in");
}

TEST_F(UpdateArchiveTest, EntriesThatAreRefused) {
  struct Case {
    std::vector<PyZipEntry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"../evil", "x"}}, "The update archive contains an unsafe path (path traversal)."},
      {{{"/etc/evil", "x"}}, "The update archive contains an unsafe path (absolute path)."},
      {{{"C:evil", "x"}}, "The update archive contains an unsafe path (drive-qualified path)."},
      {{{"user_data/settings.txt", "x"}}, "The update archive contains a protected path: user_data/settings.txt."},
      {{{"bin/", "", 0, kFolder}, {"BIN", "x"}}, "The update archive contains the same path twice: BIN."},
      {{{"a/", "", 0, kFolder}, {"A/", "", 0, kFolder}}, "The update archive contains the same path twice: A."},
      {{{"Readme.txt", "x"}, {"README.TXT", "y"}}, "The update archive contains the same path twice: README.TXT."},
      {{{"link", "/etc/passwd", 0, kLink}}, "The update archive contains a symbolic link: link."},
      // Named a folder, holding data: which of the two the tool meant is not known.
      {{{"bin/", "elf", 8, kFolder}}, "The update archive contains a folder entry that holds data: bin/."},
      {{{"packed.bin", "bzip2 data", 12}}, "The update archive uses an unsupported entry."},
      {{{"packed.bin", "lzma data", 14}}, "The update archive uses an unsupported entry."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove_all(Staging());
    EXPECT_EQ(Extract(c.entries), c.error);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
}

TEST_F(UpdateArchiveTest, TheLimitsAreInclusive) {
  std::vector<PyZipEntry> many;
  // Appended: joined with +, g++ 12 at -O3 warns of an overlapping copy that cannot happen.
  for (int i = 0; i < 4096; ++i) many.push_back({std::string("f").append(std::to_string(i)), "", 0});
  EXPECT_EQ(Extract(many), "");
  many.push_back({"one-more", "", 0});
  fs::remove_all(Staging());
  EXPECT_EQ(Extract(many), "The update archive holds too many files.");

  qlx::update::ArchiveLimits limits;
  limits.max_unpacked_bytes = 1000;
  fs::remove_all(Staging());
  EXPECT_EQ(Extract({{"a", std::string(600, 'a')}, {"b", std::string(400, 'b')}}, limits), "");
  fs::remove_all(Staging());
  EXPECT_EQ(Extract({{"a", std::string(600, 'a')}, {"b", std::string(401, 'b')}}, limits),
            "The update archive is too large when unpacked.");

  limits = {};
  limits.max_archive_bytes = fs::file_size(Archive());
  EXPECT_EQ(ExtractFile(limits), "");
  limits.max_archive_bytes -= 1;
  EXPECT_EQ(ExtractFile(limits), "The downloaded update is too large.");
}

TEST_F(UpdateArchiveTest, DamagedOrForeignArchives) {
  cvn::fixtures::WriteFile(Archive(), "not a zip archive at all");
  EXPECT_EQ(ExtractFile(), "The downloaded update is not a valid ZIP archive.");
  fs::remove(Archive());
  EXPECT_EQ(ExtractFile(), "Cannot read the downloaded update.");

  auto entry = [](const std::string& name, const std::string& data) {
    cvn::fixtures::ZipEntryDesc desc;
    desc.name = name;
    desc.data = cvn::fixtures::BytesOf(data);
    return desc;
  };
  cvn::fixtures::ZipDesc wrong_crc;
  wrong_crc.entries.push_back(entry("a.txt", "contents"));
  wrong_crc.entries.back().crc32 = 0x12345678;
  const auto built = cvn::fixtures::BuildZip(wrong_crc);
  cvn::fixtures::WriteFile(Archive(), std::string(built.bytes.begin(), built.bytes.end()));
  EXPECT_EQ(ExtractFile(), "The update archive is damaged.");

  cvn::fixtures::ZipDesc unnamed;
  unnamed.entries.push_back(entry("", "x"));
  const auto nameless = cvn::fixtures::BuildZip(unnamed);
  cvn::fixtures::WriteFile(Archive(), std::string(nameless.bytes.begin(), nameless.bytes.end()));
  EXPECT_EQ(ExtractFile(), "The update archive holds an entry without a name.");

  cvn::fixtures::ZipDesc encrypted;
  encrypted.entries.push_back(entry("a.txt", "x"));
  encrypted.entries.back().flags = 1;
  const auto locked = cvn::fixtures::BuildZip(encrypted);
  cvn::fixtures::WriteFile(Archive(), std::string(locked.bytes.begin(), locked.bytes.end()));
  EXPECT_EQ(ExtractFile(), "The update archive uses an unsupported entry.");
}

// A file that cannot be written whole (a file-size limit standing in for a full disk) names
// the file and the cause.
TEST_F(UpdateArchiveTest, AFileThatCannotBeWrittenNamesTheCause) {
  ASSERT_TRUE(cvn::fixtures::MakePythonZip(Archive(), {{"small.txt", "x"}, {"data/big.bin", std::string(200000, 'b')}}));
  std::string error;
  {
    cvn::fixtures::FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.applied());
    error = ExtractFile();
  }
  EXPECT_EQ(error, "Cannot write the update file data/big.bin (File too large).");
}

// The path-length limit holds for the whole entry name: exactly at it passes, one byte more is
// refused.
TEST_F(UpdateArchiveTest, AnEntryNameAtThePathLimitPassesAndOneByteMoreDoesNot) {
  const std::string folders = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" +
                              std::string(200, 'd') + "/";
  const std::string at_limit = folders + std::string(1024 - folders.size(), 'e');
  EXPECT_EQ(Extract({{at_limit, "x"}}), "");
  EXPECT_EQ(cvn::fixtures::ReadFile(Staging() / at_limit), "x");
  fs::remove_all(Staging());
  EXPECT_EQ(Extract({{at_limit + "e", "x"}}), "The update archive contains an unsafe path (path too long).");
}

// A staging folder given as a file, and an entry whose folder is already a file.
TEST_F(UpdateArchiveTest, TargetsThatCannotBeWritten) {
  cvn::fixtures::WriteFile(Staging(), "a file");
  EXPECT_EQ(Extract({{"a.txt", "x"}}), "Cannot create the update staging folder.");
  fs::remove(Staging());
  EXPECT_EQ(Extract({{"a", "file"}, {"a/b", "below a file"}}), "Cannot create the update staging folder.");
}

}  // namespace

namespace {

// The check offers no ZIP package that the unpacking would refuse as too large.
TEST(ArchiveLimits, MatchWhatTheCheckOffers) {
  const qlx::update::ArchiveLimits limits;
  EXPECT_EQ(limits.max_archive_bytes,
            static_cast<std::uint64_t>(qlx::update::MaxPackageBytes(qlx::update::PackageKind::Zip)));
  EXPECT_EQ(limits.max_unpacked_bytes, 0x40000000u);
  EXPECT_EQ(limits.max_entries, 4096u);
}

}  // namespace
