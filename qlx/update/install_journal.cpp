/*
 * Turns the install journal into text, one entry a line, and back, and the update manifest into a
 * list of paths. Both readers share one line splitter and one path test, and refuse the whole text
 * at the first path that fails. A journal read back decides which files get renamed, restored or
 * removed, so its paths are tested again.
 */
#include "qlx/update/install_journal.h"

#include <algorithm>
#include <cstddef>

#include "qlx/update/staging.h"

namespace qlx::update {

namespace {

// Each line split off at LF, the last one also without it (as getline gives them).
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  for (std::size_t start = 0; start < text.size();) {
    // Without another LF, find gives npos, which min cuts to the text's size. "a\nb" gives "a",
    // then "b" with end 3, and start 4 ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// A path that CheckRelativePath would accept but rewrite is refused, so paths can be compared as
// plain strings afterwards.
bool IsInstallPath(std::string_view path) {
  std::string normalized;
  return CheckRelativePath(path, normalized, nullptr) && normalized == path && !IsProtectedPath(path);
}

}  // namespace

std::string FormatInstallJournal(const InstallJournal& journal) {
  std::string text = "state=" + journal.state + "\nbackup=" + journal.backup_dir.string() + "\n";
  for (const std::string& folder : journal.created_folders) text += "folder=" + folder + "\n";
  for (const JournalItem& item : journal.items) {
    text += "file=" + std::string(item.had_old ? "1" : "0") + " " + item.sha256 + " " + item.path + "\n";
  }
  if (journal.modes_recorded) text += "modes=1\n";
  // After the file lines, since the parser looks each program up among the items read so far.
  for (const JournalItem& item : journal.items) {
    if (item.program) text += "program=" + item.path + "\n";
  }
  return text;
}

std::optional<InstallJournal> ParseInstallJournal(std::string_view text) {
  InstallJournal journal;
  // The struct's default is true, for new installs; a journal read back must say so itself.
  journal.modes_recorded = false;
  bool valid = true;
  ForEachLine(text, [&](std::string_view line) {
    // The splitter cannot be stopped, so the rest is skipped here; a later good path would
    // otherwise set valid back to true.
    if (!valid) return;
    if (line.rfind("folder=", 0) == 0) {
      journal.created_folders.emplace_back(line.substr(7));
      valid = IsInstallPath(journal.created_folders.back());
    } else if (line.rfind("state=", 0) == 0) {
      journal.state = line.substr(6);
    } else if (line.rfind("backup=", 0) == 0) {
      journal.backup_dir = std::string(line.substr(7));
    } else if (line.rfind("file=", 0) == 0 && line.size() > 5 + 2 + 64 + 1) {
      JournalItem item;
      item.had_old = line[5] == '1';
      item.sha256 = line.substr(7, 64);
      // 5 for "file=", 2 for flag and space, 64 for the hash, 1 for a space: the path starts at
      // 72, and the length test leaves it at least one character.
      item.path = line.substr(7 + 64 + 1);
      valid = IsInstallPath(item.path);
      journal.items.push_back(std::move(item));
    } else if (line == "modes=1") {
      journal.modes_recorded = true;
    } else if (line.rfind("program=", 0) == 0) {
      const std::string_view path = line.substr(8);
      const auto item = std::find_if(journal.items.begin(), journal.items.end(),
                                     [&](const JournalItem& i) { return i.path == path; });
      valid = item != journal.items.end();
      if (valid) item->program = true;
    }
  });
  if (!valid) return std::nullopt;
  return journal;
}

std::optional<std::vector<std::string>> ParseManifest(std::string_view text, std::string& error) {
  std::vector<std::string> lines;
  bool valid = true;
  ForEachLine(text, [&](std::string_view line) {
    if (!valid) return;
    if (!IsInstallPath(line) || IsUpdaterOwnName(line)) {
      error = "The update manifest names an unsafe path: " + std::string(line) + ".";
      valid = false;
      return;
    }
    lines.emplace_back(line);
  });
  if (!valid) return std::nullopt;
  if (lines.empty()) {
    error = "The update manifest is empty.";
    return std::nullopt;
  }
  return lines;
}

}  // namespace qlx::update
