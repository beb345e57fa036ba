#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "qlx/utf8.h"

namespace qlx {

// ---- Text conversions -------------------------------------------------------------------
// The toolkit keeps text as UTF-8; UTF-16 exists for the places the Windows build hands text
// to the system.

// Lenient: every ill-formed UTF-8 sequence (each maximal invalid subpart) becomes U+FFFD.
std::u16string Utf8ToWide(std::string_view utf8);
// Reads up to the first NUL; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const char16_t* wide);
std::string WideToUtf8(std::u16string_view wide);

// Strict: the path for `utf8`, or a std::system_error (illegal byte sequence) when the text is
// not valid UTF-8.
std::filesystem::path PathFromUtf8(std::string_view utf8);

// ---- Files on UTF-8 paths ---------------------------------------------------------------
// The handle is not inherited by started programs. Null on failure.
std::FILE* OpenFileUtf8(std::string_view utf8_path, const char* mode);
// Size in bytes with links followed, -1 when it cannot be read. Throws on invalid UTF-8.
std::int64_t FileSize(std::string_view utf8_path);
// True when a file or an empty folder was removed. Throws on invalid UTF-8.
bool RemoveFile(std::string_view utf8_path);
// Moves `from` over `to`, replacing it, with the data and the rename on disk before it
// returns (fsync of the file, rename, fsync of the folder).
bool ReplaceFile(std::string_view utf8_from, std::string_view utf8_to);
// Absolute and lexically normal, with forward slashes; nothing on disk is consulted. The
// input comes back unchanged when the current folder cannot be read. Throws on invalid UTF-8.
std::string NormalizePath(std::string_view utf8_path);
// The lexical part of NormalizePath, relative to a given current folder.
std::string NormalizePathFrom(std::string_view utf8_path, std::string_view current_folder);

}  // namespace qlx
