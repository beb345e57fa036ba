// The console engine's object archives (".igb") that hold the first game's font atlases:
// locating the single image, and rewriting an archive with a new image in its place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cvn::hd_text {

inline constexpr std::uint32_t kIgbMagic = 0xFADA;

struct IgbFieldDescriptor {
  std::uint16_t meta_field = 0;
  std::uint16_t slot = 0;
  std::uint16_t size = 0;
};

struct IgbMetaObject {
  std::string name;
  std::vector<IgbFieldDescriptor> fields;
};

// A directory entry or an object.
struct IgbEntry {
  std::uint32_t type = 0;    // meta-object number
  std::uint64_t offset = 0;  // position of its first byte
  std::uint64_t size = 0;    // its stored size
};

// Positions are archive offsets, so a layout can be applied to the same bytes later.
struct IgbImageLayout {
  std::array<std::uint32_t, 12> header{};
  std::vector<std::string> meta_field_names;
  std::vector<IgbMetaObject> meta_objects;
  std::vector<IgbEntry> directory;
  std::vector<std::uint16_t> order;
  std::vector<IgbEntry> objects;
  std::uint64_t memory_start = 0;
  std::vector<std::uint64_t> memory_blocks;  // per order element; 0 for object elements
  std::uint64_t image_object = 0;
  std::uint64_t width_at = 0;
  std::uint64_t height_at = 0;
  std::uint64_t bytes_per_pixel_at = 0;
  std::uint64_t pixel_format_at = 0;
  std::uint64_t image_size_at = 0;
  std::uint64_t memory_ref_at = 0;
  std::uint64_t stride_at = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixel_format = 0;
  std::uint32_t bytes_per_pixel = 0;
  std::uint32_t stride = 0;
  std::uint32_t image_size = 0;
  std::uint64_t image_offset = 0;
  std::uint64_t memory_index = 0;
};

// The layout of a valid archive with exactly one image; empty for anything else.
std::optional<IgbImageLayout> ParseIgbImage(std::span<const std::uint8_t> archive);

// The archive with its image replaced by `pixels` of the new dimensions (same bytes per
// pixel, rows packed); empty when the archive is not valid or the sizes do not agree.
std::optional<std::vector<std::uint8_t>> ReplaceIgbImage(std::span<const std::uint8_t> archive,
                                                         std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::span<const std::uint8_t> pixels);

}  // namespace cvn::hd_text
