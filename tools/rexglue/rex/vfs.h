#pragma once

// The runtime's virtual file system. Devices are mounted under a prefix ("game:"); a path such
// as "game:\z\assetsfb.wad" is resolved one component at a time, matching names without regard
// to letter case, into a tree of entries that the device fills as paths are resolved. An entry
// in the tree can be replaced (ReplaceEntry, ServeBytes) so that the guest reads other bytes
// under the same path; nothing is ever written to the host folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rex::filesystem {

// NT status codes the file system answers with.
inline constexpr uint32_t kStatusSuccess = 0x00000000u;
inline constexpr uint32_t kStatusNotImplemented = 0xC0000002u;
inline constexpr uint32_t kStatusEndOfFile = 0xC0000011u;
inline constexpr uint32_t kStatusAccessDenied = 0xC0000022u;
inline constexpr uint32_t kStatusObjectNameNotFound = 0xC0000034u;
inline constexpr uint32_t kStatusNotSupported = 0xC00000BBu;
inline constexpr uint32_t kStatusFileIsADirectory = 0xC00000BAu;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001u;
inline constexpr uint32_t kStatusNoMemory = 0xC0000017u;
inline constexpr uint32_t kStatusObjectNameInvalid = 0xC0000033u;
inline constexpr uint32_t kStatusObjectPathNotFound = 0xC000003Au;
inline constexpr uint32_t kStatusInsufficientResources = 0xC000009Au;
inline constexpr uint32_t kStatusTooManyOpenedFiles = 0xC000011Fu;
inline constexpr uint32_t kStatusIoDeviceError = 0xC0000185u;

// The status a failed host open stands for: a missing file is not found, a full descriptor
// table is too many open files, and so on; an error without a match is unsuccessful.
uint32_t StatusFromErrno(int error);
// What a status means, in a few words ("too many open files"); empty for one without a name.
std::string_view StatusMeaning(uint32_t status);

inline constexpr bool IsStatusSuccess(uint32_t status) { return status < 0x40000000u; }

// Access mask bits.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileReadData = 0x00000001u;
inline constexpr uint32_t kFileWriteData = 0x00000002u;
inline constexpr uint32_t kFileAppendData = 0x00000004u;
inline constexpr bool WantsRead(uint32_t access) { return (access & (kGenericRead | kFileReadData)) != 0; }
inline constexpr bool WantsWrite(uint32_t access) {
  return (access & (kGenericWrite | kFileWriteData | kFileAppendData)) != 0;
}

// Attribute word bits.
inline constexpr uint32_t kFileAttributeReadOnly = 0x01u;
inline constexpr uint32_t kFileAttributeDirectory = 0x10u;
inline constexpr uint32_t kFileAttributeNormal = 0x80u;

class Device;
class Entry;

// An open file. Created by Entry::Open; the holder gives it back with Release.
class File {
 public:
  File(uint32_t file_access, Entry* entry) : file_access_(file_access), entry_(entry) {}
  virtual ~File() = default;
  // Ends the use of the file and frees it.
  virtual void Release() { delete this; }
  // Reads at most buffer.size() bytes at `offset`; *out_count gets the number read. At or past
  // the end: success with 0 bytes.
  virtual uint32_t ReadSync(std::span<uint8_t> buffer, uint64_t offset, uint64_t* out_count) = 0;
  virtual uint32_t WriteSync(std::span<const uint8_t> /*buffer*/, uint64_t /*offset*/, uint64_t* out_count) {
    if (out_count) *out_count = 0;
    return kStatusAccessDenied;
  }
  virtual uint32_t SetLength(uint64_t /*length*/) { return kStatusNotImplemented; }
  virtual uint32_t Flush() { return kStatusNotImplemented; }
  virtual uint32_t Lock(uint64_t /*offset*/, uint64_t /*length*/) { return kStatusNotImplemented; }

  uint32_t file_access() const { return file_access_; }
  Entry* entry() const { return entry_; }

 private:
  uint32_t file_access_;
  Entry* entry_;
};

// Calls Release when it goes out of scope.
struct FileReleaser {
  void operator()(File* file) const {
    if (file) file->Release();
  }
};
using FileHandle = std::unique_ptr<File, FileReleaser>;

// A file or folder of a device. `path` is relative to the device root, components separated by
// '\' ("z\assetsfb.wad"); the root's path is empty.
class Entry {
 public:
  Entry(Device* device, Entry* parent, std::string_view path);
  virtual ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  virtual bool CanMap() const { return false; }
  virtual bool IsSymlink() const { return false; }
  virtual bool IsDeletePending() const { return false; }
  virtual uint32_t SectorSize() const { return 0; }
  virtual bool IsCaseSensitive() const { return false; }
  // Opens the entry; *out_file receives a file to Release.
  virtual uint32_t Open(uint32_t desired_access, File** out_file) = 0;
  virtual bool DeleteEntryInternal(Entry* /*child*/) { return false; }
  virtual std::unique_ptr<Entry> CreateEntryInternal(std::string_view /*name*/, uint32_t /*attributes*/) {
    return nullptr;
  }
  // Refreshes the descriptive fields from the device.
  virtual void Update() {}
  // The child `name` as the device has it (letter case ignored), for GetChild; null when absent.
  virtual std::unique_ptr<Entry> LoadChild(std::string_view /*name*/) { return nullptr; }
  virtual bool SetAttributes(uint32_t /*attributes*/) { return false; }
  virtual uint32_t Rename(std::string_view /*new_path*/) { return kStatusNotSupported; }

  Device* device() const { return device_; }
  Entry* parent() const { return parent_; }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  bool is_directory() const { return (attributes_ & kFileAttributeDirectory) != 0; }

  // The child named `name` (any letter case), loading it from the device when needed.
  Entry* GetChild(std::string_view name);
  std::vector<std::unique_ptr<Entry>>& children() { return children_; }
  const std::vector<std::unique_ptr<Entry>>& children() const { return children_; }

  // Descriptive fields; an entry that replaces another copies them.
  uint32_t attributes_ = 0;
  uint64_t size_ = 0;
  uint64_t allocation_size_ = 0;
  uint64_t create_timestamp_ = 0;
  uint64_t access_timestamp_ = 0;
  uint64_t write_timestamp_ = 0;

 protected:
  std::vector<std::unique_ptr<Entry>> children_;

 private:
  Device* device_;
  Entry* parent_;
  std::string path_;
  std::string name_;
};

// A mounted source of entries.
class Device {
 public:
  explicit Device(std::string mount_prefix) : mount_prefix_(std::move(mount_prefix)) {}
  virtual ~Device() = default;
  // The root folder entry, or null when the device has no root (its folder is missing).
  virtual Entry* root() = 0;
  const std::string& mount_prefix() const { return mount_prefix_; }

 private:
  std::string mount_prefix_;
};

// Serves a host folder read-only.
class HostPathDevice : public Device {
 public:
  HostPathDevice(std::string mount_prefix, std::filesystem::path host_root);
  ~HostPathDevice() override;
  Entry* root() override;
  const std::filesystem::path& host_root() const { return host_root_; }

 private:
  std::filesystem::path host_root_;
  std::unique_ptr<Entry> root_;
};

// A file whose bytes live in memory, shared with every file opened on it.
class MemoryEntry : public Entry {
 public:
  MemoryEntry(Device* device, Entry* parent, std::string_view path,
              std::shared_ptr<const std::vector<uint8_t>> bytes);
  uint32_t Open(uint32_t desired_access, File** out_file) override;

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// Splits "game:\a\b" into its device prefix ("game:", lower-cased) and components ("a", "b").
// '/' counts as a separator too; empty and "." components are dropped. False for a path
// without a device prefix or with a ".." component.
struct SplitPath {
  std::string device;
  std::vector<std::string> components;
};
bool SplitGuestPath(std::string_view path, SplitPath* out);

// ReadWholeFile takes files up to this size: the largest whose offsets fit 32 bits, as far as
// the games' archives (ZIP without ZIP64) reach, and no more, so that a bad size never makes it
// reserve more memory than that.
inline constexpr uint64_t kMaxWholeFileBytes = 1ull << 32;

class VirtualFileSystem {
 public:
  VirtualFileSystem() = default;
  ~VirtualFileSystem();

  // Mounts `device` under its prefix ("game:"); false when the prefix is taken.
  bool RegisterDevice(std::unique_ptr<Device> device);
  // Mounts `host_root` read-only as "game:".
  bool MountGameFolder(const std::filesystem::path& host_root);
  bool UnregisterDevice(std::string_view mount_prefix);
  Device* FindDevice(std::string_view mount_prefix) const;

  // The entry at `path`, or null when it does not exist or the path is not valid.
  Entry* ResolvePath(std::string_view path);

  // Opens the file at `path`; a folder cannot be opened.
  uint32_t OpenFile(std::string_view path, uint32_t desired_access, FileHandle* out_file);
  // Reads a whole file. Empty error text on success.
  std::string ReadWholeFile(std::string_view path, std::vector<uint8_t>* out);

  // Puts `replacement` in the place of the entry at `path` in its parent's children and
  // returns the replaced entry (the caller may keep it alive inside the replacement).
  // Null when `path` does not resolve or names a device root.
  std::unique_ptr<Entry> ReplaceEntry(std::string_view path, std::unique_ptr<Entry> replacement);
  // Serves `bytes` for the file at `path` from now on, in place of the bytes on disk. The file
  // must exist; false otherwise. Descriptive fields are kept, the sizes become the new length.
  bool ServeBytes(std::string_view path, std::shared_ptr<const std::vector<uint8_t>> bytes);

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<Entry>> replaced_;  // kept alive: open files may point at them
};

}  // namespace rex::filesystem
