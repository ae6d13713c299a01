// Shared set-up of the caption decoder tests: the caption font and display
// stand-in in a fresh root, HDMI 1080 output, a settable stream clock, and
// helpers that record what reaches the font renderer and the device.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "captions/text/ccpars_conv.h"
#include "platform/devices/display/caption_capture.h"
#include "platform/devices/display/display.h"
#include "platform/kvo_extend_display.h"
#include "platform/standins.h"
#include "tests/captions/parser/pes_builder.h"
#include "tests/support/platform_root.h"

namespace dectest {

using captest::Bytes;

inline std::atomic<int64_t> g_stc_ms{0};

inline int test_stc(int, uint32_t, uint32_t* hi, uint32_t* lo) {
  const uint64_t v = static_cast<uint64_t>(g_stc_ms.load()) * 90;
  *hi = static_cast<uint32_t>(v >> 32);
  *lo = static_cast<uint32_t>(v);
  return 0;
}

struct Drawn {
  int type;
  uint32_t code, nonspacing;
};
inline std::vector<Drawn> g_drawn;
inline void record_draw(void*, int type, uint32_t code, uint32_t ns) {
  g_drawn.push_back({type, code, ns});
}

inline bool link_font() {
  const std::string font = KVO_CAPTION_FONT;
  if (!std::filesystem::exists(font)) return false;
  std::error_code ec;
  std::filesystem::create_symlink(font, kvo::test::prepare_path(KVO_CAPTION_FONT_PATH), ec);
  return !ec;
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    have_font_ = link_font();
    kvo::platform::install_standins();
    kvo::platform::display::install();
    prop_set("persist.sys.output_mode", 1);
    prop_set("persist.sys.hdmi_resolution", 0);
    subtitle_demux_ops ops{};
    ops.get_stc = test_stc;
    subtitle_set_demux_ops(&ops);
    g_stc_ms = 1000;
    g_drawn.clear();
    subtitle_set_draw_observer(record_draw, nullptr);
  }
  void TearDown() override {
    if (started_) {
      subtitle_display_set_run(0);
      subtitle_demux_exit();
    }
    subtitle_set_draw_observer(nullptr, nullptr);
    subtitle_set_drcs_observer(nullptr, nullptr);
    subtitle_display_set_enable(1);
    CCPARS_DRCS_Clear();
    kvo::platform::display::uninstall();
  }

  // Starts the decoder for a broadcast type; the presentation then runs by
  // hand (present()) on the test's clock, unless `thread` is set.
  void start(int isdbt_type, bool thread = false) {
    const int segments = isdbt_type <= 2 ? 1 : 13;
    const int country = (isdbt_type == 2 || isdbt_type == 4) ? 1 : 0;
    ASSERT_EQ(subtitle_demux_init(segments, country, 1920, 1080, 1920, 1080), 0);
    started_ = true;
    if (!thread) {
      subtitle_display_stop_thread();
      subtitle_display_set_run(1);
    }
    subtitle_display_enable(1);
  }

  // The page planes and the display window, as the first PES makes them.
  void open_pages(int format = 1) {
    subtitle_sys_ctx* sys = subtitle_demux_get_sys_ctx();
    sys->disp_mode = format;
    ASSERT_EQ(subtitle_demux_change_sub_res(sys), 0);
    sys->disp_opened = 1;
  }

  int dec(const Bytes& pes, int64_t pts, int type = 0) {
    return subtitle_demux_dec(type, pes.data(), static_cast<int>(pes.size()), pts);
  }

  // The text the font renderer received (code points as UTF-32).
  std::u32string drawn(int type = 0) const {
    std::u32string s;
    for (const auto& d : g_drawn)
      if (d.type == type && d.code) s += static_cast<char32_t>(d.code);
    return s;
  }

  int queued(int type = 0) { return subtitle_queue_count(type); }
  subtitle_page head(int type = 0) {
    subtitle_page p{};
    subtitle_queue_peek(type, &p);
    return p;
  }

  bool have_font_ = false;
  bool started_ = false;
};

// The presentation pass by hand: the decoder started for broadcast type 3
// with its pages open and no caption shown yet; pages go straight into the
// queues.
class Presentation : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    start(3);
    open_pages();
    kvo::platform::display::clear_caption_shows();
  }
  int plane() { return subtitle_memory_get_handle(); }
  void put(int type, int p, int flash, int64_t pts) {
    subtitle_page pg{p, flash, pts, nullptr, nullptr};
    ASSERT_EQ(subtitle_queue_put(type, &pg), 0);
  }
  std::vector<uint32_t> shows() {
    std::vector<uint32_t> a;
    for (const auto& s : kvo::platform::display::caption_shows()) a.push_back(s.address);
    return a;
  }
  // A plane with ink in it, as a drawn page has.
  int inked_plane() {
    const int p = plane();
    uint16_t* px = subtitle_memory_get_vaddr(p);
    for (int i = 0; i < 64; ++i) px[i * 7] = 0xF0F0;
    return p;
  }
};

// Pixels with ink (alpha not 0) on the caption plane the display shows now.
inline int ink_on_screen() {
  const auto pic = kvo::platform::display::snapshot(kvo::platform::display::Plane::kCaption);
  int n = 0;
  for (size_t i = 3; i < pic.rgba.size(); i += 4) n += pic.rgba[i] != 0;
  return n;
}

#define REQUIRE_FONT()                                                                       \
  do {                                                                                       \
    if (!have_font_) GTEST_SKIP() << "caption font not installed (scripts/install-font.sh)"; \
  } while (0)

// A full-seg or one-seg page: management data (language code, format) then
// one statement with the given body (and more units).
inline Bytes page(const Bytes& body, const char* lang = "jpn", uint8_t format = 8,
                  const Bytes& more = {}, uint8_t data_type = 1) {
  using namespace captest;
  return pes({group(0x00, management({language(lang, format)})),
              group(data_type, statement(cat({unit(0x20, body), more})))});
}

}  // namespace dectest
