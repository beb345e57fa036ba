// Replacing a file whole: the new contents are written to a temporary file beside it, synced,
// renamed over it, and the folder synced, so that a crash leaves the old file or the new one.
// Built into the update library, so the updater replaces its files the same way.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qlx {

// The file a save must replace: `path` itself, or, when it is a symbolic link (through any
// chain of links), the file it leads to, so the link stays a link. Empty, with the reason in
// `error`, when a link leads nowhere (a dangling link is not replaced by a plain file) or
// loops.
std::filesystem::path ResolveSaveTarget(const std::filesystem::path& path, std::string* error);

// A new file beside `target` whose name no other writer holds ("<name>.tmp.<pid>.<n>", made
// with O_CREAT|O_EXCL). Returns its descriptor (close-on-exec) with its path in `created`, or
// -1 with the reason in `error`. The descriptor holds an exclusive flock on the file: while it
// is open, no save takes the file for a leftover, whatever PID namespace either process is in.
int CreateUniqueTemporaryFile(const std::filesystem::path& target, std::filesystem::path& created,
                              std::string* error);

// The process id in `candidate` when it is the name of a temporary file of a save of the file
// named `target_name` ("<name>.tmp.<pid>.<n>", both numbers decimal); nothing otherwise.
std::optional<long long> TemporaryFileOwner(std::string_view target_name, std::string_view candidate);

// How a replacement makes its temporary file.
struct ReplaceOptions {
  // Empty: a unique temporary file (CreateUniqueTemporaryFile), locked until its rename, and
  // first the temporary files of saves of the target whose writer has ended are removed: only
  // names of that pattern, only when the lock their writer held can be taken at once (the
  // name's process id is not asked: it may be another namespace's), and only the file that was
  // locked. Otherwise this path, emptied or made anew: for a writer that no other writes beside.
  std::filesystem::path temporary;
  // The mode a temporary file at `temporary` is created with (less the umask); a unique one is
  // made with 0666.
  mode_t create_mode = 0666;
  // Set exactly afterwards: these bits, or else the target's own when it is a regular file and
  // `keep_target_mode` is set.
  std::optional<mode_t> mode;
  bool keep_target_mode = false;
};

// What a replacement did: `failed` names the first step that failed, with its errno.
struct ReplaceResult {
  enum class Step { kNone, kCreate, kWrite, kRename, kSyncFolder };
  Step failed = Step::kNone;
  int error = 0;
  std::string create_error;  // kCreate of a unique temporary file: the reason, said in full
  // The target holds the new contents (its folder's sync may still have failed).
  bool replaced() const { return failed == Step::kNone || failed == Step::kSyncFolder; }
};

// Replaces `target` with `bytes` through a temporary file: write, sync, close, rename, sync the
// folder. No temporary file is left behind when a step before the rename fails.
ReplaceResult ReplaceFileDurably(const std::filesystem::path& target, std::string_view bytes,
                                 const ReplaceOptions& options);

// The settings' save: ReplaceFileDurably with a unique temporary file and the target's mode.
// Empty once the target holds the text, a folder that then fails its sync included (the save
// has happened; only its surviving a crash is less sure), else what failed.
std::string ReplaceFileOrError(const std::filesystem::path& target, std::string_view text);

// The last steps alone, for a file written elsewhere: renames `from` over whatever is at `to`
// (the opposite of RenameWithoutReplacing) and syncs the folder of `to`. False, with errno,
// only when the rename failed; a failed folder sync is not reported.
bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

#if defined(CVN_TEST_SEAMS)
namespace testing {
// Told each step of a replacement that makes the new file durable, after the step ran: "sync"
// (the temporary file), "rename" (its path; then the target) and "sync folder" (the folder);
// and "create" (its path), when a unique temporary file is made, before its lock is taken.
// An empty function stops the telling.
using ReplaceStepObserver = std::function<void(std::string_view step, const std::filesystem::path& path)>;
void SetReplaceStepObserver(ReplaceStepObserver observer);
// Names this process's temporary files with `id` in place of its own process id, as a process
// of another PID namespace names them; 0 goes back to its own.
void SetTemporaryFileProcessId(long long id);
}  // namespace testing
#endif

}  // namespace qlx
