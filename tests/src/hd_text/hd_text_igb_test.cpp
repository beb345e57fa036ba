/*
 * Checks the reader that finds the pixel block of an image inside an IGB archive, and the writer
 * that swaps in an image of another size. BuildIgb turns a description into bytes and records
 * where each part landed, so the tests can compare positions or overwrite a single word.
 * ParseIgbImage has to refuse archives whose lengths, counts and references disagree, because
 * ReplaceIgbImage relies on the positions it finds to patch the sizes and move the blocks behind
 * the pixels. Words are 32 bits, little-endian.
 */
#include "hd_text/hd_text_igb.h"

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/igb_builder.h"

namespace {

using cvn::fixtures::BuildIgb;
using cvn::fixtures::GetLe32;
using cvn::fixtures::IgbAtlasFieldOffset;
using cvn::fixtures::IgbAtlasOptions;
using cvn::fixtures::IgbBuilt;
using cvn::fixtures::IgbDesc;
using cvn::fixtures::MakeAtlasIgbDesc;
using cvn::fixtures::PutLe32;
using cvn::hd_text::ParseIgbImage;
using cvn::hd_text::ReplaceIgbImage;

// Slot numbers identify the image's fields in its meta-object, whatever order the descriptors come
// in.
constexpr std::uint16_t kWidthSlot = 2, kHeightSlot = 3, kBppSlot = 4, kSizeSlot = 12,
                        kMemoryRefSlot = 13, kStrideSlot = 19;

// Gives the absolute byte position of an image field. The image is object 1 of the built archive,
// so a description that moves it needs another index here.
std::uint64_t ImageField(const IgbBuilt& built, const IgbDesc& desc, std::uint16_t slot) {
  return built.object_at[1] + IgbAtlasFieldOffset(desc, slot);
}

TEST(IgbRead, LocatesTheImageAndEveryPositionOfASoundAtlas) {
  const IgbDesc desc = MakeAtlasIgbDesc({.width = 4, .height = 2, .pixel_format = 7});
  const IgbBuilt built = BuildIgb(desc);
  const auto layout = ParseIgbImage(built.bytes);
  ASSERT_TRUE(layout);

  // The header is an array of 4-byte words: word 10 is at byte 40 and word 6 at byte 24. The tests
  // below patch it by byte position.
  EXPECT_EQ(layout->header[10], 0xFADAu);
  EXPECT_EQ(layout->header[1], 0x11111111u);
  EXPECT_EQ(layout->meta_field_names, desc.meta_fields);
  ASSERT_EQ(layout->meta_objects.size(), 4u);
  EXPECT_EQ(layout->meta_objects[2].name, "igImage");
  EXPECT_EQ(layout->meta_objects[2].fields.size(), desc.meta_objects[2].fields.size());
  EXPECT_EQ(layout->directory.size(), 5u);
  EXPECT_EQ(layout->directory[3].offset, built.directory_entry_at[3]);
  EXPECT_EQ(layout->order, (std::vector<std::uint16_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(layout->objects.size(), 2u);
  EXPECT_EQ(layout->objects[1].offset, built.object_at[1]);
  EXPECT_EQ(layout->memory_start, built.memory_at);
  // The list is indexed by order element, with 0 for elements that are objects. Elements 1, 3 and
  // 4 are the memory blocks, so the image's memory index 3 leads to the second block built.
  EXPECT_EQ(layout->memory_blocks,
            (std::vector<std::uint64_t>{0, built.memory_block_at[0], 0, built.memory_block_at[1],
                                        built.memory_block_at[2]}));
  EXPECT_EQ(layout->image_object, 1u);
  EXPECT_EQ(layout->width_at, ImageField(built, desc, kWidthSlot));
  EXPECT_EQ(layout->height_at, ImageField(built, desc, kHeightSlot));
  EXPECT_EQ(layout->bytes_per_pixel_at, ImageField(built, desc, kBppSlot));
  EXPECT_EQ(layout->pixel_format_at, ImageField(built, desc, 6));
  EXPECT_EQ(layout->image_size_at, ImageField(built, desc, kSizeSlot));
  EXPECT_EQ(layout->memory_ref_at, ImageField(built, desc, kMemoryRefSlot));
  EXPECT_EQ(layout->stride_at, ImageField(built, desc, kStrideSlot));
  EXPECT_EQ(layout->width, 4u);
  EXPECT_EQ(layout->height, 2u);
  EXPECT_EQ(layout->bytes_per_pixel, 4u);
  EXPECT_EQ(layout->pixel_format, 7u);
  // The stride is 4 bytes * 4 pixels = 16, and the image size is 16 * 2 rows = 32.
  EXPECT_EQ(layout->stride, 16u);
  EXPECT_EQ(layout->image_size, 32u);
  EXPECT_EQ(layout->memory_index, 3u);
  EXPECT_EQ(layout->image_offset, built.memory_block_at[1]);
}

TEST(IgbRead, EveryShorterPrefixIsRefused) {
  const IgbBuilt built = BuildIgb(MakeAtlasIgbDesc());
  for (std::size_t n = 0; n < built.bytes.size(); ++n) {
    const std::span<const std::uint8_t> prefix(built.bytes.data(), n);
    EXPECT_FALSE(ParseIgbImage(prefix)) << "prefix of " << n << " bytes";
  }
}

// Some changes, such as one inside the pixels, leave the archive readable, so success is allowed.
// What must hold then is that the image still ends within the bytes. 0x7F and 0xFF in the top byte
// of a word give very large lengths and positions.
TEST(IgbRead, CorruptingAnySingleByteNeverReadsOutsideTheArchive) {
  const IgbBuilt built = BuildIgb(MakeAtlasIgbDesc());
  for (std::size_t i = 0; i < built.bytes.size(); ++i) {
    for (std::uint8_t value : {0x00, 0x01, 0x7F, 0xFF}) {
      auto bytes = built.bytes;
      bytes[i] = value;
      // Heap copies of exact length: a read past the end shows under the sanitizers.
      std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
      const auto layout = ParseIgbImage(exact);
      if (layout) {
        EXPECT_LE(layout->image_offset + layout->image_size, exact.size());
      }
    }
  }
}

// A change to a sound atlas (its description or its bytes) and whether it still reads.
struct IgbCase {
  // The defaults let a row give just what it needs: no byte change, and refusal as the expected
  // outcome. change_spec alters the description before the archive is built, so the result follows
  // from it, while change_bytes alters finished bytes and leaves everything around them as it was.
  IgbCase(std::string n, std::function<void(IgbDesc&)> desc,
          std::function<void(IgbBuilt&, const IgbDesc&)> bytes = nullptr, bool ok = false)
      : name(std::move(n)), change_spec(std::move(desc)), change_bytes(std::move(bytes)),
        readable(ok) {}
  std::string name;
  std::function<void(IgbDesc&)> change_spec;
  std::function<void(IgbBuilt&, const IgbDesc&)> change_bytes;
  bool readable = false;
};

// The length is the first word of a section and counts itself.
void SetSectionLength(IgbBuilt& b, int section, std::uint32_t length) {
  PutLe32(b.bytes, b.section_at[section], length);
}

std::vector<IgbCase> IgbCases() {
  auto bytes = [](std::function<void(IgbBuilt&, const IgbDesc&)> f) { return f; };
  std::vector<IgbCase> cases = {
      {"47 bytes", nullptr, bytes([](IgbBuilt& b, const IgbDesc&) { b.bytes.resize(47); })},
      {"magic other than 0xFADA", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, 40, 0xFADB); })},
      {"section A longer than the archive", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) {
         // The section starts behind the header, so a length equal to the whole archive runs past
         // its end.
         SetSectionLength(b, 0, static_cast<std::uint32_t>(b.bytes.size()));
       })},
      {"section C longer than the bytes left", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) {
         // One more than the bytes from the start of the section to the end of the archive, the
         // smallest length that does not fit.
         SetSectionLength(b, 2, static_cast<std::uint32_t>(b.bytes.size() - b.section_at[2] + 1));
       })},
      {"meta-field names ending before the table's end", [](IgbDesc& s) { s.meta_field_table_slack = 40; },
       nullptr, true},
      {"last meta-field name running past the table's end", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc& s) {
         // Descriptors are 12 bytes each and begin with the length of the name. Raising the last
         // length by the unused bytes at the table's end plus one makes that name overrun the
         // table by a single byte.
         const std::uint64_t last = b.meta_field_table_at + 12 * (s.meta_fields.size() - 1);
         PutLe32(b.bytes, last, GetLe32(b.bytes, last) + s.meta_field_table_slack + 1);
       })},
      {"more meta-fields than the table holds", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, 36, 0x20000000); })},
      {"meta-object table with a byte left over", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, 8, GetLe32(b.bytes, 8) + 1); })},
      {"meta-object descriptors past the table's end", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, b.meta_object_table_at + 3 * 24 + 12, 0xFFFFFFFF); })},
      {"directory entry shorter than 8 bytes", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, b.directory_entry_at[0] + 4, 7); })},
      {"directory entry past the directory's end", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, b.directory_entry_at[4] + 4, 28); })},
      {"order list counting more entries than its size holds", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, b.order_list_at + 4, 7); })},
      {"order list size beyond the archive", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, b.order_list_at, 0xFFFFFFF0); })},
      {"order list naming a directory entry that does not exist", [](IgbDesc& s) { s.order[4] = 5; }},
      {"object of a type beyond the meta-objects", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, b.object_at[0], 4); })},
      {"object count H5 off by one", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, 20, 3); })},
      {"one byte after the last memory block", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { b.bytes.push_back(0); })},
      {"one byte after the last memory block, counted in H6", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) {
         // Even with the total in H6 corrected, the extra byte belongs to no block. The blocks
         // have to fill the memory section exactly.
         b.bytes.push_back(0);
         PutLe32(b.bytes, 24, GetLe32(b.bytes, 24) + 1);
       })},
      {"last block one byte short of the archive's end", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) {
         // Archive and H6 agree again here, but the size recorded for the last block now reaches
         // one byte too far.
         b.bytes.pop_back();
         PutLe32(b.bytes, 24, GetLe32(b.bytes, 24) - 1);
       })},
      {"order element of a directory entry of another type",
       [](IgbDesc& s) { s.directory[0].type = cvn::fixtures::kIgbTextureAttrType; }},
      {"order element of a directory entry type beyond the table",
       [](IgbDesc& s) { s.directory[0].type = 99; }},
      {"memory directory entry shorter than 16 bytes",
       [](IgbDesc& s) { s.directory[4].body.resize(4); }},
      {"memory block count H7 off by one", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc&) { PutLe32(b.bytes, 28, 2); })},
      {"two well-formed images",
       [](IgbDesc& s) {
         // Object, directory entry and order element are added together: the new entry has index
         // 5, which the order list then names. The archive stays consistent, so it is the choice
         // between two images that gets refused.
         s.objects.push_back(s.objects[1]);
         s.directory.push_back({cvn::fixtures::kIgbObjectDirEntryType, {2, 0, 0, 0}});
         s.order.push_back(5);
       }},
      {"no image", [](IgbDesc& s) { s.meta_objects[2].name = "igImagf"; }},
      {"image fields not adding up to its size", [](IgbDesc& s) { s.objects[1].body.resize(s.objects[1].body.size() + 4); }},
      {"image size field declared with size 8",
       [](IgbDesc& s) {
         for (auto& f : s.meta_objects[2].fields) {
           if (f.slot == kSizeSlot) f.size = 8;
         }
         // The body grows with the declared size so that the fields still add up, leaving the
         // width of the field as the fault.
         s.objects[1].body.resize(s.objects[1].body.size() + 4);
       }},
      {"extra field of an unrelated slot with an odd size",
       [](IgbDesc& s) {
         s.meta_objects[2].fields.push_back({cvn::fixtures::kIgbVec4Field, 40, 7});
         s.objects[1].body.resize(s.objects[1].body.size() + 7);
       },
       nullptr, true},
      {"later descriptor of a read slot replaces the earlier one",
       [](IgbDesc& s) {
         // A second width field after the first: its value (0) is the one read.
         s.meta_objects[2].fields.push_back({cvn::fixtures::kIgbUnsignedIntField, kWidthSlot, 4});
         // The added bytes are zero. A width of 0 no longer fits the stride of 8, so the refusal
         // shows that the later descriptor was read.
         s.objects[1].body.resize(s.objects[1].body.size() + 4);
       }},
      {"width field of type igIntMetaField",
       [](IgbDesc& s) { s.meta_objects[2].fields[2].meta_field = cvn::fixtures::kIgbIntField; }},
      {"descriptor naming a meta-field beyond the table",
       [](IgbDesc& s) { s.meta_objects[2].fields[0].meta_field = 6; }},
      {"image without a stride field",
       [](IgbDesc& s) {
         // The stride is the last field; taking away its descriptor and its 4 bytes together keeps
         // the field sizes adding up.
         s.meta_objects[2].fields.pop_back();
         s.objects[1].body.erase(s.objects[1].body.end() - 4, s.objects[1].body.end());
       }},
      {"memory reference beyond the order list", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc& s) { PutLe32(b.bytes, ImageField(b, s, kMemoryRefSlot), 5); })},
      {"memory reference to an object element", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc& s) { PutLe32(b.bytes, ImageField(b, s, kMemoryRefSlot), 2); })},
      {"memory reference to another block", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc& s) { PutLe32(b.bytes, ImageField(b, s, kMemoryRefSlot), 1); })},
      {"zero bytes per pixel", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc& s) { PutLe32(b.bytes, ImageField(b, s, kBppSlot), 0); })},
      {"stride other than bytes per pixel times width", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc& s) { PutLe32(b.bytes, ImageField(b, s, kStrideSlot), 12); })},
      {"image size other than stride times height", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc& s) { PutLe32(b.bytes, ImageField(b, s, kSizeSlot), 24); })},
      {"width times bytes per pixel wrapping 32 bits onto the stride", nullptr,
       bytes([](IgbBuilt& b, const IgbDesc& s) {
         // 4 x 0x40000001 = 0x1'00000004: equal to the stride of 4 only when it wraps.
         PutLe32(b.bytes, ImageField(b, s, kWidthSlot), 0x40000001);
         // The image size of 16 no longer equals this stride times 2 rows either, so a separate
         // test below isolates the product.
         PutLe32(b.bytes, ImageField(b, s, kStrideSlot), 4);
       })},
      {"pixel block referenced by two order elements",
       [](IgbDesc& s) {
         // Both order elements would share directory entry 3 and with it the one word holding the
         // block's size. Replacing the image rewrites that word, which would also change the size
         // of the other block.
         s.order.push_back(3);
         s.memory_blocks.push_back(s.memory_blocks[1]);
       }},
  };
  // A length below 4 does not even cover the section's own length word.
  for (std::uint32_t length : {0u, 1u, 2u, 3u}) {
    cases.push_back({"section A length " + std::to_string(length), nullptr,
                     bytes([length](IgbBuilt& b, const IgbDesc&) { SetSectionLength(b, 0, length); })});
  }
  return cases;
}

TEST(IgbRead, TableOfDamagedArchives) {
  for (const IgbCase& c : IgbCases()) {
    IgbDesc desc = MakeAtlasIgbDesc({.width = 2, .height = 2});
    // The order matters: the description is changed first, then built, and the bytes are patched
    // last at positions taken from the finished archive.
    if (c.change_spec) c.change_spec(desc);
    IgbBuilt built = BuildIgb(desc);
    if (c.change_bytes) c.change_bytes(built, desc);
    EXPECT_EQ(ParseIgbImage(built.bytes).has_value(), c.readable) << c.name;
  }
}

TEST(IgbRead, WidthTimesBytesPerPixelIsFormedIn64Bits) {
  // The wrapping case above, with the stride set so that the product is the only fault.
  IgbDesc desc = MakeAtlasIgbDesc({.width = 1, .height = 2});
  IgbBuilt built = BuildIgb(desc);
  ASSERT_TRUE(ParseIgbImage(built.bytes));
  // Wrapped to 32 bits, 0x40000001 * 4 is 4, which equals the stride, and 4 * 2 rows equals the
  // image size of 8. Every other check would pass, so the full 64-bit product is needed to refuse
  // this.
  PutLe32(built.bytes, ImageField(built, desc, kWidthSlot), 0x40000001);
  EXPECT_FALSE(ParseIgbImage(built.bytes));
}

TEST(IgbWrite, UpscalingA256AtlasTo512ChangesOnlyThePixelsAndSixWords) {
  const IgbDesc desc = MakeAtlasIgbDesc({.width = 256, .height = 256, .pixel_format = 5});
  const IgbBuilt built = BuildIgb(desc);
  const auto& old = built.bytes;
  const auto before = ParseIgbImage(old);
  ASSERT_TRUE(before);
  const auto pixels = cvn::fixtures::IgbPatternPixels(512 * 512 * 4, 77);

  const auto written = ReplaceIgbImage(old, 512, 512, pixels);
  ASSERT_TRUE(written);
  const auto& out = *written;
  // The image grows from 256 * 256 * 4 = 262144 bytes to 1048576, and the archive by the
  // difference, 786432.
  ASSERT_EQ(out.size(), old.size() + 786432);

  const std::uint64_t block = before->image_offset;
  // The pixel block's size is also stored in its directory entry, 12 bytes in. If it stayed at the
  // old value, the blocks after it would be looked for in the wrong place.
  const std::uint64_t owner_size_at = built.directory_entry_at[3] + 12;
  EXPECT_EQ(GetLe32(out, 24), GetLe32(old, 24) + 786432);
  EXPECT_EQ(GetLe32(out, before->width_at), 512u);
  EXPECT_EQ(GetLe32(out, before->height_at), 512u);
  EXPECT_EQ(GetLe32(out, before->stride_at), 2048u);
  EXPECT_EQ(GetLe32(out, before->image_size_at), 1048576u);
  EXPECT_EQ(GetLe32(out, owner_size_at), 1048576u);

  const std::uint64_t rewritten[] = {24, before->width_at, before->height_at, before->stride_at,
                                     before->image_size_at, owner_size_at};
  for (std::uint64_t i = 0; i < block; ++i) {
    const bool in_rewritten_word = std::any_of(std::begin(rewritten), std::end(rewritten),
                                               [&](std::uint64_t at) { return i >= at && i < at + 4; });
    if (!in_rewritten_word) {
      // ASSERT stops at the first difference, where EXPECT could report every following byte.
      ASSERT_EQ(out[i], old[i]) << "byte " << i;
    }
  }
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.begin() + block));
  // The blocks behind the pixels are carried over unchanged and merely start later.
  EXPECT_TRUE(std::equal(old.begin() + block + before->image_size, old.end(),
                         out.begin() + block + pixels.size()));

  const auto after = ParseIgbImage(out);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->width, 512u);
  EXPECT_EQ(after->height, 512u);
  EXPECT_EQ(after->stride, 2048u);
  EXPECT_EQ(after->image_size, 1048576u);
  EXPECT_EQ(after->header[6], before->header[6] + 786432);
  EXPECT_EQ(after->pixel_format, 5u);
  EXPECT_EQ(after->bytes_per_pixel, 4u);
  EXPECT_EQ(after->image_offset, before->image_offset);
  EXPECT_EQ(after->memory_start, before->memory_start);
  EXPECT_EQ(after->width_at, before->width_at);
  EXPECT_EQ(after->stride_at, before->stride_at);
  // Block 4 follows the pixels and moves by the growth; the image itself starts where it did.
  EXPECT_EQ(after->memory_blocks[4], before->memory_blocks[4] + 786432);
}

TEST(IgbWrite, RefusesSizesThatDoNotAgree) {
  const IgbBuilt built = BuildIgb(MakeAtlasIgbDesc({.width = 4, .height = 4}));
  const auto& a = built.bytes;
  const std::vector<std::uint8_t> exact(8 * 8 * 4, 1);
  EXPECT_TRUE(ReplaceIgbImage(a, 8, 8, exact));
  // With a zero dimension the empty span has the matching size, so it is the zero itself that has
  // to be refused.
  EXPECT_FALSE(ReplaceIgbImage(a, 0, 8, std::vector<std::uint8_t>{}));
  EXPECT_FALSE(ReplaceIgbImage(a, 8, 0, std::vector<std::uint8_t>{}));
  EXPECT_FALSE(ReplaceIgbImage(a, 8, 8, std::vector<std::uint8_t>(exact.size() + 1)));
  EXPECT_FALSE(ReplaceIgbImage(a, 8, 8, std::vector<std::uint8_t>(exact.size() - 1)));
  auto broken = a;
  // Byte 40 holds the magic value. An archive that cannot be read cannot be rewritten, even with
  // pixels of the right size.
  PutLe32(broken, 40, 0);
  EXPECT_FALSE(ReplaceIgbImage(broken, 8, 8, exact));
}

TEST(IgbWrite, RefusesAnImageOf2GiBOrMore) {
  // 16384 x 32768 x 4 = 2^31 bytes; the span is reserved address space, never touched.
  constexpr std::size_t kSize = std::size_t{1} << 31;
  // The mapping provides a span of the matching length without using that much memory, so the size
  // limit is what refuses the image. 2^31 is the first byte count beyond a signed 32-bit integer.
  // The refusal has to come before the pixels are copied.
  void* region = mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const IgbBuilt built = BuildIgb(MakeAtlasIgbDesc());
  const std::span<const std::uint8_t> pixels(static_cast<const std::uint8_t*>(region), kSize);
  // EXPECT lets the test go on after a failure, so the mapping is still released.
  EXPECT_FALSE(ReplaceIgbImage(built.bytes, 16384, 32768, pixels));
  munmap(region, kSize);
}

}  // namespace
