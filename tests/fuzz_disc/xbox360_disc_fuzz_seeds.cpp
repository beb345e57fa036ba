// Writes the fuzzer's seed inputs: small sound images, cut to start at their descriptor.
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/disc_image.h"

using namespace cvn::fixtures;

// Builds each tree as a full image in a temporary file, reads it back and saves the part from the
// descriptor on as a numbered seed.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const std::vector<std::vector<DiscNode>> trees = {
      {DiscDefaultXex(0x4D5307E6, 0x12345678)},
      {DiscDefaultXex(1, 2), DiscFile("a.txt", "alpha"), DiscDir("empty"),
       DiscDir("media", {DiscFile("b.bin", "beta"), DiscDir("deep", {DiscFile("c", "gamma")})})},
  };
  int n = 0;
  for (const auto& tree : trees) {
    DiscImageDesc desc;
    desc.root = tree;
    const auto image = out / "image.tmp";
    WriteDiscImage(image, desc);
    std::ifstream in(image, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    // The fuzzer puts its input back at this same offset, 0x10000, so the two must agree. substr
    // throws if an image is shorter than that.
    std::ofstream(out / ("seed" + std::to_string(n++)), std::ios::binary) << bytes.substr(0x10000);
    std::filesystem::remove(image);
  }
  return 0;
}
