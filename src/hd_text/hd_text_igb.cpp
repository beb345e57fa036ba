/*
 * Reads a little-endian archive front to back, finds the one igImage object in it and can build a
 * copy of the archive with other pixels. ParseLayout works out each region's start from the end of
 * the one before, so its steps cannot be reordered: field names, types, directory, order list,
 * objects, memory buffer. WalkMemoryBlocks, FindImage and CheckImage then use what those steps
 * stored in the shared IgbImageLayout. ReplaceIgbImage parses first and patches through the
 * recorded offsets. A failed check yields an empty result, and the input bytes are not changed.
 */
#include "hd_text/hd_text_igb.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "hd_text/hd_text_limits.h"
#include "qlx/little_endian.h"

namespace cvn::hd_text {
namespace {

constexpr std::uint64_t kHeaderSize = 48;
constexpr std::uint64_t kMetaFieldEntrySize = 12;
constexpr std::uint64_t kMetaObjectEntrySize = 24;
constexpr std::uint64_t kDescriptorSize = 6;
constexpr std::uint64_t kEntryHeaderSize = 8;
constexpr std::uint64_t kMemoryDirEntryMinSize = 16;
constexpr std::uint64_t kOrderListTrailer = 4;
// Image sizes must stay below this, so they also fit a signed 32-bit integer.
constexpr std::uint64_t kMaxImageSize = 1ull << 31;
static_assert(kMaxAtlasPixelBytes < kMaxImageSize, "the rewrite must take the largest atlas the rebuild makes");

// Indexes of 32-bit words, so word n is at byte 4 * n; the memory buffer length, word 6, is at
// byte 24. Words 1 and 11 are kept in the layout but not checked.
enum HeaderWord {
  kDirectoryLength = 0,
  kMetaObjectTableLength = 2,
  kMetaObjectCount = 3,
  kObjectBufferLength = 4,
  kObjectCount = 5,
  kMemoryBufferLength = 6,
  kMemoryBlockCount = 7,
  kMetaFieldTableLength = 8,
  kMetaFieldCount = 9,
  kMagicWord = 10,
};

constexpr std::string_view kMemoryDirEntry = "igMemoryDirEntry";
constexpr std::string_view kObjectDirEntry = "igObjectDirEntry";
constexpr std::string_view kImageType = "igImage";

// The image fields read, by slot, with the meta-field type each must have.
struct ImageField {
  std::uint16_t slot;
  std::string_view type;
};
constexpr ImageField kWidthField{2, "igUnsignedIntMetaField"};
constexpr ImageField kHeightField{3, "igUnsignedIntMetaField"};
constexpr ImageField kBytesPerPixelField{4, "igUnsignedIntMetaField"};
constexpr ImageField kPixelFormatField{6, "igEnumMetaField"};
constexpr ImageField kImageSizeField{12, "igIntMetaField"};
constexpr ImageField kMemoryRefField{13, "igMemoryRefMetaField"};
constexpr ImageField kStrideField{19, "igIntMetaField"};
// LocateImageFields returns positions in this order and FindImage reads them by number, so a
// change of order here needs the same change there.
constexpr ImageField kImageFields[] = {kWidthField,     kHeightField,    kBytesPerPixelField,
                                       kPixelFormatField, kImageSizeField, kMemoryRefField,
                                       kStrideField};
constexpr std::size_t kImageFieldCount = std::size(kImageFields);

// Bounds-checked view of the archive: every length is compared with the bytes left.
class ArchiveView {
 public:
  explicit ArchiveView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const { return bytes_.size(); }
  // Subtracting instead of adding keeps a huge `length` from wrapping around and seeming to fit.
  bool Fits(std::uint64_t pos, std::uint64_t length) const {
    return pos <= size() && length <= size() - pos;
  }
  // The reads below do no checking of their own; the caller must have established, with Fits or a
  // table bound, that the bytes exist.
  std::uint32_t U32(std::uint64_t pos) const { return qlx::LoadLe32(bytes_.data() + pos); }
  std::uint16_t U16(std::uint64_t pos) const { return qlx::LoadLe16(bytes_.data() + pos); }

  // A name stored in `length` bytes: up to its first zero byte, or all of them.
  std::string Name(std::uint64_t pos, std::uint64_t length) const {
    const char* start = reinterpret_cast<const char*>(bytes_.data() + pos);
    const void* zero = std::memchr(start, 0, length);
    const std::size_t n = zero ? static_cast<const char*>(zero) - start : length;
    return std::string(start, n);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A skipped section: its length word counts itself. Returns where the next region starts.
std::optional<std::uint64_t> SkipSection(const ArchiveView& a, std::uint64_t pos) {
  if (!a.Fits(pos, 4)) return std::nullopt;
  const std::uint32_t length = a.U32(pos);
  if (length < 4 || !a.Fits(pos, length)) return std::nullopt;
  return pos + length;
}

// The table is `count` fixed entries followed by the names, packed in the same order. Only the
// first word of an entry, the name's length, is used. The caller must have checked that
// `table_length` bytes exist at `start`.
bool ReadMetaFields(const ArchiveView& a, std::uint64_t start, std::uint32_t table_length,
                    std::uint32_t count, std::vector<std::string>& names) {
  const std::uint64_t end = start + table_length;
  if (static_cast<std::uint64_t>(count) * kMetaFieldEntrySize > table_length) return false;
  std::uint64_t cursor = start + count * kMetaFieldEntrySize;
  names.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t length = a.U32(start + i * kMetaFieldEntrySize);
    if (length > end - cursor) return false;
    names.push_back(a.Name(cursor, length));
    cursor += length;
  }
  return true;
}

// Here too the fixed entries come first, then the variable data: for each type its name and
// directly after it its field descriptors. A 16-byte name with 3 fields takes 16 + 3 * 6 = 34
// bytes.
bool ReadMetaObjects(const ArchiveView& a, std::uint64_t start, std::uint32_t table_length,
                     std::uint32_t count, std::vector<IgbMetaObject>& objects) {
  const std::uint64_t end = start + table_length;
  if (static_cast<std::uint64_t>(count) * kMetaObjectEntrySize > table_length) return false;
  std::uint64_t cursor = start + count * kMetaObjectEntrySize;
  objects.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = start + i * kMetaObjectEntrySize;
    const std::uint32_t name_length = a.U32(entry);
    const std::uint32_t field_count = a.U32(entry + 12);
    const std::uint64_t needed = name_length + field_count * kDescriptorSize;
    if (needed > end - cursor) return false;
    IgbMetaObject object;
    object.name = a.Name(cursor, name_length);
    cursor += name_length;
    object.fields.reserve(field_count);
    for (std::uint32_t f = 0; f < field_count; ++f, cursor += kDescriptorSize) {
      object.fields.push_back({a.U16(cursor), a.U16(cursor + 2), a.U16(cursor + 4)});
    }
    objects.push_back(std::move(object));
  }
  // Unlike the meta-field table, this one must be used up exactly.
  return cursor == end;
}

// Entries of 8-byte headers (type, size) back to back, filling [start, start + length).
bool ReadEntries(const ArchiveView& a, std::uint64_t start, std::uint64_t length,
                 std::optional<std::uint64_t> type_limit, std::vector<IgbEntry>& entries) {
  const std::uint64_t end = start + length;
  for (std::uint64_t pos = start; pos != end;) {
    if (end - pos < kEntryHeaderSize) return false;
    const std::uint32_t type = a.U32(pos);
    const std::uint32_t size = a.U32(pos + 4);
    // A size of at least 8 makes each step move forward, and the bound on the rest makes the loop
    // land on `end` exactly or fail.
    if (size < kEntryHeaderSize || size > end - pos) return false;
    if (type_limit && type >= *type_limit) return false;
    entries.push_back({type, pos, size});
    pos += size;
  }
  return true;
}

// The order list; returns where the object buffer starts.
std::optional<std::uint64_t> ReadOrderList(const ArchiveView& a, std::uint64_t start,
                                           std::size_t directory_count,
                                           std::vector<std::uint16_t>& order) {
  if (!a.Fits(start, 8)) return std::nullopt;
  const std::uint32_t list_size = a.U32(start);
  const std::uint32_t count = a.U32(start + 4);
  if (!a.Fits(start, list_size)) return std::nullopt;
  // The 8 bytes are the list's two leading words. Three numbers need 3 * 2 + 8 = 14 bytes; with a
  // list size of 14 the object buffer starts at start + 18, after the trailer.
  if (static_cast<std::uint64_t>(count) * 2 + 8 > list_size) return std::nullopt;
  order.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint16_t number = a.U16(start + 8 + 2ull * i);
    // Checked here because later code indexes the directory with these numbers directly.
    if (number >= directory_count) return std::nullopt;
    order.push_back(number);
  }
  if (!a.Fits(start + list_size, kOrderListTrailer)) return std::nullopt;
  return start + list_size + kOrderListTrailer;
}

// An unknown type gives an empty name, which WalkMemoryBlocks refuses. Directory types need this
// because they are read without a limit.
std::string_view TypeName(const IgbImageLayout& layout, std::uint32_t type) {
  if (type >= layout.meta_objects.size()) return {};
  return layout.meta_objects[type].name;
}

// Block positions are not read but summed: blocks lie back to back in order-list sequence. With
// memory_start 1000 and the elements a 256-byte block, an object and a 64-byte block,
// memory_blocks becomes 1000, 0, 1256 and the walk ends at 1320, which must be the end of the
// archive.
bool WalkMemoryBlocks(const ArchiveView& a, IgbImageLayout& layout) {
  std::uint64_t cursor = layout.memory_start;
  std::uint64_t block_count = 0;
  std::uint64_t object_elements = 0;
  layout.memory_blocks.reserve(layout.order.size());
  for (const std::uint16_t number : layout.order) {
    const IgbEntry& entry = layout.directory[number];
    const std::string_view type = TypeName(layout, entry.type);
    if (type == kMemoryDirEntry) {
      if (entry.size < kMemoryDirEntryMinSize) return false;
      const std::uint32_t block_size = a.U32(entry.offset + 12);
      if (!a.Fits(cursor, block_size)) return false;
      layout.memory_blocks.push_back(cursor);
      cursor += block_size;
      ++block_count;
    } else if (type == kObjectDirEntry) {
      // Keeps memory_blocks parallel to the order list. Zero cannot be a real block's position,
      // since the header comes first.
      layout.memory_blocks.push_back(0);
      ++object_elements;
    } else {
      return false;
    }
  }
  return cursor == a.size() && object_elements == layout.objects.size() &&
         block_count == layout.header[kMemoryBlockCount];
}

// `index` is set only when the slot is found; it is the place in kImageFields, which also indexes
// the positions.
const ImageField* FindImageField(std::uint16_t slot, std::size_t& index) {
  for (std::size_t i = 0; i < kImageFieldCount; ++i) {
    if (kImageFields[i].slot == slot) {
      index = i;
      return &kImageFields[i];
    }
  }
  return nullptr;
}

// Positions of the seven image fields inside one "igImage" object, or empty.
std::optional<std::array<std::uint64_t, kImageFieldCount>> LocateImageFields(
    const IgbImageLayout& layout, const IgbEntry& object) {
  std::array<std::uint64_t, kImageFieldCount> positions{};
  std::array<bool, kImageFieldCount> seen{};
  // Field values follow the 8-byte object header in descriptor order. Their positions come from
  // adding up the sizes of all fields, including the unwanted ones: sizes 4, 2 and 12 put fields
  // at 8, 12 and 16 and end the object at 28.
  std::uint64_t pos = object.offset + kEntryHeaderSize;
  for (const IgbFieldDescriptor& d : layout.meta_objects[object.type].fields) {
    if (d.meta_field >= layout.meta_field_names.size()) return std::nullopt;
    std::size_t index = 0;
    if (const ImageField* field = FindImageField(d.slot, index)) {
      if (layout.meta_field_names[d.meta_field] != field->type || d.size != 4) return std::nullopt;
      positions[index] = pos;
      seen[index] = true;
    }
    pos += d.size < 5 ? 4 : d.size;
  }
  // An exact end also proves that the recorded positions lie inside the object, which CheckImage
  // relies on when it reads them.
  if (pos != object.offset + object.size) return std::nullopt;
  if (!std::all_of(seen.begin(), seen.end(), [](bool s) { return s; })) return std::nullopt;
  return positions;
}

bool FindImage(IgbImageLayout& layout) {
  bool found = false;
  for (std::size_t i = 0; i < layout.objects.size(); ++i) {
    const IgbEntry& object = layout.objects[i];
    if (layout.meta_objects[object.type].name != kImageType) continue;
    if (found) return false;
    const auto positions = LocateImageFields(layout, object);
    if (!positions) return false;
    layout.image_object = i;
    layout.width_at = (*positions)[0];
    layout.height_at = (*positions)[1];
    layout.bytes_per_pixel_at = (*positions)[2];
    layout.pixel_format_at = (*positions)[3];
    layout.image_size_at = (*positions)[4];
    layout.memory_ref_at = (*positions)[5];
    layout.stride_at = (*positions)[6];
    found = true;
  }
  return found;
}

bool CheckImage(const ArchiveView& a, IgbImageLayout& layout) {
  layout.width = a.U32(layout.width_at);
  layout.height = a.U32(layout.height_at);
  layout.bytes_per_pixel = a.U32(layout.bytes_per_pixel_at);
  layout.pixel_format = a.U32(layout.pixel_format_at);
  layout.image_size = a.U32(layout.image_size_at);
  layout.memory_index = a.U32(layout.memory_ref_at);
  layout.stride = a.U32(layout.stride_at);

  if (layout.memory_index >= layout.order.size()) return false;
  const std::uint64_t block = layout.memory_blocks[layout.memory_index];
  // Zero marks an object element, which has no block in the memory buffer.
  if (block == 0) return false;
  if (layout.bytes_per_pixel == 0) return false;
  // Rows must be packed: 4 bytes per pixel at width 256 need a stride of exactly 1024, and height
  // 128 then an image size of 131072. The 64-bit products keep large values from wrapping into a
  // match.
  if (static_cast<std::uint64_t>(layout.bytes_per_pixel) * layout.width != layout.stride) {
    return false;
  }
  if (static_cast<std::uint64_t>(layout.stride) * layout.height != layout.image_size) {
    return false;
  }
  const std::uint16_t owner = layout.order[layout.memory_index];
  // The entry that sizes this block must appear once in the order list. If it appeared twice it
  // would size two blocks, and ReplaceIgbImage would change the size of both while swapping the
  // bytes of one.
  if (std::count(layout.order.begin(), layout.order.end(), owner) != 1) return false;
  // The image fills its block, so replacing the image replaces the whole block.
  if (a.U32(layout.directory[owner].offset + 12) != layout.image_size) return false;
  layout.image_offset = block;
  return true;
}

std::optional<IgbImageLayout> ParseLayout(const ArchiveView& a) {
  if (a.size() < kHeaderSize) return std::nullopt;
  IgbImageLayout layout;
  for (std::size_t i = 0; i < layout.header.size(); ++i) layout.header[i] = a.U32(4 * i);
  const auto& h = layout.header;
  if (h[kMagicWord] != kIgbMagic) return std::nullopt;

  const auto meta_fields = SkipSection(a, kHeaderSize);
  if (!meta_fields || !a.Fits(*meta_fields, h[kMetaFieldTableLength])) return std::nullopt;
  if (!ReadMetaFields(a, *meta_fields, h[kMetaFieldTableLength], h[kMetaFieldCount],
                      layout.meta_field_names)) {
    return std::nullopt;
  }

  const auto meta_objects = SkipSection(a, *meta_fields + h[kMetaFieldTableLength]);
  if (!meta_objects || !a.Fits(*meta_objects, h[kMetaObjectTableLength])) return std::nullopt;
  if (!ReadMetaObjects(a, *meta_objects, h[kMetaObjectTableLength], h[kMetaObjectCount],
                       layout.meta_objects)) {
    return std::nullopt;
  }

  const auto section_d = SkipSection(a, *meta_objects + h[kMetaObjectTableLength]);
  if (!section_d) return std::nullopt;
  const auto directory = SkipSection(a, *section_d);
  if (!directory || !a.Fits(*directory, h[kDirectoryLength])) return std::nullopt;
  if (!ReadEntries(a, *directory, h[kDirectoryLength], std::nullopt, layout.directory)) {
    return std::nullopt;
  }

  const auto object_buffer =
      ReadOrderList(a, *directory + h[kDirectoryLength], layout.directory.size(), layout.order);
  if (!object_buffer || !a.Fits(*object_buffer, h[kObjectBufferLength])) return std::nullopt;
  // Objects get the type limit, unlike the directory, because FindImage indexes meta_objects with
  // the type directly.
  if (!ReadEntries(a, *object_buffer, h[kObjectBufferLength], layout.meta_objects.size(),
                   layout.objects)) {
    return std::nullopt;
  }
  if (layout.objects.size() != h[kObjectCount]) return std::nullopt;
  layout.memory_start = *object_buffer + h[kObjectBufferLength];
  if (a.size() - layout.memory_start != h[kMemoryBufferLength]) return std::nullopt;

  // This order matters: CheckImage needs the block positions from the first call and the field
  // positions from the second.
  if (!WalkMemoryBlocks(a, layout)) return std::nullopt;
  if (!FindImage(layout)) return std::nullopt;
  if (!CheckImage(a, layout)) return std::nullopt;
  return layout;
}

}  // namespace

std::optional<IgbImageLayout> ParseIgbImage(std::span<const std::uint8_t> archive) {
  return ParseLayout(ArchiveView(archive));
}

std::optional<std::vector<std::uint8_t>> ReplaceIgbImage(std::span<const std::uint8_t> archive,
                                                         std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0) return std::nullopt;
  const auto layout = ParseIgbImage(archive);
  if (!layout) return std::nullopt;

  const std::uint64_t new_stride = static_cast<std::uint64_t>(layout->bytes_per_pixel) * width;
  const std::uint64_t new_size = new_stride * height;  // both factors are below 2^32
  // The stride is tested first, so `new_size` is relied on only when its product could not wrap.
  if (new_stride > 0xFFFFFFFFull || pixels.size() != new_size || new_size >= kMaxImageSize) {
    return std::nullopt;
  }
  const std::uint64_t old_size = layout->image_size;
  // Only the image's share changes: 2048 bytes holding a 1024-byte image become 5120 with a
  // 4096-byte one. The old block is part of the stored length, so the subtraction cannot go below
  // zero.
  const std::uint64_t new_memory_length =
      static_cast<std::uint64_t>(layout->header[kMemoryBufferLength]) - old_size + new_size;
  if (new_memory_length > 0xFFFFFFFFull) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(archive.size() - old_size + new_size);
  const auto block_begin = archive.begin() + static_cast<std::ptrdiff_t>(layout->image_offset);
  const auto block_end = block_begin + static_cast<std::ptrdiff_t>(old_size);
  out.insert(out.end(), archive.begin(), block_begin);
  out.insert(out.end(), pixels.begin(), pixels.end());
  out.insert(out.end(), block_end, archive.end());

  // The old offsets still hold in `out`, because everything patched here lies before the memory
  // buffer and only bytes from image_offset onwards have changed or moved. The image size is
  // stored in both the object and the directory entry, and the two must agree or CheckImage would
  // refuse the result. Bytes per pixel and pixel format stay as they were.
  const std::uint16_t owner = layout->order[layout->memory_index];
  qlx::StoreLe32(out.data() + 4 * kMemoryBufferLength, static_cast<std::uint32_t>(new_memory_length));
  qlx::StoreLe32(out.data() + layout->width_at, width);
  qlx::StoreLe32(out.data() + layout->height_at, height);
  qlx::StoreLe32(out.data() + layout->image_size_at, static_cast<std::uint32_t>(new_size));
  qlx::StoreLe32(out.data() + layout->stride_at, static_cast<std::uint32_t>(new_stride));
  qlx::StoreLe32(out.data() + layout->directory[owner].offset + 12, static_cast<std::uint32_t>(new_size));
  return out;
}

}  // namespace cvn::hd_text
