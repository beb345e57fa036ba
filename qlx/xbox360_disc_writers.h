// The writers of a disc extraction: the walker hands the files of each folder over in batches,
// a few writer threads copy them, and a watched file's bytes go to its sink on a thread of its
// own. The toolkit's own: the extraction itself is ExtractXbox360Disc (qlx/xbox360_disc.h).
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qlx/file_read.h"
#include "qlx/xbox360_disc.h"

namespace qlx::disc_writers {

// What one read or write of a copy moves at most.
inline constexpr std::size_t kCopyChunk = 0x100000;

// An output folder; without a descriptor when it could not be made, so that what lies below
// fails to be created and names itself with the folder's reason.
using Folder = std::shared_ptr<const Descriptor>;

// One file for a writer.
struct FileJob {
  XdvdfsEntry entry;
  std::string path;  // below the target
  XdvdfsByteSink sink;
};

// Files of one folder for one writer.
struct FileBatch {
  Folder folder;
  std::vector<FileJob> files;
  std::uint64_t bytes = 0;
};

// Batches the walker may queue ahead of the writers. Each may hold a folder open, and what is
// left of the open-file limit after the walk (a folder per level), the writers (a folder and a
// file each, and a watched file's second descriptor) and a spare must cover them; at least one.
std::size_t QueuedBatchesFor(std::uint64_t open_limit, std::size_t open_now, int depth);
// The same for this process's open-file limit and the descriptors it holds now.
std::size_t QueuedBatchesForThisProcess(int depth);

// Batches waiting for a writer; the walker waits while it is full.
class BatchQueue {
 public:
  explicit BatchQueue(std::size_t capacity) : capacity_(capacity) {}
  // `first`: ahead of the others (a watched file: its sink is the slowest part of the copy, so it
  // should start while the other writers still have files to copy beside it). True when no
  // writer was waiting for it.
  bool Push(FileBatch batch, bool first);
  // Ends the writer's batch of `finished` (null for none) and waits for the next: the first of
  // a folder no other writer is filling, else the first. None once the queue is closed and empty.
  std::optional<FileBatch> Next(const Descriptor* finished);
  void Close();

 private:
  std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  std::deque<FileBatch> batches_;
  std::vector<const Descriptor*> busy_;  // the folders the writers fill now
  std::size_t capacity_;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

// The writer threads, ended and joined however the walk ends. They start as the files come:
// a small image needs one, and starting threads it does not need costs more than its copy.
class WriterPool {
 public:
  // `write` is every writer thread's body: it takes batches with Next until there are none.
  // `stopped` is set when the walk ends by an exception, which leaves the queued files unwritten.
  WriterPool(std::size_t queued_batches, std::function<void()> write, std::atomic<bool>& stopped)
      : queue_(queued_batches), write_(std::move(write)), stopped_(stopped) {}
  ~WriterPool();
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  void Hand(FileBatch batch, bool first);
  std::optional<FileBatch> Next(const Descriptor* finished) { return queue_.Next(finished); }

 private:
  BatchQueue queue_;
  const std::function<void()> write_;
  std::atomic<bool>& stopped_;
  std::vector<std::thread> threads_;
};

// The files of one folder, gathered into batches for the writers.
class FolderFiles {
 public:
  FolderFiles(WriterPool& writers, const Folder& folder) : writers_(writers), folder_(folder) {}
  void Add(FileJob job);
  void Flush();

 private:
  WriterPool& writers_;
  const Folder& folder_;
  FileBatch pending_;
};

// Chunks of a watched file in flight between a buffered copy and its sink: enough that the sink
// still has work while a busy machine is slow to wake the writer.
inline constexpr std::size_t kSinkChunks = 16;

// Feeds a watched file's bytes to its sink in order on a thread of its own, so that the sink's
// work (hashing) overlaps the copy instead of lengthening it. A buffered copy hands the chunks
// it wrote from buffers of the pipe's; where the kernel copied, the pipe reads the bytes back
// from the written file, so the sink sees what the file holds, and the copy never waits for it.
class SinkPipe {
 public:
  // `read_back`: a descriptor of the written file, for the stretches the kernel copies.
  SinkPipe(XdvdfsByteSink sink, Descriptor read_back);
  ~SinkPipe();
  SinkPipe(const SinkPipe&) = delete;
  SinkPipe& operator=(const SinkPipe&) = delete;

  bool CanReadBack() const { return read_back_.get() >= 0; }

  // A buffer of kCopyChunk bytes that the sink no longer reads; waits for one.
  unsigned char* NextChunk();
  // The buffer from NextChunk holds the next `size` bytes of the file.
  void HandChunk(std::size_t size);
  // The kernel wrote the next `size` bytes of the file, at `offset`.
  void HandWritten(std::uint64_t offset, std::size_t size);
  // Waits until the sink has seen every byte handed; rethrows what the sink threw. False when
  // the file could not be read back.
  bool Finish();

 private:
  struct Piece {
    std::uint64_t offset;  // in the file, for bytes to read back
    std::size_t size;
    int chunk;  // the buffer holding the bytes; -1: read them back
  };

  void Drain();
  void Feed(const Piece& piece);

  const XdvdfsByteSink sink_;
  Descriptor read_back_;
  AlignedBytes chunks_[kSinkChunks];
  std::size_t next_chunk_ = 0, chunks_in_use_ = 0;
  std::deque<Piece> pieces_;
  bool closed_ = false, finishing_ = false;
  std::atomic<bool> abandoned_{false};  // a failed or cancelled copy: stop at once
  bool read_back_failed_ = false;
  std::exception_ptr error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace qlx::disc_writers
