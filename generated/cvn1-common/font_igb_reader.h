// The game's own reader of an IGB atlas: it walks the archive's header, its type tables, its
// directory and its buffers to the one image object and that image's pixel block, and takes the
// image only when every size in the archive adds up. Sections that do not lead to the image are
// passed over by their length words.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "font_zip_reader.h"

namespace cvn::generated::fonts {

struct AtlasImage {
  uint32_t width = 0, height = 0, bytes_per_pixel = 0, stride = 0, image_size = 0;
  uint64_t pixels_at = 0;  // where the pixel block starts in the archive
};

class IgbAtlasReader {
 public:
  explicit IgbAtlasReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::optional<AtlasImage> Image() {
    if (!Header() || !Section() || !Fits(size(), at_, header_[8]) || !MetaFields() || !Section() ||
        !Fits(size(), at_, header_[2]) || !MetaObjects() || !Section() || !Section() ||
        !Fits(size(), at_, header_[0]) || !Directory() || !OrderList() || !Objects() || !MemoryBlocks()) {
      return std::nullopt;
    }
    return FindImage();
  }

 private:
  struct Field {
    uint16_t type = 0, slot = 0, size = 0;
  };
  struct MetaObject {
    std::string name;
    std::vector<Field> fields;
  };
  struct Entry {
    uint32_t type = 0;
    uint64_t at = 0, size = 0;
  };
  // The image's fields the reader needs, by slot, with the field type each must have.
  struct ImageField {
    uint16_t slot;
    std::string_view type;
  };
  static constexpr std::array<ImageField, 7> kImageFields = {{{2, "igUnsignedIntMetaField"},
                                                              {3, "igUnsignedIntMetaField"},
                                                              {4, "igUnsignedIntMetaField"},
                                                              {6, "igEnumMetaField"},
                                                              {12, "igIntMetaField"},
                                                              {13, "igMemoryRefMetaField"},
                                                              {19, "igIntMetaField"}}};
  enum ImageValue { kWidth, kHeight, kBytesPerPixel, kPixelFormat, kImageSize, kMemoryRef, kStride };

  uint64_t size() const { return bytes_.size(); }
  uint32_t Word(uint64_t at) const { return LittleU32(bytes_, at); }

  // A name of `length` bytes at `at`, cut at its first zero byte.
  std::string Name(uint64_t at, uint64_t length) const {
    const std::string_view stored(reinterpret_cast<const char*>(bytes_.data() + at), length);
    return std::string(stored.substr(0, stored.find('\0')));
  }

  std::string_view TypeName(uint32_t meta_object) const {
    return meta_object < meta_objects_.size() ? std::string_view(meta_objects_[meta_object].name) : "";
  }

  bool Header() {
    if (size() < 48 || LittleU32(bytes_, 40) != 0xFADA) return false;
    for (size_t i = 0; i < header_.size(); ++i) header_[i] = Word(4 * i);
    at_ = 48;
    return true;
  }

  // A section the image does not need: skipped by its length word, which counts itself.
  bool Section() {
    if (!Fits(size(), at_, 4)) return false;
    const uint32_t length = Word(at_);
    if (length < 4 || !Fits(size(), at_, length)) return false;
    at_ += length;
    return true;
  }

  bool MetaFields() {
    const uint64_t start = at_, end = at_ + header_[8], count = header_[9];
    if (count * 12 > header_[8]) return false;
    uint64_t name_at = start + count * 12;
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t length = Word(start + 12 * i);
      if (length > end - name_at) return false;
      meta_fields_.push_back(Name(name_at, length));
      name_at += length;
    }
    at_ = end;
    return true;
  }

  bool MetaObjects() {
    const uint64_t start = at_, end = at_ + header_[2], count = header_[3];
    if (count * 24 > header_[2]) return false;
    uint64_t at = start + count * 24;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t name_length = Word(start + 24 * i), fields = Word(start + 24 * i + 12);
      if (name_length + 6 * fields > end - at) return false;
      MetaObject object{Name(at, name_length), {}};
      at += name_length;
      for (uint64_t f = 0; f < fields; ++f, at += 6) {
        object.fields.push_back({LittleU16(bytes_, at), LittleU16(bytes_, at + 2), LittleU16(bytes_, at + 4)});
      }
      meta_objects_.push_back(std::move(object));
    }
    at_ = end;
    return at == end;
  }

  // Entries back to back over `length` bytes, each as long as its own size word says.
  bool Entries(uint64_t length, bool typed, std::vector<Entry>& entries) {
    const uint64_t end = at_ + length;
    while (at_ < end) {
      if (end - at_ < 8) return false;
      const Entry entry{Word(at_), at_, Word(at_ + 4)};
      if (entry.size < 8 || entry.size > end - at_ || (typed && entry.type >= meta_objects_.size())) return false;
      entries.push_back(entry);
      at_ += entry.size;
    }
    return true;
  }

  bool Directory() { return Entries(header_[0], false, directory_); }

  bool OrderList() {
    if (!Fits(size(), at_, 8)) return false;
    const uint32_t length = Word(at_);
    const uint64_t count = Word(at_ + 4);
    if (!Fits(size(), at_, length) || count * 2 + 8 > length) return false;
    for (uint64_t i = 0; i < count; ++i) {
      const uint16_t entry = LittleU16(bytes_, at_ + 8 + 2 * i);
      if (entry >= directory_.size()) return false;
      order_.push_back(entry);
    }
    at_ += uint64_t{length} + 4;
    return true;
  }

  bool Objects() {
    if (!Fits(size(), at_, header_[4]) || !Entries(header_[4], true, objects_)) return false;
    return objects_.size() == header_[5] && size() - at_ == header_[6];
  }

  // The memory blocks follow in the order list's order, to the archive's last byte.
  bool MemoryBlocks() {
    uint64_t cursor = at_, blocks = 0, object_entries = 0;
    for (const uint16_t element : order_) {
      const Entry& entry = directory_[element];
      const std::string_view type = TypeName(entry.type);
      if (type == "igMemoryDirEntry") {
        if (entry.size < 16 || !Fits(size(), cursor, Word(entry.at + 12))) return false;
        block_at_.push_back(cursor);
        cursor += Word(entry.at + 12);
        ++blocks;
      } else if (type == "igObjectDirEntry") {
        block_at_.push_back(0);
        ++object_entries;
      } else {
        return false;
      }
    }
    return cursor == size() && object_entries == objects_.size() && blocks == header_[7];
  }

  // Where the image object's seven fields lie, when its fields add up to its size.
  std::optional<std::array<uint64_t, 7>> ImageFieldsAt(const Entry& object) const {
    std::array<uint64_t, 7> field_at{};
    std::array<bool, 7> seen{};
    uint64_t at = object.at + 8;
    for (const Field& field : meta_objects_[object.type].fields) {
      if (field.type >= meta_fields_.size()) return std::nullopt;
      for (size_t k = 0; k < kImageFields.size(); ++k) {
        if (field.slot != kImageFields[k].slot) continue;
        if (meta_fields_[field.type] != kImageFields[k].type || field.size != 4) return std::nullopt;
        field_at[k] = at;
        seen[k] = true;
      }
      at += field.size < 5 ? 4 : field.size;
    }
    if (at != object.at + object.size || std::find(seen.begin(), seen.end(), false) != seen.end()) {
      return std::nullopt;
    }
    return field_at;
  }

  std::optional<AtlasImage> FindImage() const {
    std::optional<std::array<uint64_t, 7>> field_at;
    for (const Entry& object : objects_) {
      if (TypeName(object.type) != "igImage") continue;
      if (field_at) return std::nullopt;  // a second image
      field_at = ImageFieldsAt(object);
      if (!field_at) return std::nullopt;
    }
    if (!field_at) return std::nullopt;
    const auto value = [&](ImageValue v) { return Word((*field_at)[v]); };
    AtlasImage image{value(kWidth), value(kHeight), value(kBytesPerPixel), value(kStride), value(kImageSize), 0};
    const uint32_t reference = value(kMemoryRef);
    if (reference >= order_.size() || block_at_[reference] == 0 || image.bytes_per_pixel == 0 ||
        image.stride != uint64_t{image.bytes_per_pixel} * image.width ||
        image.image_size != uint64_t{image.stride} * image.height ||
        std::count(order_.begin(), order_.end(), order_[reference]) != 1 ||
        Word(directory_[order_[reference]].at + 12) != image.image_size) {
      return std::nullopt;
    }
    image.pixels_at = block_at_[reference];
    return image;
  }

  std::span<const uint8_t> bytes_;
  std::array<uint32_t, 12> header_{};
  uint64_t at_ = 0;
  std::vector<std::string> meta_fields_;
  std::vector<MetaObject> meta_objects_;
  std::vector<Entry> directory_, objects_;
  std::vector<uint16_t> order_;
  std::vector<uint64_t> block_at_;  // per order-list element: its memory block, or 0
};

}  // namespace cvn::generated::fonts
