// Writing through descriptors, as every writer of the toolkit and the programs does it, and
// making a folder's entries durable. Built into the update library, so the updater has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qlx {

// Writes all `count` bytes, going on where a short or an interrupted write stopped; false at
// the first error. Async-signal-safe (write and errno only): the crash writers use it too.
bool WriteAll(int fd, const void* data, std::size_t count);
// The same at `offset` of the file, leaving the file offset alone.
bool WriteAllAt(int fd, const void* data, std::size_t count, std::uint64_t offset);

// Flushes the folder itself, so that a file created, renamed or removed in it stays so after a
// crash. A file system that cannot flush folders (EINVAL) has nothing more to do: that counts
// as done.
bool SyncFolder(const std::filesystem::path& folder);

}  // namespace qlx
