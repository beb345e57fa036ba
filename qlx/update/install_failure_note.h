// The updater's note of an install it could not make, left in the installation for the
// launcher it restarts, which shows the reason once and names the updater's log. An
// installation that cannot be written gets it in `fallback_folder` (the user's folder of update
// workspaces, which both know), named after the installation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qlx::update {

inline constexpr const char* kInstallFailureNote = ".qlx-update-failed";
struct InstallFailureNote {
  std::string reason;
  std::filesystem::path updater_log;
};
bool WriteInstallFailureNote(const std::filesystem::path& install_dir, const InstallFailureNote& note,
                             const std::filesystem::path& fallback_folder = {});
// The note, removed as it is read (the installation's first, then the fallback's); nothing
// when there is none (or it is no plain file).
std::optional<InstallFailureNote> TakeInstallFailureNote(const std::filesystem::path& install_dir,
                                                         const std::filesystem::path& fallback_folder = {});
// Where the note of `install_dir` goes in `fallback_folder`.
std::filesystem::path FallbackFailureNotePath(const std::filesystem::path& fallback_folder,
                                              const std::filesystem::path& install_dir);

}  // namespace qlx::update
