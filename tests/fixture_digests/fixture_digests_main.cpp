// Writes the header that pins the release fixtures' SHA-256 digests in test builds: one
// CVN_SHA256_<release> definition each, from the same generator the tests write folders with.
#include <cstdio>
#include <fstream>
#include <string>

#include "fixtures/release_files.h"
#include "fixtures/sha256.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <header to write>\n", argv[0]);
    return 2;
  }
  std::string text = "// Written by cvn_fixture_digests: the release fixtures' digests of this test build.\n#pragma once\n";
  for (const cvn::fixtures::ReleaseFixture& release : cvn::fixtures::ReleaseFixtures()) {
    text += "#define CVN_SHA256_" + std::string(release.digest_name) + " \"" +
            cvn::fixtures::Sha256Hex(cvn::fixtures::ReleaseXexBytes(release)) + "\"\n";
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
