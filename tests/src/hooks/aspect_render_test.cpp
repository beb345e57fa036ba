/*
 * Checks how a chosen aspect ratio and upscaler setting change the guest's back buffer, device
 * size and display aspect. Pure size arithmetic is tested first, then a table of cases drives the
 * back-buffer hook, compares its log line and passes the canvas size to the device hook. The
 * upscaler flags are global, so each table case sets them for its own scope before asking for the
 * scale.
 */
#include "hooks/aspect_render.h"

#include <gtest/gtest.h>

#include "rex/testing/capture_sink.h"

namespace {

using cvn::hooks::ComputeBackBufferSize;

struct Upscaler {
  Upscaler(const char* upscaler, const char* quality)
      : saved_upscaler(cvn::flags::cvn_upscaler), saved_quality(cvn::flags::cvn_upscale_quality) {
    cvn::flags::cvn_upscaler = upscaler;
    cvn::flags::cvn_upscale_quality = quality;
  }
  // Runs on every exit from the scope, including the loop's continue and a failed ASSERT, so one
  // case's flags don't leak into the next.
  ~Upscaler() {
    cvn::flags::cvn_upscaler = saved_upscaler;
    cvn::flags::cvn_upscale_quality = saved_quality;
  }
  std::string saved_upscaler, saved_quality;
};

const cvn::AspectRatioInfo& Row(const char* key) { return cvn::AspectRatioRow(cvn::FindAspectRatio(key)); }

TEST(AspectRender, CanvasWidthsAndBackBufferSizes) {
  // Widths belong to a 720-line canvas. 5:4 would give 900, but 896 (56 x 16) is expected.
  const std::pair<const char*, uint32_t> canvases[] = {{"16:9", 1280}, {"16:10", 1152}, {"21:9", 1680},
                                                       {"32:9", 2560}, {"4:3", 960},    {"5:4", 896}};
  for (const auto& [key, width] : canvases) EXPECT_EQ(cvn::hooks::CanvasWidth(Row(key)), width) << key;
  // Widths land on multiples of 16 and heights on multiples of 8: 1280 / 1.5 = 853.3 is 53.3
  // units, so 53 x 16 = 848, while 480 is already 60 x 8.
  EXPECT_EQ(ComputeBackBufferSize(1280, 720, 1.5), std::make_pair(848u, 480u));
  EXPECT_EQ(ComputeBackBufferSize(1280, 720, 1.7), std::make_pair(752u, 424u));
  EXPECT_EQ(ComputeBackBufferSize(1280, 720, 2.0), std::make_pair(640u, 360u));
  EXPECT_EQ(ComputeBackBufferSize(1280, 720, 1.0), std::make_pair(1280u, 720u));
  EXPECT_EQ(ComputeBackBufferSize(8, 4, 100.0), std::make_pair(16u, 8u)) << "at least 16x8";
  EXPECT_EQ(ComputeBackBufferSize(48, 24, 2.0), std::make_pair(32u, 16u)) << "1.5 units round away from zero";
}

struct BackBufferCase {
  const char* aspect;
  const char* upscaler;
  const char* quality;
  uint32_t width, height;           // the guest's
  uint32_t back_width, back_height;  // after the back-buffer hook
  // Relative to the canvas, not the guest's size: 21:9 without upscaling goes from 1280 to 1680
  // and still expects false.
  bool changed;
  uint32_t device_width, device_height;  // the device hook's result for the canvas size
  // Null means that the hook must log nothing.
  const char* line;
};

TEST(AspectRender, BackBufferAndDeviceHooksTable) {
  const BackBufferCase cases[] = {
      {"16:9", "off", "native", 1280, 720, 1280, 720, false, 1280, 720, nullptr},
      {"16:9", "fsr", "quality", 1280, 720, 848, 480, true, 848, 480, "Guest back buffer: 848x480 (16:9, canvas 1280x720)"},
      {"21:9", "off", "native", 1280, 720, 1680, 720, false, 1680, 720, "Guest back buffer: 1680x720 (21:9, canvas 1680x720)"},
      {"4:3", "fsr", "performance", 1280, 720, 480, 360, true, 480, 360, "Guest back buffer: 480x360 (4:3, canvas 960x720)"},
      {"16:9", "fsr", "balanced", 640, 480, 640, 480, false, 1280, 720,
       "Guest back buffer is 640x480, not the expected 1280x720; keeping it"},
      {"21:9", "off", "native", 640, 480, 640, 480, false, 1680, 720,
       "Guest back buffer is 640x480, not the expected 1280x720; keeping it"},
      {"16:9", "off", "native", 640, 480, 640, 480, false, 1280, 720, nullptr},
  };
  for (const BackBufferCase& c : cases) {
    Upscaler upscaler(c.upscaler, c.quality);
    const cvn::AspectRatioInfo& row = Row(c.aspect);
    rex::testing::ScopedCapture capture("core");
    uint64_t width = c.width, height = c.height;
    cvn::hooks::AspectBackBuffer(row, cvn::hooks::UpscaleScale(), &width, &height);
    EXPECT_EQ(width, c.back_width) << c.aspect << " " << c.upscaler;
    EXPECT_EQ(height, c.back_height) << c.aspect << " " << c.upscaler;
    const auto records = capture.records();
    if (c.line == nullptr) {
      EXPECT_TRUE(records.empty()) << c.aspect;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.aspect;
    EXPECT_EQ(records[0].text, c.line);
    EXPECT_TRUE(records[0].ComesFrom("src/hooks/aspect_render")) << records[0].file;
    EXPECT_GT(records[0].line, 1);
    // A guest size other than 1280x720 is kept as it is, so the checks below don't apply to those
    // rows.
    if (c.width != 1280) continue;
    // Takes no arguments, so it has to follow this case's AspectBackBuffer call.
    EXPECT_EQ(cvn::hooks::BackBufferChanged(), c.changed) << c.aspect;
    uint64_t device_width = cvn::hooks::CanvasWidth(row), device_height = 720;
    cvn::hooks::UpscaleDeviceBackBuffer(row, cvn::hooks::UpscaleScale(), &device_width, &device_height);
    EXPECT_EQ(device_width, c.device_width) << c.aspect;
    EXPECT_EQ(device_height, c.device_height) << c.aspect;
  }
}

TEST(AspectRender, DisplayAspectFollowsTheCanvasOnlyForTheSingleSixteenByNine) {
  // Rounding 16/9 to float and widening it gives about 1.77777779, which differs from the double
  // quotient; the hook replaces just this value.
  double aspect = double(float(16.0 / 9.0));
  cvn::hooks::AspectDisplayAspect(Row("21:9"), &aspect);
  EXPECT_NEAR(aspect, 1680.0 / 720.0, 1e-12);
  aspect = 16.0 / 9.0;  // exactly, in double precision: not the game's value
  cvn::hooks::AspectDisplayAspect(Row("21:9"), &aspect);
  EXPECT_EQ(aspect, 16.0 / 9.0);
  aspect = double(float(16.0 / 9.0));
  cvn::hooks::AspectDisplayAspect(Row("16:9"), &aspect);
  EXPECT_EQ(aspect, double(float(16.0 / 9.0)));
}

}  // namespace
