// Writes the update fuzzers' seeds: small packages from the fixture ZIP writer (files, a folder,
// an executable entry, a link entry, a traversal) and one job file, journal and manifest each,
// prefixed with the byte that picks their reader.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::BytesOf;
using cvn::fixtures::ZipDesc;
using cvn::fixtures::ZipEntryDesc;

// The package seeds are ZIP archives, the others text behind one leading byte that selects the
// reader: 0 for the job, 1 for the journal, 2 for the manifest. Folders are not created on
// writing, so main makes both first. A failed write does not stop the rest; it only turns the exit
// code to 1.
bool Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteText(const fs::path& path, char reader, const std::string& text) {
  // The byte is the number itself, not a digit character. Building it by count keeps a zero byte,
  // which a C string would end at.
  return Write(path, BytesOf(std::string(1, reader) + text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: update_fuzz_seeds <folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  fs::create_directories(root / "package");
  fs::create_directories(root / "files");
  ZipEntryDesc program{"corvane_bundle", BytesOf("#!/bin/sh\n")};
  // In order: an ordinary package with a folder entry, a path climbing out of the target, two
  // names that meet once case and backslashes are folded, and names the updater keeps for itself
  // or the user.
  const std::vector<ZipDesc> packages = {
      {{program, {"assets/", {}, 0}, {"assets/launcher/header-art-cvn1.png", BytesOf("png"), 0},
        {"licenses/THIRD-PARTY-LICENSES.txt", BytesOf("text")}}},
      {{{"../outside.txt", BytesOf("escape")}}},
      {{{"a/b\\c.txt", BytesOf("backslashes")}, {"A/B/c.txt", BytesOf("same path")}}},
      {{{"user_data/settings.toml", BytesOf("protected")}, {".qlx-update-journal", BytesOf("state=committing\n")}}},
  };
  bool ok = true;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    // The write stands before && so that an earlier failure cannot skip it.
    ok = Write(root / "package" / ("seed" + std::to_string(i) + ".zip"), cvn::fixtures::BuildZip(packages[i]).bytes) && ok;
  }
  // Has the length and alphabet of a SHA-256 in hex, so the journal lines are well formed without
  // hashing a file.
  const std::string sha(64, 'a');
  // The last two lines cover an argument that contains '=' itself and an empty one.
  ok = WriteText(root / "files" / "job", 0,
                 "format=1\nparent_pid=42\ninstall_dir=/opt/c\nstaging_dir=/tmp/w/staging\nbackup_dir=/tmp/w/backup\n"
                 "manifest=/tmp/w/manifest.txt\nrestart=/opt/c/corvane_bundle\nlog=/tmp/w/updater.log\n"
                 "arg=--cvn_launcher=true\narg=\n") && ok;
  ok = WriteText(root / "files" / "journal", 1,
                 "state=preparing\nbackup=/tmp/w/backup\nfolder=plugins\nfolder=plugins/x\nfile=1 " + sha +
                     " corvane_bundle\nfile=0 " + sha + " plugins/x/a.so\n") && ok;
  ok = WriteText(root / "files" / "manifest", 2, "assets/launcher/header-art-cvn1.png\ncorvane.toml\ncorvane_bundle\n") && ok;
  return ok ? 0 : 1;
}
