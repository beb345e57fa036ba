/*
 * Maps guest paths such as "game:\maps\a.bin" onto mounted devices and serves their files
 * read-only. A path is split into a device prefix and components, the prefix picks a device, and
 * each component is looked up in the entry before it, which loads children from the host folder on
 * first use and keeps them. Opening an entry gives a File that holds a pointer back to that entry,
 * so entries must outlive their open files. ServeBytes swaps a host file's entry for one backed by
 * memory and keeps the old one alive for that reason. mutex_ guards the device list and the walk
 * through the tree.
 */
#include "rex/vfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace rex::filesystem {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Folds only A to Z, so bytes of accented or other non-ASCII letters must match exactly. The
// result doesn't depend on the host's locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Cuts after the last backslash: "maps\a.bin" gives "a.bin", and a path without one, such as the
// root's empty path, comes back whole.
std::string LastComponent(std::string_view path) {
  const size_t cut = path.find_last_of('\\');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The root's path is empty, so its children get no leading backslash: "" and "maps" give "maps",
// then "maps" and "a.bin" give "maps\a.bin".
std::string JoinGuestPath(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : fmt::format("{}\\{}", parent, name);
}

// Nanoseconds since the Unix epoch: 2 s and 5 ns become 2000000005.
uint64_t ToTimestamp(const timespec& ts) { return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec); }

// Owns the descriptor it is given and closes it when destroyed, so nobody else may close it.
class HostPathFile : public File {
 public:
  HostPathFile(uint32_t access, Entry* entry, int fd) : File(access, entry), fd_(fd) {}
  ~HostPathFile() override { ::close(fd_); }

  // Reads at an explicit offset with pread, so the descriptor's own position plays no part.
  // Reaching the end of the file is a success with a smaller count. After an error the count stays
  // 0, even if earlier rounds of the loop already filled part of the buffer.
  uint32_t ReadSync(std::span<uint8_t> buffer, uint64_t offset, uint64_t* out_count) override {
    if (out_count) *out_count = 0;
    if (!WantsRead(file_access())) return kStatusAccessDenied;
    uint64_t done = 0;
    while (done < buffer.size()) {
      // pread may return fewer bytes than asked, so each round continues behind what has arrived:
      // after 100 of 300 bytes it asks for 200 more at offset + 100.
      const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kStatusUnsuccessful;
      if (n == 0) break;
      done += uint64_t(n);
    }
    if (out_count) *out_count = done;
    return kStatusSuccess;
  }

 private:
  int fd_;
};

class HostPathEntry : public Entry {
 public:
  HostPathEntry(Device* device, Entry* parent, std::string_view path, std::filesystem::path host_path)
      : Entry(device, parent, path), host_path_(std::move(host_path)) {
    // Inside a constructor this call reaches this class's own Update, which needs host_path_ to be
    // set already.
    Update();
  }

  void Update() override {
    struct stat st {};
    // When stat fails, the values from the last successful call stay in place.
    if (::stat(host_path_.c_str(), &st) != 0) return;
    const bool folder = S_ISDIR(st.st_mode);
    attributes_ = (folder ? kFileAttributeDirectory : kFileAttributeNormal) | kFileAttributeReadOnly;
    size_ = folder ? 0 : uint64_t(st.st_size);
    // Linux counts st_blocks in units of 512 bytes whatever the file system's block size, so 8
    // blocks are 4096 bytes. A sparse file can occupy less than its size.
    allocation_size_ = uint64_t(st.st_blocks) * 512;
    create_timestamp_ = ToTimestamp(st.st_ctim);
    access_timestamp_ = ToTimestamp(st.st_atim);
    write_timestamp_ = ToTimestamp(st.st_mtim);
  }

  // On success the caller owns the new File; on a refusal or error *out_file is null.
  uint32_t Open(uint32_t desired_access, File** out_file) override {
    *out_file = nullptr;
    if (WantsWrite(desired_access)) return kStatusAccessDenied;  // game folders are read-only
    if (is_directory()) return kStatusFileIsADirectory;
    const int fd = ::open(host_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return StatusFromErrno(errno);
    *out_file = new HostPathFile(desired_access, this, fd);
    return kStatusSuccess;
  }

  // Finds one child on the host disk and returns it without storing it; GetChild puts it in
  // children_. Null means that this is no folder or that no usable entry has the name.
  std::unique_ptr<Entry> LoadChild(std::string_view name) override {
    if (!is_directory()) return nullptr;
    std::error_code ec;
    // An exact name wins over one that differs only in letter case.
    std::filesystem::path found;
    const std::filesystem::path exact = host_path_ / std::string(name);
    // symlink_status looks at the link itself, so a link with that exact name counts as found even
    // when its target is gone.
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) {
      found = exact;
    } else {
      // With several names that differ only in case, the first one the directory yields wins, and
      // that order is not specified.
      for (std::filesystem::directory_iterator it(host_path_, ec), end; !ec && it != end; it.increment(ec)) {
        if (EqualsIgnoringCase(it->path().filename().string(), name)) {
          found = it->path();
          break;
        }
      }
    }
    // This check follows links, so a dangling one ends here as not found.
    if (found.empty() || !std::filesystem::exists(found, ec)) return nullptr;
    // The guest path takes the spelling found on disk, not the one asked for: a request for "MAPS"
    // may yield an entry named "maps".
    return std::make_unique<HostPathEntry>(device(), this, JoinGuestPath(path(), found.filename().string()),
                                           found);
  }

 private:
  std::filesystem::path host_path_;
};

// Shares ownership of the bytes with the MemoryEntry that opened it, so the data stays valid for
// as long as the file is open.
class MemoryFile : public File {
 public:
  MemoryFile(uint32_t access, Entry* entry, std::shared_ptr<const std::vector<uint8_t>> bytes)
      : File(access, entry), bytes_(std::move(bytes)) {}

  uint32_t ReadSync(std::span<uint8_t> buffer, uint64_t offset, uint64_t* out_count) override {
    if (out_count) *out_count = 0;
    if (!WantsRead(file_access())) return kStatusAccessDenied;
    // Reading at or past the end succeeds with a count of 0. It also keeps the subtraction below
    // from wrapping: with 10 bytes, offset 8 and a buffer of 4, the count is 2.
    if (offset >= bytes_->size()) return kStatusSuccess;
    const uint64_t count = std::min<uint64_t>(buffer.size(), bytes_->size() - offset);
    std::memcpy(buffer.data(), bytes_->data() + offset, count);
    if (out_count) *out_count = count;
    return kStatusSuccess;
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace

Entry::Entry(Device* device, Entry* parent, std::string_view path)
    : device_(device), parent_(parent), path_(path), name_(LastComponent(path)) {}

Entry::~Entry() = default;

// Looks among the children already loaded first and asks LoadChild only when none matches. A
// failed lookup is not remembered, so a file that appears later can still be found. The pointer
// returned stays owned by children_ and holds as the list grows, because the list stores pointers
// and not the entries.
Entry* Entry::GetChild(std::string_view name) {
  for (const auto& child : children_) {
    if (child && EqualsIgnoringCase(child->name(), name)) return child.get();
  }
  std::unique_ptr<Entry> loaded = LoadChild(name);
  if (!loaded) return nullptr;
  children_.push_back(std::move(loaded));
  return children_.back().get();
}

HostPathDevice::HostPathDevice(std::string mount_prefix, std::filesystem::path host_root)
    : Device(std::move(mount_prefix)), host_root_(std::move(host_root)) {}

HostPathDevice::~HostPathDevice() = default;

// Creates the root entry on first use. While the host folder is missing it returns null and checks
// again at the next call.
Entry* HostPathDevice::root() {
  if (!root_) {
    std::error_code ec;
    if (!std::filesystem::is_directory(host_root_, ec)) return nullptr;
    root_ = std::make_unique<HostPathEntry>(this, nullptr, "", host_root_);
  }
  return root_.get();
}

MemoryEntry::MemoryEntry(Device* device, Entry* parent, std::string_view path,
                         std::shared_ptr<const std::vector<uint8_t>> bytes)
    : Entry(device, parent, path), bytes_(std::move(bytes)) {
  attributes_ = kFileAttributeNormal | kFileAttributeReadOnly;
  // The size is taken before a null bytes_ is replaced by an empty vector. After that bytes_ is
  // never null, which MemoryFile relies on when it reads.
  size_ = allocation_size_ = bytes_ ? bytes_->size() : 0;
  if (!bytes_) bytes_ = std::make_shared<const std::vector<uint8_t>>();
}

uint32_t MemoryEntry::Open(uint32_t desired_access, File** out_file) {
  *out_file = nullptr;
  if (WantsWrite(desired_access)) return kStatusAccessDenied;
  *out_file = new MemoryFile(desired_access, this, bytes_);
  return kStatusSuccess;
}

// Turns "GAME:\Maps//a.bin" into the device "game:" and the components "Maps" and "a.bin"; only
// the device is lowercased. Both slash kinds separate, and empty or "." components vanish, so
// "game:" alone gives no components and means the root. *out is written only on success.
bool SplitGuestPath(std::string_view path, SplitPath* out) {
  const size_t colon = path.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view device = path.substr(0, colon + 1);
  // A separator before the colon means that the colon belongs to a later component, not to a
  // device prefix.
  if (device.find_first_of("\\/") != std::string_view::npos) return false;
  SplitPath split;
  split.device.reserve(device.size());
  for (char c : device) split.device += AsciiLower(c);
  std::string_view rest = path.substr(colon + 1);
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of("\\/");
    const std::string_view component = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (component.empty() || component == ".") continue;
    // Refusing ".." keeps a path from climbing above the mounted folder. A NUL would end the name
    // early once it reaches the host's C calls.
    if (component == ".." || component.find('\0') != std::string_view::npos) return false;
    split.components.emplace_back(component);
  }
  *out = std::move(split);
  return true;
}

VirtualFileSystem::~VirtualFileSystem() = default;

// Prefixes are unique regardless of case. A refused device is destroyed on return, because
// ownership was passed in.
bool VirtualFileSystem::RegisterDevice(std::unique_ptr<Device> device) {
  if (!device) return false;
  std::lock_guard lock(mutex_);
  for (const auto& existing : devices_) {
    if (EqualsIgnoringCase(existing->mount_prefix(), device->mount_prefix())) return false;
  }
  devices_.push_back(std::move(device));
  return true;
}

// Fails only when "game:" is already mounted. A missing folder shows up later, as a null root.
bool VirtualFileSystem::MountGameFolder(const std::filesystem::path& host_root) {
  return RegisterDevice(std::make_unique<HostPathDevice>("game:", host_root));
}

// Destroys the device together with the entries it owns, so pointers obtained through it must no
// longer be used.
bool VirtualFileSystem::UnregisterDevice(std::string_view mount_prefix) {
  std::lock_guard lock(mutex_);
  return std::erase_if(devices_, [&](const auto& d) { return EqualsIgnoringCase(d->mount_prefix(), mount_prefix); }) > 0;
}

Device* VirtualFileSystem::FindDevice(std::string_view mount_prefix) const {
  std::lock_guard lock(mutex_);
  for (const auto& device : devices_) {
    if (EqualsIgnoringCase(device->mount_prefix(), mount_prefix)) return device.get();
  }
  return nullptr;
}

// Returns null for a malformed path, an unknown device or a missing component alike. The pointer
// remains owned by the tree.
Entry* VirtualFileSystem::ResolvePath(std::string_view path) {
  SplitPath split;
  if (!SplitGuestPath(path, &split)) return nullptr;
  Device* device = FindDevice(split.device);
  if (!device) return nullptr;
  // Taken only after FindDevice, which locks mutex_ itself. GetChild may append to children_, so
  // even a lookup needs the lock.
  std::lock_guard lock(mutex_);
  Entry* entry = device->root();
  for (const std::string& component : split.components) {
    if (!entry) return nullptr;
    entry = entry->GetChild(component);
  }
  return entry;
}

uint32_t StatusFromErrno(int error) {
  switch (error) {
    case ENOENT: return kStatusObjectNameNotFound;
    case ENOTDIR: return kStatusObjectPathNotFound;
    case EACCES:
    case EPERM: return kStatusAccessDenied;
    case EISDIR: return kStatusFileIsADirectory;
    case EMFILE:
    case ENFILE: return kStatusTooManyOpenedFiles;
    case ENOMEM: return kStatusNoMemory;
    case ENAMETOOLONG:
    case ELOOP: return kStatusObjectNameInvalid;
    case EIO: return kStatusIoDeviceError;
    default: return kStatusUnsuccessful;
  }
}

std::string_view StatusMeaning(uint32_t status) {
  switch (status) {
    case kStatusObjectNameNotFound: return "not found";
    case kStatusObjectPathNotFound: return "a folder on the way is missing";
    case kStatusAccessDenied: return "access denied";
    case kStatusFileIsADirectory: return "is a folder";
    case kStatusTooManyOpenedFiles: return "too many open files";
    case kStatusNoMemory: return "out of memory";
    case kStatusObjectNameInvalid: return "the name cannot be resolved";
    case kStatusIoDeviceError: return "the device reported an I/O error";
    case kStatusUnsuccessful: return "the host could not open it";
    default: return {};
  }
}

// A path that fails to resolve for whatever reason is reported as not found. *out_file takes
// ownership of the opened file and is empty on failure.
uint32_t VirtualFileSystem::OpenFile(std::string_view path, uint32_t desired_access, FileHandle* out_file) {
  out_file->reset();
  Entry* entry = ResolvePath(path);
  if (!entry) return kStatusObjectNameNotFound;
  if (entry->is_directory()) return kStatusFileIsADirectory;
  File* file = nullptr;
  const uint32_t status = entry->Open(desired_access, &file);
  out_file->reset(file);
  return status;
}

// Returns an empty string on success and a message otherwise. An empty file is a success with an
// empty vector.
std::string VirtualFileSystem::ReadWholeFile(std::string_view path, std::vector<uint8_t>* out) {
  out->clear();
  FileHandle file;
  const uint32_t status = OpenFile(path, kGenericRead, &file);
  if (!IsStatusSuccess(status) || !file) {
    const std::string_view meaning = StatusMeaning(status);
    return meaning.empty() ? fmt::format("{} could not be opened (status {:08X})", path, status)
                           : fmt::format("{} could not be opened: {} (status {:08X})", path, meaning, status);
  }
  const uint64_t size = file->entry()->size_;
  if (size > kMaxWholeFileBytes) return fmt::format("{} is too large ({} bytes)", path, size);
  out->resize(size);
  uint64_t count = 0;
  const uint32_t read = file->ReadSync(*out, 0, &count);
  // size is what the entry last recorded, so a file that has shrunk since then reads successfully
  // but short. Such a partial result is dropped.
  if (!IsStatusSuccess(read) || count != size) {
    out->clear();
    return fmt::format("{} could not be read (status {:08X}, {} of {} bytes)", path, read, count, size);
  }
  return {};
}

// Hands the old entry to the caller, who must keep it while files opened from it are in use. A
// root has no parent and cannot be replaced.
std::unique_ptr<Entry> VirtualFileSystem::ReplaceEntry(std::string_view path, std::unique_ptr<Entry> replacement) {
  if (!replacement) return nullptr;
  Entry* entry = ResolvePath(path);
  if (!entry || !entry->parent()) return nullptr;
  std::lock_guard lock(mutex_);
  for (auto& child : entry->parent()->children()) {
    if (child.get() == entry) {
      std::unique_ptr<Entry> replaced = std::move(child);
      child = std::move(replacement);
      return replaced;
    }
  }
  return nullptr;
}

// Works only for a file that already resolves. The new entry takes over its path, attributes and
// timestamps, while the size comes from the bytes.
bool VirtualFileSystem::ServeBytes(std::string_view path, std::shared_ptr<const std::vector<uint8_t>> bytes) {
  Entry* entry = ResolvePath(path);
  if (!entry || !entry->parent() || entry->is_directory()) return false;
  auto served = std::make_unique<MemoryEntry>(entry->device(), entry->parent(), entry->path(), std::move(bytes));
  served->attributes_ = entry->attributes_ & ~kFileAttributeDirectory;
  served->create_timestamp_ = entry->create_timestamp_;
  served->access_timestamp_ = entry->access_timestamp_;
  served->write_timestamp_ = entry->write_timestamp_;
  std::unique_ptr<Entry> replaced = ReplaceEntry(path, std::move(served));
  if (!replaced) return false;
  std::lock_guard lock(mutex_);
  // Open files still point at the replaced entry, so it is kept here and not destroyed.
  replaced_.push_back(std::move(replaced));
  return true;
}

}  // namespace rex::filesystem
