#include "qlx/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "qlx/utf8.h"

namespace qlx {
namespace {

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  ::close(fd);
  return ok;
}

}  // namespace

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  bool ok = true;
  for (std::size_t pos = 0; pos < utf8.size();) AppendUtf16(out, DecodeUtf8(utf8, pos, ok));
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kUtf8Replacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string WideToUtf8(const char16_t* wide) {
  if (wide == nullptr) return {};
  return WideToUtf8(std::u16string_view(wide));
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  if (!IsValidUtf8(utf8)) {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            "The path is not valid UTF-8");
  }
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::FILE* OpenFileUtf8(std::string_view utf8_path, const char* mode) {
  if (mode == nullptr) return nullptr;
  // "e": close on exec, so that a started program does not inherit our files.
  const std::string mode_cloexec = std::string(mode) + "e";
  return std::fopen(std::string(utf8_path).c_str(), mode_cloexec.c_str());
}

std::int64_t FileSize(std::string_view utf8_path) {
  const std::filesystem::path path = PathFromUtf8(utf8_path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool RemoveFile(std::string_view utf8_path) {
  const std::filesystem::path path = PathFromUtf8(utf8_path);
  std::error_code ec;
  return std::filesystem::remove(path, ec) && !ec;
}

bool ReplaceFile(std::string_view utf8_from, std::string_view utf8_to) {
  const std::string from(utf8_from), to(utf8_to);
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) && !SyncPath(from, O_RDONLY)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  SyncPath(ParentFolder(to), O_RDONLY | O_DIRECTORY);
  return true;
}

std::string NormalizePathFrom(std::string_view utf8_path, std::string_view current_folder) {
  // Paths reach us in the Windows form too, so a backslash separates like a slash.
  std::string text(utf8_path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::filesystem::path path = PathFromUtf8(text);
  if (path.is_relative()) path = PathFromUtf8(current_folder) / path;
  std::string out = path.lexically_normal().string();
  // lexically_normal keeps a trailing separator after "dir/.."; the full-path rule does not.
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string NormalizePath(std::string_view utf8_path) {
  PathFromUtf8(utf8_path);  // strict before anything else
  if (utf8_path.empty()) return {};
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string(utf8_path);
    buffer.resize(buffer.size() * 2);
  }
  return NormalizePathFrom(utf8_path, buffer.data());
}

}  // namespace qlx
