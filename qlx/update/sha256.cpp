/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and writes them as hexadecimal text. A
 * digest object takes any number of Update calls and then one Final, so each helper builds its
 * own. File input arrives in chunks through ReadWholeFile, and a failed read ends without a
 * digest.
 */
#include "qlx/update/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "qlx/file_read.h"

namespace qlx::update {

namespace {

EVP_MD_CTX* Context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(Context(context_), EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here; freeing
    // null is harmless, which covers a failed allocation.
    EVP_MD_CTX_free(Context(context_));
    throw std::runtime_error("SHA-256 is not available.");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(Context(context_)); }

void Sha256::Update(const void* data, std::size_t size) {
  if (size != 0) EVP_DigestUpdate(Context(context_), data, size);
}

std::array<std::uint8_t, 32> Sha256::Final() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(Context(context_), digest.data(), &length);
  return digest;
}

std::string HexDigest(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t byte : digest) {
    // High half first: 0xA7 gives 'a' (10), then '7'.
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  return text;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return HexDigest(sha.Final());
}

std::string Sha256OfFile(const std::filesystem::path& path, std::string& error) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::optional<std::string> digest;
  // A failed open leaves `digest` empty, so it is reported like a failed read.
  if (file.get() >= 0) digest = Sha256OfDescriptor(file.get());
  if (!digest) {
    error = "Cannot read " + path.string() + ".";
    return {};
  }
  return std::move(*digest);
}

std::optional<std::string> Sha256OfDescriptor(int fd) {
  Sha256 sha;
  // A read error, or a file whose size changed while it was read: no digest of any version of it.
  if (ReadWholeFile(fd, [&sha](const unsigned char* bytes, std::size_t size) { sha.Update(bytes, size); }) !=
      WholeFileRead::kRead) {
    return std::nullopt;
  }
  return HexDigest(sha.Final());
}

}  // namespace qlx::update
