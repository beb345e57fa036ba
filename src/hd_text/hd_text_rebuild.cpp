#include "hd_text/hd_text_rebuild.h"

#include <algorithm>

#include "hd_text/hd_text_igb.h"

namespace cvn::hd_text {
namespace {

constexpr std::string_view kMediumIndex = "medium";
constexpr std::string_view kOverEntryLimit = "is over the archive's entry size limit";
constexpr std::string_view kWouldExceedEntryLimit = "would exceed the archive's entry size limit";

// One font whose atlas is to be enlarged, with everything read from the archive.
struct AtlasJob {
  std::string texture;
  std::string entry_name;  // as the directory spells it
  bool medium = false;
  FontTable table;
  std::vector<std::uint8_t> archive;  // the stored IGB archive
  IgbImageLayout layout;
};

std::string FontError(std::string_view texture, std::string_view what) {
  return "font " + std::string(texture) + " " + std::string(what);
}

std::optional<std::vector<std::uint8_t>> ReadNamedEntry(const zip::RangeReader& reader,
                                                        const zip::CentralDirectory& directory,
                                                        std::string_view name, std::string* spelled = nullptr,
                                                        zip::EntryReadError* error = nullptr) {
  const zip::CentralEntry* entry = zip::FindEntry(directory.entries, name);
  if (!entry) return std::nullopt;
  if (spelled) *spelled = entry->name;
  zip::EntryReadResult read = zip::ReadEntryDetailed(reader, *entry);
  if (error) *error = read.error;
  return std::move(read.contents);
}

// The rewritten archive: the stored one with the image's bytes in place of the stored image's.
std::uint64_t RewrittenArchiveBytes(const IgbImageLayout& layout, std::size_t archive_size, unsigned factor) {
  const std::uint64_t kept = archive_size - std::min<std::uint64_t>(layout.image_size, archive_size);
  return kept + std::uint64_t{layout.width} * factor * layout.height * factor * 4;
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
  zip::EntryReadError read_error = zip::EntryReadError::kNone;
  auto archive =
      ReadNamedEntry(reader, directory, FontTextureEntryName(font.texture), &job.entry_name, &read_error);
  if (read_error == zip::EntryReadError::kTooLarge) return FontError(font.texture, kOverEntryLimit);
  const auto layout = archive ? ParseIgbImage(*archive) : std::nullopt;
  if (!table || !layout || layout->bytes_per_pixel != 4 || !PixelsLieInArchive(*layout, archive->size())) {
    return FontError(font.texture, "is not a single RGBA atlas with a font table");
  }
  if (std::uint64_t{layout->width} * factor > kMaxAtlasSide || std::uint64_t{layout->height} * factor > kMaxAtlasSide) {
    return FontError(font.texture, "would exceed the texture size limit");
  }
  // Known before the enlargement: a rewritten archive the served archive's reader would refuse.
  if (RewrittenArchiveBytes(*layout, archive->size(), factor) > zip::kMaxEntryBytes) {
    return FontError(font.texture, kWouldExceedEntryLimit);
  }
  job.table = std::move(*table);
  job.archive = std::move(*archive);
  job.layout = *layout;
  return {};
}

// Enlarges the job's atlas and rewrites its archive; an error text when either fails. The
// stored archive and every picture are released before it returns.
std::string EnlargeAtlas(AtlasJob& job, unsigned factor, RebuiltAtlas& record, std::vector<std::uint8_t>& rewritten) {
  const IgbImageLayout& layout = job.layout;
  record = RebuiltAtlas{job.texture, layout.width * factor, layout.height * factor, factor, {}};
  std::optional<AtlasImage> enlarged;
  {
    const AtlasImage atlas = LoadAtlasImage(
        layout.width, layout.height,
        std::span<const std::uint8_t>(job.archive).subspan(layout.image_offset, layout.image_size));
    const std::span<const IconGlyph> icons =
        job.medium ? std::span<const IconGlyph>(kMediumFontIcons) : std::span<const IconGlyph>();
    enlarged = UpscaleFontAtlas(atlas, job.table, factor, icons, &record.stats);
  }
  if (!enlarged) return FontError(job.texture, "has no two-tone text glyphs");
  // The enlarged picture is needed no more once stored: store it in its own memory.
  auto replaced = ReplaceIgbImage(job.archive, record.width, record.height, StoreAtlasImageInPlace(*enlarged));
  enlarged.reset();
  job.archive = {};
  if (!replaced) return FontError(job.texture, "could not be rewritten");
  if (replaced->size() > zip::kMaxEntryBytes) return FontError(job.texture, kWouldExceedEntryLimit);
  rewritten = std::move(*replaced);
  return {};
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

  // One font after the other, each released before the next is read, so that only one atlas's
  // pictures and planes exist at a time besides the finished archives.
  RebuildResult result;
  std::vector<zip::Replacement> replacements;
  for (const FontFileEntry& font : *fonts) {
    const std::string texture_name = FontTextureEntryName(font.texture);
    const bool shared = std::any_of(replacements.begin(), replacements.end(), [&](const zip::Replacement& done) {
      return zip::SameEntryName(done.name, texture_name);
    });
    if (shared) continue;
    AtlasJob job;
    result.error = PrepareJob(reader, *directory, font, factor, job);
    if (!result.error.empty()) return result;
    RebuiltAtlas record;
    std::vector<std::uint8_t> rewritten;
    result.error = EnlargeAtlas(job, factor, record, rewritten);
    if (!result.error.empty()) return result;
    replacements.push_back({job.entry_name, std::move(rewritten)});
    result.atlases.push_back(std::move(record));
  }
  result.overlay = zip::BuildOverlay(*directory, std::move(replacements));
  if (!result.overlay) {
    result.atlases.clear();
    result.error = "the archive overlay could not be built";
  }
  return result;
}

}  // namespace cvn::hd_text
