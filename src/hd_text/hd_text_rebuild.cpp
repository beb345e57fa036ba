#include "hd_text/hd_text_rebuild.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "hd_text/hd_text_igb.h"
#include "rex/thread_start.h"

namespace cvn::hd_text {
namespace {

// Each enlargement at factor 4 holds about three enlarged float planes at its peak; four at
// once keep a rebuild of four large atlases near a gigabyte.
constexpr unsigned kMaxRebuildThreads = 4;
constexpr std::string_view kMediumIndex = "medium";

// One font whose atlas is to be enlarged, with everything read from the archive.
struct AtlasJob {
  std::string texture;
  std::string entry_name;  // as the directory spells it
  bool medium = false;
  FontTable table;
  std::vector<std::uint8_t> archive;  // the stored IGB archive
  IgbImageLayout layout;
  // Filled by the enlargement.
  RebuiltAtlas record;
  std::optional<std::vector<std::uint8_t>> rewritten;
  std::string error;
};

std::string FontError(std::string_view texture, std::string_view what) {
  return "font " + std::string(texture) + " " + std::string(what);
}

std::optional<std::vector<std::uint8_t>> ReadNamedEntry(const zip::RangeReader& reader,
                                                        const zip::CentralDirectory& directory,
                                                        std::string_view name, std::string* spelled = nullptr) {
  const zip::CentralEntry* entry = zip::FindEntry(directory.entries, name);
  if (!entry) return std::nullopt;
  if (spelled) *spelled = entry->name;
  return zip::ReadEntry(reader, *entry);
}

std::optional<FontTable> ReadFontTable(const zip::RangeReader& reader, const zip::CentralDirectory& directory,
                                       std::string_view data) {
  const auto bytes = ReadNamedEntry(reader, directory, FontTableEntryName(data));
  if (!bytes) return std::nullopt;
  return ParseFontTable(*bytes);
}

bool PixelsLieInArchive(const IgbImageLayout& layout, std::size_t archive_size) {
  const std::uint64_t needed = std::uint64_t{layout.width} * layout.height * 4;
  return layout.image_size >= needed && layout.image_offset <= archive_size &&
         archive_size - layout.image_offset >= needed;
}

// Reads the font's table and atlas; an error text when they do not make an atlas to enlarge.
std::string PrepareJob(const zip::RangeReader& reader, const zip::CentralDirectory& directory,
                       const FontFileEntry& font, unsigned factor, AtlasJob& job) {
  job.texture = font.texture;
  job.medium = font.index == kMediumIndex;
  const std::optional<FontTable> table = ReadFontTable(reader, directory, font.data);
  auto archive = ReadNamedEntry(reader, directory, FontTextureEntryName(font.texture), &job.entry_name);
  const auto layout = archive ? ParseIgbImage(*archive) : std::nullopt;
  if (!table || !layout || layout->bytes_per_pixel != 4 || !PixelsLieInArchive(*layout, archive->size())) {
    return FontError(font.texture, "is not a single RGBA atlas with a font table");
  }
  if (std::uint64_t{layout->width} * factor > kMaxAtlasSide || std::uint64_t{layout->height} * factor > kMaxAtlasSide) {
    return FontError(font.texture, "would exceed the texture size limit");
  }
  job.table = std::move(*table);
  job.archive = std::move(*archive);
  job.layout = *layout;
  return {};
}

void EnlargeAtlas(AtlasJob& job, unsigned factor) {
  const IgbImageLayout& layout = job.layout;
  job.record = RebuiltAtlas{job.texture, layout.width * factor, layout.height * factor, factor, {}};
  std::optional<AtlasImage> enlarged;
  {
    const AtlasImage atlas = LoadAtlasImage(
        layout.width, layout.height,
        std::span<const std::uint8_t>(job.archive).subspan(layout.image_offset, layout.image_size));
    const std::span<const IconGlyph> icons =
        job.medium ? std::span<const IconGlyph>(kMediumFontIcons) : std::span<const IconGlyph>();
    enlarged = UpscaleFontAtlas(atlas, job.table, factor, icons, &job.record.stats);
  }
  if (!enlarged) {
    job.error = FontError(job.texture, "has no two-tone text glyphs");
    return;
  }
  // The enlarged picture is needed no more once stored: store it in its own memory.
  job.rewritten = ReplaceIgbImage(job.archive, job.record.width, job.record.height, StoreAtlasImageInPlace(*enlarged));
  enlarged.reset();
  job.archive = {};
  if (!job.rewritten) job.error = FontError(job.texture, "could not be rewritten");
}

// Enlarges the atlases on up to kMaxRebuildThreads threads; the first exception thrown by any of
// them is rethrown here once all have stopped.
void EnlargeAll(std::vector<AtlasJob>& jobs, unsigned factor) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const auto threads = static_cast<unsigned>(std::min<std::size_t>({jobs.size(), hardware, kMaxRebuildThreads}));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_exception;
  std::mutex exception_mutex;
  auto work = [&] {
    for (std::size_t i = next++; i < jobs.size() && !failed; i = next++) {
      try {
        EnlargeAtlas(jobs[i], factor);
      } catch (...) {
        std::lock_guard lock(exception_mutex);
        if (!first_exception) first_exception = std::current_exception();
        failed = true;
      }
    }
  };
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    try {
      for (unsigned t = 1; t < threads; ++t)
        pool.push_back(rex::threading::StartThreadAs<std::jthread>("HdTextRebuild", work));
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the ones started and this one share the work.
    }
    work();
  }
  if (first_exception) std::rethrow_exception(first_exception);
}

RebuildResult Failure(std::string error) {
  RebuildResult result;
  result.error = std::move(error);
  return result;
}

}  // namespace

std::string FontTableEntryName(std::string_view data) { return "ui/fonts/" + std::string(data) + ".xmlb"; }

std::string FontTextureEntryName(std::string_view texture) {
  return "textures/fonts/" + std::string(texture) + ".igb";
}

RebuildResult RebuildAtlases(const zip::RangeReader& reader, std::uint64_t archive_size,
                             std::string_view font_list_path, unsigned factor) {
  if (factor <= 1) return Failure("render resolution 1x needs no rebuilt atlases");
  const auto directory = zip::ReadCentralDirectory(reader, archive_size);
  if (!directory) return Failure("the archive's central directory could not be read");
  std::optional<std::vector<FontFileEntry>> fonts;
  if (const auto list = ReadNamedEntry(reader, *directory, font_list_path)) fonts = ParseFontList(*list);
  if (!fonts || fonts->empty()) return Failure("no font list in " + std::string(font_list_path));

  // Reading stays on this thread, in list order; the first font that cannot be read ends the
  // list, but fonts before it still come first with their own failures.
  std::vector<AtlasJob> jobs;
  std::string read_error;
  for (const FontFileEntry& font : *fonts) {
    const std::string texture_name = FontTextureEntryName(font.texture);
    const bool shared = std::any_of(jobs.begin(), jobs.end(), [&](const AtlasJob& job) {
      return zip::SameEntryName(job.entry_name, texture_name);
    });
    if (shared) continue;
    AtlasJob job;
    read_error = PrepareJob(reader, *directory, font, factor, job);
    if (!read_error.empty()) break;
    jobs.push_back(std::move(job));
  }

  EnlargeAll(jobs, factor);

  RebuildResult result;
  std::vector<zip::Replacement> replacements;
  for (AtlasJob& job : jobs) {
    if (!job.error.empty()) {
      result.error = std::move(job.error);
      return result;
    }
    replacements.push_back({job.entry_name, std::move(*job.rewritten)});
    result.atlases.push_back(std::move(job.record));
    job = {};
  }
  if (!read_error.empty()) {
    result.error = std::move(read_error);
    return result;
  }
  jobs.clear();
  result.overlay = zip::BuildOverlay(*directory, replacements);
  if (!result.overlay) {
    result.atlases.clear();
    result.error = "the archive overlay could not be built";
  }
  return result;
}

}  // namespace cvn::hd_text
