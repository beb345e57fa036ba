#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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
// What a user-given path (or one in a user folder) may be opened as.
enum class UserFileAccess { kRead, kWrite };
// Opens it without ever waiting on it: the open does not block (a FIFO or a device would hang
// the thread), and anything but a regular file, or a block device when `allow_block_device`
// (a disc image on a drive), is refused. kWrite creates the file and empties it, but only once
// it is known to be a regular file. Returns a blocking, close-on-exec descriptor, or -1 with
// the reason in `why` when given ("is a folder", "is not a regular file", or the system's
// description of the error).
int OpenUserFile(std::string_view utf8_path, UserFileAccess access, std::string* why = nullptr,
                 bool allow_block_device = false);
// OpenUserFile as a stdio stream ("rb" for kRead, "wb" for kWrite). Null on failure.
std::FILE* OpenUserFileStream(std::string_view utf8_path, UserFileAccess access, std::string* why = nullptr);
// Whether a file can be written into `utf8_folder` now: writes one byte into `probe_name` there
// and flushes it. The probe is removed again whatever happened, so a failed test (a full disk)
// leaves nothing behind.
inline constexpr const char* kWriteProbeFileName = ".write_test";
bool CanWriteInFolder(std::string_view utf8_folder, std::string_view probe_name = kWriteProbeFileName);
// Size in bytes with links followed, -1 when it cannot be read. Throws on invalid UTF-8.
std::int64_t FileSize(std::string_view utf8_path);
// True when a file or an empty folder was removed. Throws on invalid UTF-8.
bool RemoveFile(std::string_view utf8_path);
// A new, empty file at `utf8_path`, open for writing (close-on-exec): what stands at the name (an
// earlier file, a link, a FIFO, an empty folder) is removed first, never followed or opened, and
// one that another puts there in between is refused, not opened. -1 with errno set otherwise (a
// folder with contents: EEXIST).
int CreateFreshFile(std::string_view utf8_path);
// Moves `from` over `to`, replacing it, with the data and the rename on disk before it
// returns (fsync of the file, rename, fsync of the folder).
bool ReplaceFile(std::string_view utf8_from, std::string_view utf8_to);
// rename(2) that never replaces what is at `to` (file_exists instead). A file system without
// RENAME_NOREPLACE gets the same promise another way: a file is linked at `to` (which refuses an
// existing name) and then unlinked from `from`; a folder moves only onto a name that is free.
std::error_code RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Absolute and lexically normal, with forward slashes; nothing on disk is consulted. The
// input comes back unchanged when the current folder cannot be read. Throws on invalid UTF-8.
std::string NormalizePath(std::string_view utf8_path);
// The lexical part of NormalizePath, relative to a given current folder.
std::string NormalizePathFrom(std::string_view utf8_path, std::string_view current_folder);

#ifdef CVN_TEST_SEAMS
namespace testing {
// OpenUserFile refuses to read this path (permission denied), as for a file of another owner
// when the tests run as root. An empty path ends it.
void RefuseReadingOf(std::string utf8_path);
// The environment variable CVN_TEST_FULL_FOLDERS (folders separated by ':') makes
// CanWriteInFolder fail in those folders as on a full disk, in started programs too.
inline constexpr const char* kFullFoldersVariable = "CVN_TEST_FULL_FOLDERS";
// Makes RenameWithoutReplacing act as on a file system that refuses RENAME_NOREPLACE.
void SimulateNoReplaceUnsupported(bool on);
}  // namespace testing
#endif

}  // namespace qlx
