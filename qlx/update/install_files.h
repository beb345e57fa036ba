// The updater's file operations in an installation: every write synced before it counts, no
// link followed, and a replaced file swapped in whole.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qlx::update {

// Copies into a new file (never over a link), with `mode` or else the source's whole mode and
// its owner and group where the process may give them (its set-id bits only with both), synced.
// On failure errno tells why (a full disk: ENOSPC; EPERM: the mode could not be given whole).
bool CopyFileSynced(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::optional<mode_t> mode = std::nullopt);
// Writes `text` as the whole file at `path` through a temporary file beside it: synced, renamed
// over it, the folder synced. True only when the folder is synced too: a journal the next run
// might not find after a crash is not written. A failure leaves no temporary file; errno says
// why.
bool ReplaceFileAndSyncFolder(const std::filesystem::path& path, const std::string& text, mode_t mode);
// The whole file; `ok` false (and nothing) when it cannot be read.
std::string ReadSmallFile(const std::filesystem::path& path, bool& ok);
// Every existing folder between the installation and the target is a real folder, no link.
bool FoldersAreReal(const std::filesystem::path& install_dir, const std::string& relative);

}  // namespace qlx::update
