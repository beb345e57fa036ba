// The second game's audio priority and save diagnostics hooks: what they log, and their caps.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "generated/cvn2/generated_functions.h"
#include "hooks/save_diagnostics.h"
#include "rex/kernel.h"
#include "rex/memory.h"
#include "rex/testing/capture_sink.h"

namespace {

// Drives the save, content and audio hooks with hand-filled registers and guest structures, then
// checks the text and number of the records captured on the "core" logger. Each fixture test gets
// fresh guest memory and a registered kernel, writes its input at the fixed guest addresses below
// and calls a hook as guest code would. Stub statuses choose between success and failure and stay
// set until TearDown clears them. A capture has to exist before the first call whose record is
// counted.
constexpr uint32_t kResults = 0x40000000;
constexpr uint32_t kSettings = 0x40001000;
constexpr uint32_t kRoot = 0x40002000;
constexpr uint32_t kContent = 0x40003000;
constexpr uint32_t kWords = 0x40004000;

class SaveDiagnosticsTest : public ::testing::Test {
 protected:
  // The kernel takes a raw pointer to the memory and is then registered globally, so the memory
  // has to come first.
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
    kernel_ = std::make_unique<rex::system::KernelState>(memory_.get(), std::filesystem::path());
    rex::system::SetKernelState(kernel_.get());
  }
  // Unregisters the kernel while it still exists, then resets the statuses that tests change. They
  // are kept per function address outside the fixture and would otherwise carry over into the next
  // test.
  void TearDown() override {
    rex::system::SetKernelState(nullptr);
    for (uint32_t f : {0x82A4EF08u, 0x82A4EF70u, 0x829AC488u}) cvn::generated::SetStubStatus(f, 0);
  }
  uint8_t* base() const { return memory_->virtual_membase(); }
  // Copies up to and including the terminator, so an empty string still writes one zero byte.
  void Text(uint32_t address, const char* text) {
    for (size_t i = 0;; ++i) {
      rex::StoreBE8(base(), address + uint32_t(i), uint8_t(text[i]));
      if (text[i] == '\0') break;
    }
  }
  // A result block of profile settings: {source, id, size} each.
  void Results(std::initializer_list<std::array<uint32_t, 3>> settings, uint32_t array = kResults + 8) {
    rex::StoreBE32(base(), kResults, uint32_t(settings.size()));
    // Only the stored pointer follows the array argument. The entries stay at kResults + 8, which
    // lets a test build a header that does not match its data.
    rex::StoreBE32(base(), kResults + 4, array);
    uint32_t at = kResults + 8;
    for (const auto& s : settings) {
      rex::StoreBE32(base(), at, s[0]);
      rex::StoreBE32(base(), at + 16, s[1]);
      rex::StoreBE32(base(), at + 32, s[2]);
      at += 40;
    }
  }
  // Puts the user in r4, the number of settings asked for in r5 and the result block in r8. Tests
  // build it anew for each call because the call leaves its status in r3.
  rex::PPCContext ProfileRead(uint32_t asked) const {
    rex::PPCContext ctx;
    ctx.r4 = 1;
    ctx.r5 = asked;
    ctx.r8 = kResults;
    return ctx;
  }

  // Declared before the kernel so that it is destroyed after it, as the kernel was given a raw
  // pointer to it.
  std::unique_ptr<rex::memory::Memory> memory_;
  std::unique_ptr<rex::system::KernelState> kernel_;
};

std::vector<std::string> Texts(rex::testing::ScopedCapture& capture) {
  std::vector<std::string> texts;
  for (const auto& record : capture.records()) texts.push_back(record.text);
  return texts;
}

TEST_F(SaveDiagnosticsTest, TitleSettingsAreListedOnceAndOnlyWhenThereAreSome) {
  Results({{1, 0x10040001, 8}});  // not a title setting: bits 0x3F00 not all set
  rex::testing::ScopedCapture capture("core");
  rex::PPCContext ctx = ProfileRead(1);
  sub_82A4EF08(ctx, base());
  EXPECT_TRUE(capture.records().empty()) << "the mark stays clear";
  // Both 63E8 ids have all of 0x3F00 set and are listed; 0x10040002 has none of it and is left
  // out. A source of 0 prints as unset instead of a size.
  Results({{1, 0x63E83FFF, 1000}, {0, 0x10040002, 4}, {0, 0x63E83FFE, 0}});
  ctx = ProfileRead(3);
  sub_82A4EF08(ctx, base());
  ctx = ProfileRead(3);
  sub_82A4EF08(ctx, base());
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Profile title settings: user=1 63E83FFF 1000 bytes, 63E83FFE unset");
  EXPECT_EQ(records[0].function, "(anonymous namespace)::LogTitleSettings");
  EXPECT_TRUE(records[0].ComesFrom("src/hooks/save_diagnostics")) << records[0].file;
  EXPECT_GT(records[0].line, 1);
}

TEST_F(SaveDiagnosticsTest, TitleSettingsListIgnoresMalformedResults) {
  Results({{1, 0x63E83FFF, 8}}, kResults + 12);
  EXPECT_EQ(cvn::hooks::TitleSettingsList(base(), kResults, 1), "") << "array not right after the header";
  Results({{1, 0x63E83FFF, 8}});
  // A count of 33 rejects the whole block, although its first entry is valid.
  rex::StoreBE32(base(), kResults, 33);
  EXPECT_EQ(cvn::hooks::TitleSettingsList(base(), kResults, 0xFFFFFFFF), "") << "more than 32 results";
  // The smaller of the block's count and the number asked for limits the list: 1 against
  // 0xFFFFFFFF gives one entry, 1 against 0 gives none.
  rex::StoreBE32(base(), kResults, 1);
  EXPECT_EQ(cvn::hooks::TitleSettingsList(base(), kResults, 0xFFFFFFFF), "63E83FFF 8 bytes") << "bounded by the count";
  EXPECT_EQ(cvn::hooks::TitleSettingsList(base(), kResults, 0), "");
}

TEST_F(SaveDiagnosticsTest, ProfileFailuresAreCappedAndPendingOrShortBuffersAreNoFailure) {
  rex::testing::ScopedCapture capture("core");
  // 997 is the pending read and 122 the short buffer. Neither is logged, yet both must still reach
  // the caller in r3.
  for (uint32_t status : {122u, 997u}) {
    cvn::generated::SetStubStatus(0x82A4EF08, status);
    rex::PPCContext ctx = ProfileRead(2);
    sub_82A4EF08(ctx, base());
    EXPECT_EQ(ctx.r3, status);
  }
  EXPECT_TRUE(capture.records().empty());
  cvn::generated::SetStubStatus(0x82A4EF08, 1627);
  cvn::generated::SetStubStatus(0x82A4EF70, 5);
  // The write record names the first setting by its id, which is at +16 of the entry as in a
  // result block.
  rex::StoreBE32(base(), kSettings + 16, 0x10040021);
  // Reads and writes alternate, so record 0 is a read and record 1 a write. Of the 26 failures
  // only 24 may be logged.
  for (int i = 0; i < 13; ++i) {
    rex::PPCContext ctx = ProfileRead(2);
    sub_82A4EF08(ctx, base());
    ctx = {};
    ctx.r3 = 2;
    ctx.r4 = 1;
    ctx.r5 = kSettings;
    sub_82A4EF70(ctx, base());
  }
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 24u);
  EXPECT_EQ(records[0].text, "Profile settings read failed: user=1 settings=2 status=1627");
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_EQ(records[0].function, "sub_82A4EF08");
  EXPECT_EQ(records[1].text, "Profile settings write failed: user=2 settings=1 first=10040021 status=5");
  EXPECT_EQ(records[1].function, "sub_82A4EF70");
}

TEST_F(SaveDiagnosticsTest, ContentCreateLogsItsFirst24CallsThenOnlyFailures) {
  Text(kRoot, "save");
  rex::StoreBE32(base(), kContent, 1);
  rex::StoreBE32(base(), kContent + 4, 2);
  Text(kContent + 264, "slot0.sav");
  rex::testing::ScopedCapture capture("core");
  const auto create = [&](uint32_t root, uint32_t data) {
    rex::PPCContext ctx;
    ctx.r3 = 0;
    ctx.r4 = root;
    ctx.r5 = data;
    ctx.r6 = 0x1B;  // the low four bits are the flags, all of them, the one of 8 included
    ctx.r7 = kWords;
    sub_829AC488(ctx, base());
  };
  create(kRoot, kContent);
  // A null root and null data must be logged without being followed: the root prints as <null>,
  // the numbers as 0 and the file name as empty.
  create(0, 0);
  for (int i = 0; i < 30; ++i) create(kRoot, kContent);
  cvn::generated::SetStubStatus(0x829AC488, 80);
  // The successful calls left 1 here. Clearing it keeps that old value out of the failure's
  // record.
  rex::StoreBE32(base(), kWords, 0);
  create(kRoot, kContent);
  const auto texts = Texts(capture);
  ASSERT_EQ(texts.size(), 25u);
  EXPECT_EQ(texts[0], "Content create: user=0 root=save device=1 type=2 file=slot0.sav flags=11 status=0 disposition=1");
  EXPECT_EQ(texts[1], "Content create: user=0 root=<null> device=0 type=0 file= flags=11 status=0 disposition=1");
  EXPECT_EQ(texts[24],
            "Content create failed: user=0 root=save device=1 type=2 file=slot0.sav flags=11 status=80 disposition=0");
}

TEST_F(SaveDiagnosticsTest, ContentCloseLogs24SuccessesAndEveryFailure) {
  Text(kRoot, "save");
  rex::testing::ScopedCapture capture("core");
  for (int i = 0; i < 30; ++i) {
    rex::PPCContext ctx;
    ctx.r3 = kRoot;
    sub_829AC518(ctx, base());
    ctx = {};
    if (i < 2) sub_829AC518(ctx, base());  // no root: the export fails
  }
  const auto records = capture.records();
  // 24 of the 30 successes plus both failures. If failures used up the cap as well, the 32 calls
  // would leave only 24 records.
  ASSERT_EQ(records.size(), 26u);
  EXPECT_EQ(records[0].text, "Content close: root=save status=0");
  EXPECT_EQ(records[1].text, "Content close failed: root=<null> status=87");
  EXPECT_EQ(records[1].level, spdlog::level::warn);
}

TEST_F(SaveDiagnosticsTest, EnumerationReportsTheEnumeratorsItemsOrMinusOne) {
  rex::testing::ScopedCapture capture("core");
  for (int i = 0; i < 14; ++i) {
    rex::PPCContext ctx;
    ctx.r3 = 0;
    ctx.r4 = 1;
    ctx.r5 = 1;
    // Odd calls pass no place for the enumerator and fail, so there are no items to count and -1
    // is logged. Both outcomes share one cap: with a cap of 12 each, all 14 calls would be logged.
    ctx.r9 = i % 2 == 0 ? kWords : 0;
    sub_829AC528(ctx, base());
  }
  const auto texts = Texts(capture);
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_EQ(texts[0], "Content enumerate: user=0 device=1 type=1 status=0 items=0");
  EXPECT_EQ(texts[1], "Content enumerate: user=0 device=1 type=1 status=87 items=-1");
}

TEST_F(SaveDiagnosticsTest, DeviceSelectorReportsTheChosenDevice) {
  rex::testing::ScopedCapture capture("core");
  rex::PPCContext ctx;
  ctx.r3 = 0;
  ctx.r4 = 1;
  ctx.r7 = kWords;
  sub_829ACA80(ctx, base());
  // With the call above this makes 13 calls, one more than may be logged.
  for (int i = 0; i < 12; ++i) {
    ctx = {};
    ctx.r7 = kWords;
    sub_829ACA80(ctx, base());
  }
  const auto texts = Texts(capture);
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_EQ(texts[0], "Content device selector: user=0 type=1 status=0 device=1");
}

TEST(AudioMixerPriority, TheFirstCallbackOnEachThreadLogsOnce) {
  rex::testing::ScopedCapture capture("core");
  // The counter outlives a single test, so only its growth is checked: two threads with three
  // calls each add 6.
  const uint32_t before = cvn::generated::g_audio_callbacks.load();
  const auto callbacks = [] {
    for (int i = 0; i < 3; ++i) {
      rex::PPCContext ctx;
      // With a null base, neither the hook nor the callback may touch guest memory.
      sub_82A25E50(ctx, nullptr);
    }
  };
  std::thread(callbacks).join();
  std::thread(callbacks).join();
  EXPECT_EQ(cvn::generated::g_audio_callbacks.load(), before + 6) << "the generated callback runs every time";
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    // Either text passes, because raising a thread's priority depends on what the host allows.
    EXPECT_TRUE(record.text == "Audio mixer callback thread priority: raised" ||
                record.text == "Audio mixer callback thread priority: unavailable")
        << record.text;
    EXPECT_TRUE(record.ComesFrom("src/hooks/audio_mixer_priority")) << record.file;
    EXPECT_GT(record.line, 1);
    EXPECT_EQ(record.function, "sub_82A25E50");
  }
}

}  // namespace
