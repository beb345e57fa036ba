/*
 * Picks the package size limit for a kind of package and recovers the process's own arguments from
 * its NUL-separated command line.
 */
#include "qlx/update/update_config.h"

#include <fstream>
#include <iterator>

namespace qlx::update {

std::int64_t MaxPackageBytes(PackageKind kind) {
  return kind == PackageKind::Zip ? kMaxArchiveBytes : kMaxPackageBytes;
}

std::vector<std::string> SplitCommandLine(const std::string& bytes) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes.substr(start, end - start));
    // Each NUL ends an argument: "a\0\0b\0" gives "a", "" and "b", and the final NUL adds no empty
    // fourth.
    start = end + 1;
  }
  return args;
}

std::vector<std::string> CurrentArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return {};
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args = SplitCommandLine(bytes);
  if (!args.empty()) args.erase(args.begin());  // the program name
  return args;
}

}  // namespace qlx::update
