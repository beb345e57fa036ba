#include "qlx/xbox360_disc_writers.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>

#include "rex/thread_start.h"

namespace qlx::disc_writers {
namespace {

// Enough writers to keep the disk busy while the walker lists and creates folders. Creating
// small files side by side costs the file system's locks more processor time than it saves, so
// only batches with this many bytes, whose copy takes the time, start writers past the first two.
constexpr unsigned kWriterThreads = 4;
constexpr unsigned kSmallFileWriters = 2;
constexpr std::uint64_t kBytesForMoreWriters = 8 * 0x100000;
// A batch ends at this many files or bytes, so one large folder still keeps every writer busy.
constexpr std::size_t kBatchFiles = 128;
constexpr std::uint64_t kBatchBytes = 16 * kCopyChunk;
// Batches handed to the writers ahead of them, at most; the open-file limit may allow fewer.
constexpr std::size_t kMaxQueuedBatches = 64;
// Descriptors left for the rest of the process (its logs, a listing of /proc) while it extracts.
constexpr std::size_t kSpareDescriptors = 8;
// What the sink reads back of a file the kernel copied, per read: small enough to stay in the
// processor's cache between the read and the sink.
constexpr std::size_t kReadBackPiece = 256 * 1024;

// Descriptors this process holds now; a quarter of the limit when /proc cannot tell.
std::size_t OpenDescriptorCount(std::uint64_t limit) {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return std::size_t(std::min<std::uint64_t>(limit / 4, SIZE_MAX));
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count > 0 ? count - 1 : 0;  // the listing's own
}

}  // namespace

std::size_t QueuedBatchesFor(std::uint64_t open_limit, std::size_t open_now, int depth) {
  const std::uint64_t held = std::uint64_t(open_now) + 2 * kWriterThreads + 1 + std::uint64_t(depth) + 2 +
                             kSpareDescriptors;
  if (open_limit <= held) return 1;
  return std::size_t(std::clamp<std::uint64_t>(open_limit - held, 1, kMaxQueuedBatches));
}

std::size_t QueuedBatchesForThisProcess(int depth) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxQueuedBatches;
  return QueuedBatchesFor(limit.rlim_cur, OpenDescriptorCount(limit.rlim_cur), depth);
}

// ---- The queue and the writers ------------------------------------------------------------

bool BatchQueue::Push(FileBatch batch, bool first) {
  std::unique_lock<std::mutex> lock(mutex_);
  not_full_.wait(lock, [&] { return batches_.size() < capacity_; });
  if (first) {
    batches_.push_front(std::move(batch));
  } else {
    batches_.push_back(std::move(batch));
  }
  not_empty_.notify_one();
  return waiting_ < batches_.size();
}

std::optional<FileBatch> BatchQueue::Next(const Descriptor* finished) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (const auto it = std::find(busy_.begin(), busy_.end(), finished); it != busy_.end()) busy_.erase(it);
  ++waiting_;
  not_empty_.wait(lock, [&] { return closed_ || !batches_.empty(); });
  --waiting_;
  if (batches_.empty()) return std::nullopt;
  auto pick = std::find_if(batches_.begin(), batches_.end(), [&](const FileBatch& batch) {
    return std::find(busy_.begin(), busy_.end(), batch.folder.get()) == busy_.end();
  });
  if (pick == batches_.end()) pick = batches_.begin();
  FileBatch batch = std::move(*pick);
  batches_.erase(pick);
  busy_.push_back(batch.folder.get());
  not_full_.notify_one();
  return batch;
}

void BatchQueue::Close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  not_empty_.notify_all();
}

void WriterPool::Hand(FileBatch batch, bool first) {
  const unsigned most = batch.bytes >= kBytesForMoreWriters ? kWriterThreads : kSmallFileWriters;
  const bool none_free = queue_.Push(std::move(batch), first);
  if (none_free && threads_.size() < most) threads_.push_back(rex::threading::StartThread("DiscWriter", write_));
}

WriterPool::~WriterPool() {
  // A walk that ended by an exception leaves the queued files unwritten.
  if (std::uncaught_exceptions() > 0) stopped_.store(true);
  queue_.Close();
  for (std::thread& thread : threads_) thread.join();
}

void FolderFiles::Add(FileJob job) {
  if (job.sink) {
    // Alone and ahead of the rest, so that its sink starts at once.
    FileBatch batch{folder_, {}, job.entry.size};
    batch.files.push_back(std::move(job));
    writers_.Hand(std::move(batch), true);
    return;
  }
  if (!pending_.folder) pending_.folder = folder_;
  pending_.bytes += job.entry.size;
  pending_.files.push_back(std::move(job));
  if (pending_.files.size() >= kBatchFiles || pending_.bytes >= kBatchBytes) Flush();
}

void FolderFiles::Flush() {
  if (!pending_.files.empty()) writers_.Hand(std::exchange(pending_, FileBatch{}), false);
}

// ---- A watched file's sink ----------------------------------------------------------------

SinkPipe::SinkPipe(XdvdfsByteSink sink, Descriptor read_back)
    : sink_(std::move(sink)),
      read_back_(std::move(read_back)),
      thread_(rex::threading::StartThread("DiscSink", [this] { Drain(); })) {}

SinkPipe::~SinkPipe() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    abandoned_.store(!finishing_);
    closed_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

unsigned char* SinkPipe::NextChunk() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return chunks_in_use_ < kSinkChunks; });
  AlignedBytes& chunk = chunks_[next_chunk_];
  if (!chunk) chunk = PageAlignedBytes(kCopyChunk);
  return chunk.get();
}

void SinkPipe::HandChunk(std::size_t size) {
  const std::lock_guard<std::mutex> lock(mutex_);
  pieces_.push_back(Piece{0, size, int(next_chunk_)});
  next_chunk_ = (next_chunk_ + 1) % kSinkChunks;
  ++chunks_in_use_;
  changed_.notify_all();
}

void SinkPipe::HandWritten(std::uint64_t offset, std::size_t size) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!pieces_.empty() && pieces_.back().chunk < 0 && pieces_.back().offset + pieces_.back().size == offset) {
    pieces_.back().size += size;
  } else {
    pieces_.push_back(Piece{offset, size, -1});
  }
  changed_.notify_all();
}

bool SinkPipe::Finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    closed_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return !read_back_failed_;
}

void SinkPipe::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closed_ || !pieces_.empty(); });
    if (abandoned_.load() || pieces_.empty()) return;
    const Piece piece = pieces_.front();
    pieces_.pop_front();
    lock.unlock();
    try {
      if (!error_ && !read_back_failed_) Feed(piece);
    } catch (...) {
      error_ = std::current_exception();
    }
    lock.lock();
    if (piece.chunk >= 0) --chunks_in_use_;
    changed_.notify_all();
  }
}

void SinkPipe::Feed(const Piece& piece) {
  if (piece.chunk >= 0) return sink_(chunks_[piece.chunk].get(), piece.size);
  const std::span<unsigned char> buffer = ThreadReadBuffer().first(kReadBackPiece);
  for (std::uint64_t done = 0; done < piece.size && !abandoned_.load();) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), piece.size - done));
    const ssize_t n = ReadFull(read_back_.get(), buffer.first(want), std::int64_t(piece.offset + done));
    // A file that ends before the bytes written to it were read back is no better than a failed read.
    if (n <= 0) {
      read_back_failed_ = true;
      return;
    }
    sink_(buffer.data(), std::size_t(n));
    done += std::uint64_t(n);
  }
}

}  // namespace qlx::disc_writers
