#include "hd_text/hd_text_vfs.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "hd_text/hd_text_rebuild.h"
#include "rex/logging.h"
#include "rex/vfs.h"

namespace cvn::hd_text {
namespace {

namespace fs = rex::filesystem;

constexpr std::uint32_t kStatusSuccess = 0x00000000u;
constexpr std::uint32_t kStatusEndOfFile = 0xC0000011u;
constexpr std::uint32_t kStatusAccessDenied = 0xC0000022u;
constexpr std::uint32_t kStatusNotImplemented = 0xC0000002u;
constexpr std::uint32_t kStatusNotSupported = 0xC00000BBu;
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kReadBits = 0x80000000u | 0x00000001u;
constexpr std::uint32_t kWriteBits = 0x40000006u;
constexpr std::string_view kCategory = "core";

using SharedOverlay = std::shared_ptr<const zip::Overlay>;

// The game reads the served archive whole through the kit's file layer.
static_assert(zip::kMaxArchiveBytes <= fs::kMaxWholeFileBytes, "the kit must read the largest served archive");

#if defined(CVN_TEST_SEAMS)
std::function<void(zip::Overlay&)>& OverlayFault() {
  static std::function<void(zip::Overlay&)> fault;
  return fault;
}
#endif

bool IsSuccess(std::uint32_t status) { return status < 0x40000000u; }

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t ServedSize(const zip::Overlay& overlay) { return overlay.base + overlay.size(); }

// A file of the rebuilt archive: the stored archive's bytes below the overlay's base, the
// rebuilt tail from there on.
class OverlayFile final : public fs::File {
 public:
  OverlayFile(std::uint32_t access, fs::Entry* entry, fs::File* inner, SharedOverlay overlay)
      : File(access, entry), overlay_(std::move(overlay)), inner_(inner) {}
  // Members go in reverse order: the inner file is released first, then the overlay dropped.
  ~OverlayFile() override = default;

  void Release() override { delete this; }

  std::uint32_t ReadSync(std::span<std::uint8_t> buffer, std::uint64_t offset, std::uint64_t* out_count) override {
    std::uint64_t ignored = 0;
    std::uint64_t& count = out_count ? *out_count : ignored;
    count = 0;
    if ((file_access() & kReadBits) == 0) return kStatusAccessDenied;
    const zip::Overlay& overlay = *overlay_;
    const std::uint64_t total = ServedSize(overlay);
    if (offset > total) return kStatusEndOfFile;
    const std::uint64_t n = std::min<std::uint64_t>(total - offset, buffer.size());
    if (offset < overlay.base) {
      const std::uint64_t k = std::min(overlay.base - offset, n);
      std::uint64_t got = 0;
      const std::uint32_t status = inner_->ReadSync(buffer.first(k), offset, &got);
      if (status != kStatusSuccess || got != k) return kStatusEndOfFile;
      if (n > k) overlay.Read(0, buffer.subspan(k, n - k));
    } else if (n > 0) {
      overlay.Read(offset - overlay.base, buffer.first(n));
    }
    count = n;
    return kStatusSuccess;
  }

  std::uint32_t WriteSync(std::span<const std::uint8_t>, std::uint64_t, std::uint64_t* out_count) override {
    if (out_count) *out_count = 0;
    return kStatusAccessDenied;
  }
  std::uint32_t SetLength(std::uint64_t) override { return kStatusNotImplemented; }
  std::uint32_t Flush() override { return kStatusNotImplemented; }
  std::uint32_t Lock(std::uint64_t, std::uint64_t) override { return kStatusNotImplemented; }

 private:
  SharedOverlay overlay_;
  fs::FileHandle inner_;
};

// Takes the place of the archive's entry and owns it; files opened here are OverlayFiles.
class OverlayEntry final : public fs::Entry {
 public:
  OverlayEntry(const fs::Entry& replaced, SharedOverlay overlay)
      : Entry(replaced.device(), replaced.parent(), replaced.path()), overlay_(std::move(overlay)) {
    attributes_ = replaced.attributes_;
    create_timestamp_ = replaced.create_timestamp_;
    access_timestamp_ = replaced.access_timestamp_;
    write_timestamp_ = replaced.write_timestamp_;
    size_ = allocation_size_ = ServedSize(*overlay_);
  }
  // Members go in reverse order: the overlay reference first, then the replaced entry.
  ~OverlayEntry() override = default;

  void Adopt(std::unique_ptr<fs::Entry> replaced) noexcept { replaced_ = std::move(replaced); }

  bool CanMap() const override { return false; }
  bool IsSymlink() const override { return false; }
  bool IsDeletePending() const override { return false; }
  uint32_t SectorSize() const override { return 0; }
  bool IsCaseSensitive() const override { return false; }

  std::uint32_t Open(std::uint32_t desired_access, fs::File** out_file) override {
    *out_file = nullptr;
    if ((desired_access & kWriteBits) != 0) return kStatusAccessDenied;
    fs::File* inner = nullptr;
    const std::uint32_t status = replaced_->Open(desired_access, &inner);
    if (status > 0x3FFFFFFFu) {
      if (inner) inner->Release();
      return status;
    }
    fs::FileHandle held(inner);
    if (!held) return kStatusNotSupported;
    *out_file = new OverlayFile(desired_access, this, held.release(), overlay_);
    return kStatusSuccess;
  }

  bool DeleteEntryInternal(fs::Entry*) override { return false; }
  std::unique_ptr<fs::Entry> CreateEntryInternal(std::string_view, uint32_t) override { return nullptr; }
  void Update() override {}
  std::unique_ptr<fs::Entry> LoadChild(std::string_view) override { return nullptr; }
  bool SetAttributes(uint32_t) override { return false; }
  uint32_t Rename(std::string_view) override { return kStatusNotSupported; }

 private:
  std::unique_ptr<fs::Entry> replaced_;
  SharedOverlay overlay_;
};

// The category exists from the kit's start; registering it again is harmless and makes the
// logger available even to callers that run before the kit's logging is set up.
spdlog::logger* CoreLogger() {
  rex::RegisterLogCategory(kCategory);
  return rex::GetLoggerRaw(kCategory);
}

std::unique_ptr<fs::Entry>* FindChildSlot(fs::Entry& parent, const fs::Entry* entry) {
  for (auto& child : parent.children()) {
    if (child.get() == entry) return &child;
  }
  return nullptr;
}

zip::RangeReader FileRangeReader(fs::File& file) {
  return [&file](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::uint64_t count = 0;
    const std::uint32_t status = file.ReadSync(buffer, offset, &count);
    return status == kStatusSuccess && count == buffer.size();
  };
}

constexpr std::string_view kNotReadBack = "the rebuilt archive could not be read back";

// Why the served archive does not read back, in the words of the warning; empty when it does.
std::string ReadBackErrorText(const zip::ReadBack& read_back) {
  switch (read_back.error) {
    case zip::ReadBackError::kNone: return {};
    case zip::ReadBackError::kNoDirectory: return std::string(kNotReadBack);
    case zip::ReadBackError::kOtherEntries: return "the rebuilt archive reads back with other entries";
    case zip::ReadBackError::kEntryUnread: break;
  }
  return fmt::format("the rebuilt archive's entry {} does not read back: {}", read_back.entry,
                     zip::EntryReadErrorText(read_back.entry_error));
}

// The served archive read as the game will read it, through an overlay file over the stored
// one: it must list the stored archive's entries, in the same order, every entry the overlay
// wrote must read whole with its sizes and CRC-32, and every other one must lie where its
// headers say inside the stored bytes, or the game would find an archive it cannot use. Those
// others are the user's file as it was: inflating them would cost a start seconds for a large
// archive and tell nothing about the rebuild.
std::string ServedArchiveError(fs::Entry& entry, fs::FileHandle stored_file, const SharedOverlay& overlay) {
  const auto stored = zip::ReadCentralDirectory(FileRangeReader(*stored_file), entry.size_);
  if (!stored) return std::string(kNotReadBack);
  const fs::FileHandle served(new OverlayFile(kGenericRead, &entry, stored_file.release(), overlay));
  return ReadBackErrorText(zip::ReadBackServed(*stored, FileRangeReader(*served), ServedSize(*overlay), overlay->base,
                                               overlay->replaced));
}

// Steps from resolving the archive to installing the overlay; the factor is not 0 here.
bool RebuildAndInstall(fs::VirtualFileSystem& vfs, const HdTextGame& row, unsigned factor) {
  fs::Entry* entry = vfs.ResolvePath(row.archive_path);
  if (entry == nullptr || entry->parent() == nullptr) {
    REXLOG_WARN(kCategory, "HD text: {} not found; original atlases", row.archive_path);
    return false;
  }
  fs::File* opened = nullptr;
  const std::uint32_t status = entry->Open(kGenericRead, &opened);
  fs::FileHandle file(opened);
  if (!IsSuccess(status) || !file) {
    REXLOG_WARN(kCategory, "HD text: {} could not be opened; original atlases", row.archive_path);
    return false;
  }

  const auto start = std::chrono::steady_clock::now();
  RebuildResult result = RebuildAtlases(FileRangeReader(*file), entry->size_, row.font_list_path, factor);
  const std::int64_t milliseconds = MillisecondsSince(start);

  if (!result.overlay) {
    REXLOG_WARN(kCategory, "HD text: {}; original atlases", result.error);
    return false;
  }
  std::unique_ptr<fs::Entry>* slot = FindChildSlot(*entry->parent(), entry);
  if (slot == nullptr) {
    REXLOG_WARN(kCategory, "HD text: {} is not in its folder's entries; original atlases", row.archive_path);
    return false;
  }

#if defined(CVN_TEST_SEAMS)
  if (OverlayFault()) OverlayFault()(*result.overlay);
#endif
  // Everything that can fail comes before the slot changes hands.
  const auto overlay = std::make_shared<const zip::Overlay>(std::move(*result.overlay));
  const auto read_back_start = std::chrono::steady_clock::now();
  if (const std::string error = ServedArchiveError(*entry, std::move(file), overlay); !error.empty()) {
    REXLOG_WARN(kCategory, "HD text: {}; original atlases", error);
    return false;
  }
  const std::int64_t read_back_milliseconds = MillisecondsSince(read_back_start);
  auto replacement = std::make_unique<OverlayEntry>(*entry, overlay);
  replacement->Adopt(std::move(*slot));
  *slot = std::move(replacement);

  // Installed: a failure to word the line must not turn the answer into a failure.
  try {
    if (spdlog::logger* logger = CoreLogger(); logger != nullptr && logger->should_log(spdlog::level::info)) {
      const std::string line =
          LogHdTextStats(factor, result.atlases.size(), overlay->size(), milliseconds, read_back_milliseconds);
      REXLOG_INFO(kCategory, "{}", line);
    }
  } catch (const std::exception&) {
  }
  return true;
}

}  // namespace

unsigned AtlasFactorForScale(int scale) {
  if (scale >= 3) return 4;
  if (scale == 2) return 2;
  return 0;
}

std::string LogHdTextStats(unsigned factor, std::uint64_t atlas_count, std::uint64_t added_bytes,
                           std::int64_t milliseconds, std::int64_t read_back_milliseconds) {
  return fmt::format("HD text: On | scale={}x | atlases={} | added={} KiB | built in {} ms | read back in {} ms",
                     factor, atlas_count, added_bytes / 1024, milliseconds, read_back_milliseconds);
}

bool InstallHdText(rex::filesystem::VirtualFileSystem* vfs, GameId game, int scale, bool enabled) {
  CoreLogger();
  const auto game_index = static_cast<std::size_t>(game);
  if (game_index >= kHdTextGames.size()) return false;
  const HdTextGame& row = kHdTextGames[game_index];
  if (!enabled) {
    if (vfs != nullptr) REXLOG_INFO(kCategory, "HD text: Off");
    return false;
  }
  const unsigned factor = AtlasFactorForScale(scale);
  if (vfs == nullptr) return false;
  if (factor == 0) {
    REXLOG_INFO(kCategory, "HD text: On | scale=1x | original atlases");
    return false;
  }
  try {
    return RebuildAndInstall(*vfs, row, factor);
  } catch (const std::bad_alloc&) {
    REXLOG_WARN(kCategory, "HD text: out of memory; original atlases");
    return false;
  }
}

#if defined(CVN_TEST_SEAMS)
void SetOverlayFaultForTesting(std::function<void(zip::Overlay&)> fault) { OverlayFault() = std::move(fault); }
#endif

}  // namespace cvn::hd_text
