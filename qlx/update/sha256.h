// SHA-256 (FIPS 180-4) of update packages and checksum files, written as 64 lower-case
// hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qlx::update {

// Incremental digest; the library's implementation (with the processor's SHA instructions).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything fed; the object is then spent.
  std::array<std::uint8_t, 32> Final();

 private:
  void* context_;  // EVP_MD_CTX
};

std::string HexDigest(const std::array<std::uint8_t, 32>& digest);
std::string Sha256Hex(std::string_view bytes);
// The file read in 1 MiB chunks; empty with `error` = "Cannot read <path>." when it cannot be.
std::string Sha256OfFile(const std::filesystem::path& path, std::string& error);
// The open file from its position to its end; none when a read fails or the file's size changes
// meanwhile. The descriptor stays the caller's to close.
std::optional<std::string> Sha256OfDescriptor(int fd);

}  // namespace qlx::update
