// The updater's records: the journal an install writes into the installation before its first
// copy (and keeps until it has finished or been undone), and the manifest it is handed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::update {

// The names the updater keeps in an installation while it works.
inline constexpr const char* kInstallJournal = ".qlx-update-journal";
inline constexpr const char* kInstallLock = ".qlx-update-lock";
inline constexpr const char* kNewSuffix = ".qlx-new";
// Beside a file the updater replaces whole (its journal, its note) while the new text is written.
inline constexpr const char* kReplacingSuffix = ".tmp";

// The journal's record: what an install writes into the installation, known before its first
// copy. Text: "state=", "backup=", then "folder=<path>" and "file=<0|1> <sha256> <path>" lines,
// then "modes=1" and a "program=<path>" line for each file installed executable. A journal
// without "modes=1" comes from an older updater, which kept the staged modes: its files' modes
// are not checked.
struct JournalItem {
  std::string path;  // normalised, relative to the installation
  bool had_old = false;
  std::string sha256;
  bool program = false;  // installed executable; every other file has no execute bits
  bool operator==(const JournalItem&) const = default;
};
struct InstallJournal {
  // "preparing" (written before the first copy), "prepared" (from older updaters) or
  // "committing" (the renames have begun).
  std::string state;
  std::filesystem::path backup_dir;
  std::vector<JournalItem> items;
  std::vector<std::string> created_folders;  // parents first, relative to the installation
  bool modes_recorded = true;  // the items' `program` flags are the modes the install gave
  bool operator==(const InstallJournal&) const = default;
};
std::string FormatInstallJournal(const InstallJournal& journal);
// Nothing when a path in it is not a safe relative path an update may write.
std::optional<InstallJournal> ParseInstallJournal(std::string_view text);

// The manifest's lines: each a normalised, unprotected path that is none of the updater's own
// names; nothing (with `error`) otherwise, or when it names no file.
std::optional<std::vector<std::string>> ParseManifest(std::string_view text, std::string& error);

}  // namespace qlx::update
