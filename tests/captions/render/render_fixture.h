// Shared set-up of the caption render tests: the caption font and the
// display stand-in in the case's platform root, and a guarded pixel buffer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "captions/render/subtitle_display.h"
#include "captions/text/ccpars_conv.h"
#include "platform/devices/display/display.h"
#include "platform/platform_root.h"
#include "platform/standins.h"
#include "tests/support/platform_root.h"

namespace rendertest {

// A region of W x H pixels inside a larger buffer whose border must stay
// untouched: every write outside the region shows.
struct Canvas {
  static constexpr int kBorder = 8;
  static constexpr uint16_t kGuard = 0xBEEF;
  int w, h, stride;
  std::vector<uint16_t> buf;
  Canvas(int width, int height, uint16_t fill = 0)
      : w(width),
        h(height),
        stride(width + 2 * kBorder),
        buf(static_cast<size_t>(stride) * (height + 2 * kBorder), kGuard) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  uint16_t& at(int x, int y) {
    return buf[static_cast<size_t>(y + kBorder) * stride + x + kBorder];
  }
  uint16_t* origin() { return &at(0, 0); }
  // Makes it the renderer's target.
  void target() {
    kvo_font_set_buffer(origin());
    kvo_font_set_region(w, h, stride);
  }
  bool border_intact() const {
    for (int y = 0; y < h + 2 * kBorder; ++y)
      for (int x = 0; x < stride; ++x) {
        bool inside = x >= kBorder && x < kBorder + w && y >= kBorder && y < kBorder + h;
        if (!inside && buf[static_cast<size_t>(y) * stride + x] != kGuard) return false;
      }
    return true;
  }
  int count(uint16_t v) {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += at(x, y) == v;
    return n;
  }
  // The rows as text: '.' for `empty`, '#' for anything else.
  std::string picture(uint16_t empty = 0) {
    std::string s;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) s += at(x, y) == empty ? '.' : '#';
      s += '\n';
    }
    return s;
  }
};

// The caption font installed by the build (scripts/install-font.sh) linked
// into the case's root; false when it is not there.
inline bool link_font() {
  const std::string font = KVO_CAPTION_FONT;
  if (!std::filesystem::exists(font)) return false;
  const std::string dst = kvo::test::prepare_path(KVO_CAPTION_FONT_PATH);
  std::error_code ec;
  std::filesystem::create_symlink(font, dst, ec);
  return !ec;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CCPARS_Palette_Init(4);
    kvo_fontDraw_init();
    kvo_font_set_direction(0, 2);
  }
  void TearDown() override { kvo_font_close(); }

  // Opens the caption font (skips the case when it is not installed).
  bool open_font() {
    if (!link_font()) return false;
    return kvo_font_init() == 0;
  }
};

#define REQUIRE_FONT()                                                                        \
  do {                                                                                        \
    if (!open_font()) GTEST_SKIP() << "caption font not installed (scripts/install-font.sh)"; \
  } while (0)

// The display stand-in in the case's root.
class DisplayTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    kvo::platform::install_standins();
    kvo::platform::display::install();
  }
  void TearDown() override {
    subtitle_memory_destroy();
    subtitle_display_call_hooks();
    subtitle_display_exit();
    subtitle_display_set_enable(1);
    kvo::platform::display::uninstall();
    RenderTest::TearDown();
  }
};

}  // namespace rendertest
