// libFuzzer target: the updater's readers of the files it is handed or finds in an
// installation: the job file, the install journal and the manifest. The first byte picks the
// reader. What reads must write back to the same record, and a manifest names only paths an
// update may write.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qlx/update/install_journal.h"
#include "qlx/update/staging.h"
#include "qlx/update/update_job.h"

namespace {

bool SameJob(const qlx::update::UpdateJob& a, const qlx::update::UpdateJob& b) {
  return a.parent_pid == b.parent_pid && a.install_dir == b.install_dir && a.staging_dir == b.staging_dir &&
         a.backup_dir == b.backup_dir && a.manifest == b.manifest && a.restart == b.restart && a.log == b.log &&
         a.arguments == b.arguments;
}

void Job(std::string_view text) {
  qlx::update::UpdateJob job;
  std::string error;
  if (!qlx::update::ParseUpdateJob(text, job, error)) {
    if (error.empty()) __builtin_trap();
    return;
  }
  const std::string written = qlx::update::FormatUpdateJob(job, error);
  if (written.empty()) return;  // a path that cannot be written back (empty, or with CR)
  qlx::update::UpdateJob again;
  if (!qlx::update::ParseUpdateJob(written, again, error) || !SameJob(job, again)) __builtin_trap();
}

void Journal(std::string_view text) {
  const auto journal = qlx::update::ParseInstallJournal(text);
  if (!journal) return;
  const auto again = qlx::update::ParseInstallJournal(qlx::update::FormatInstallJournal(*journal));
  if (!again || !(*again == *journal)) __builtin_trap();
}

void Manifest(std::string_view text) {
  std::string error;
  const auto files = qlx::update::ParseManifest(text, error);
  if (!files) {
    if (error.empty()) __builtin_trap();
    return;
  }
  if (files->empty()) __builtin_trap();
  for (const std::string& file : *files) {
    std::string normalized;
    if (!qlx::update::CheckRelativePath(file, normalized, nullptr) || normalized != file ||
        qlx::update::IsProtectedPath(file) || qlx::update::IsUpdaterOwnName(file)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: Job(text); break;
    case 1: Journal(text); break;
    default: Manifest(text); break;
  }
  return 0;
}
