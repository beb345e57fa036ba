/*
 * Stores and collects a short text note with a reason and a log path, one "key=value" line each.
 * Writing tries the installation first and the fallback folder second; taking looks in both places
 * and deletes what it finds.
 */
#include "qlx/update/install_failure_note.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>

#include "qlx/update/install_files.h"
#include "qlx/update/sha256.h"
#include "qlx/update/staging.h"

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

// A line break inside a value would end it early or start a false key when the note is read by
// lines.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

constexpr std::uintmax_t kMaxNoteBytes = 65536;

std::optional<InstallFailureNote> TakeNoteFile(const fs::path& path) {
  // Anything else under this name is neither read nor removed.
  if (!IsPlainFile(path)) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  std::optional<InstallFailureNote> note;
  // A larger note is deleted unread.
  if (!ec && size <= kMaxNoteBytes) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    InstallFailureNote read;
    while (std::getline(in, line)) {
      if (line.rfind("reason=", 0) == 0) read.reason = line.substr(7);
      if (line.rfind("log=", 0) == 0) read.updater_log = line.substr(4);
    }
    if (!read.reason.empty()) note = std::move(read);
  }
  ::unlink(path.c_str());
  return note;
}

}  // namespace

fs::path FallbackFailureNotePath(const fs::path& fallback_folder, const fs::path& install_dir) {
  // Normalised by text alone, so "/opt/a/../b" and "/opt/b" share a note.
  const std::string digest = Sha256Hex(install_dir.lexically_normal().string());
  return fallback_folder / (std::string(kInstallFailureNote) + "-" + digest.substr(0, 16));
}

bool WriteInstallFailureNote(const fs::path& install_dir, const InstallFailureNote& note, const fs::path& fallback_folder) {
  const std::string text = "reason=" + OneLine(note.reason) + "\nlog=" + OneLine(note.updater_log.string()) + "\n";
  if (ReplaceFileAndSyncFolder(install_dir / kInstallFailureNote, text, 0644)) return true;
  return !fallback_folder.empty() && ReplaceFileAndSyncFolder(FallbackFailureNotePath(fallback_folder, install_dir), text, 0644);
}

std::optional<InstallFailureNote> TakeInstallFailureNote(const fs::path& install_dir, const fs::path& fallback_folder) {
  std::optional<InstallFailureNote> note = TakeNoteFile(install_dir / kInstallFailureNote);
  if (fallback_folder.empty()) return note;
  // Taken even when the first note exists, so that an older fallback does not turn up at a later
  // start.
  std::optional<InstallFailureNote> fallback = TakeNoteFile(FallbackFailureNotePath(fallback_folder, install_dir));
  return note ? note : fallback;
}

}  // namespace qlx::update
