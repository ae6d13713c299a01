// Plane pool, display back-ends and the caption plane device.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/kvo_extend_display.h"
#include "platform/devices/display/caption_capture.h"
#include "platform/pmap_writer.h"
#include "tests/captions/render/render_fixture.h"

using namespace rendertest;

namespace {

// Adds helpers to open the caption device and to set how much memory the plane pool gets. The
// tests size the region in bytes, two per pixel, so that the number of planes is known in advance.
class PlaneTest : public DisplayTest {
 protected:
  // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
  void open_display() { ASSERT_EQ(subtitle_display_open(4), 0); }
  // The "cc_ui" region resized in place.
  void resize_region(uint32_t size) {
    auto r = kvo::platform::pmap::find("cc_ui");
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(kvo::platform::pmap::add_region("cc_ui", r->base, size));
  }
};

TEST_F(PlaneTest, PlaneCountFollowsTheRegion) {
  open_display();
  // 1036800 bytes. The pool holds as many whole planes as fit: 2073600 bytes give 2, one byte less
  // gives 1, and less than one plane makes creation fail with -1.
  const uint32_t plane = 960 * 540 * 2;
  struct Case {
    uint32_t region;
    int planes;
  } cases[] = {{2 * plane, 2}, {2 * plane - 1, 1}, {plane - 1, -1}};
  for (const auto& c : cases) {
    resize_region(c.region);
    EXPECT_EQ(subtitle_memory_create(960, 540), c.planes) << c.region;
    subtitle_memory_destroy();
  }
  // The last case made no pool, so there is nothing to destroy and the width reads 0.
  EXPECT_EQ(subtitle_memory_destroy(), -1);
  EXPECT_EQ(subtitle_memory_get_width(), 0);
}

TEST_F(PlaneTest, PoolNeedsTheDeviceAndIsMadeOnce) {
  EXPECT_EQ(subtitle_memory_create(64, 64), -1);  // no caption framebuffer yet
  open_display();
  const int n = subtitle_memory_create(64, 64);
  EXPECT_GT(n, 0);
  // A second create is refused while the first pool exists.
  EXPECT_EQ(subtitle_memory_create(64, 64), -1);
  auto r = kvo::platform::pmap::find("cc_ui");
  EXPECT_EQ(subtitle_memory_get_paddr(0), r->base);
  // Planes lie back to back, so plane 1 starts 8192 bytes after plane 0.
  EXPECT_EQ(subtitle_memory_get_paddr(1), r->base + 64 * 64 * 2);
  EXPECT_EQ(subtitle_memory_get_vaddr(-1), nullptr);
  // Valid handles run from 0 to n - 1, so n is the first one out of range.
  EXPECT_EQ(subtitle_memory_get_vaddr(n), nullptr);
  EXPECT_EQ(subtitle_memory_put_handle(-1), -1);
}

TEST_F(PlaneTest, HandlesGoRoundInRotation) {
  open_display();
  // Six planes of 512 bytes each.
  resize_region(6 * 16 * 16 * 2);
  ASSERT_EQ(subtitle_memory_create(16, 16), 6);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(subtitle_memory_get_handle(), i);
  // Plane 3 is free again, yet 4 and 5 come first below: a plane just released is not reused while
  // later ones are free.
  EXPECT_EQ(subtitle_memory_put_handle(3), 0);
  EXPECT_EQ(subtitle_memory_get_handle(), 4);  // the search goes on after 3
  EXPECT_EQ(subtitle_memory_get_handle(), 5);
  EXPECT_EQ(subtitle_memory_get_handle(), 3);  // wraps to the one freed
  EXPECT_EQ(subtitle_memory_get_handle(), -1);
  EXPECT_EQ(subtitle_memory_get_used_count("test", 1), 6);
  // The last handle given was 3, so the search passes 4 and 5, both in use, and wraps round to 0.
  subtitle_memory_put_handle(0);
  EXPECT_EQ(subtitle_memory_get_handle(), 0);
}

TEST_F(PlaneTest, MixerCases) {
  open_display();
  resize_region(4 * 4 * 4 * 2);
  ASSERT_EQ(subtitle_memory_create(4, 4), 4);
  uint16_t* a = subtitle_memory_get_vaddr(0);
  uint16_t* b = subtitle_memory_get_vaddr(1);
  uint16_t* d = subtitle_memory_get_vaddr(2);
  // The two patterns share no set bits, so the mix shows what each plane gave: 0x0F03 and 0x00F0
  // make 0x0FF3. The low digit differs per pixel and would reveal a shifted copy.
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<uint16_t>(0x0F00 + i);
    b[i] = 0x00F0;
  }
  ASSERT_EQ(subtitle_display_mixer(0, 1, 2), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d[i], 0x0FF0 + i);
  ASSERT_EQ(subtitle_display_mixer(-1, 1, 2), 0);  // only B
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d[i], 0x00F0);
  ASSERT_EQ(subtitle_display_mixer(0, -1, 2), 0);  // only A
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d[i], 0x0F00 + i);
  // The same plane as both sources is refused.
  EXPECT_EQ(subtitle_display_mixer(1, 1, 2), -1);
  ASSERT_EQ(subtitle_display_copy_plane(1, 4, 4, 3), 0);
  // Index 15 is the last pixel of the 4x4 plane, so the copy and the clear must both reach the
  // end.
  EXPECT_EQ(subtitle_memory_get_vaddr(3)[15], 0x00F0);
  subtitle_memory_clear_plane(3);
  EXPECT_EQ(subtitle_memory_get_vaddr(3)[15], 0);
}

TEST_F(PlaneTest, CopyRectBetweenStrides) {
  uint16_t src[4 * 3], dst[5 * 4] = {};
  // Each value is its index plus 1. The 2x2 block at column 1, row 1 starts at index 5 and holds
  // 6, 7, 10, 11; it lands at column 2, row 1 of a five-wide target, at indexes 7, 8, 12 and 13.
  for (int i = 0; i < 12; ++i) src[i] = static_cast<uint16_t>(i + 1);
  subtitle_display_copy_rect(src, 1, 1, 2, 2, 4, dst, 2, 1, 5);
  EXPECT_EQ(dst[1 * 5 + 2], 6);
  EXPECT_EQ(dst[1 * 5 + 3], 7);
  EXPECT_EQ(dst[2 * 5 + 2], 10);
  EXPECT_EQ(dst[2 * 5 + 3], 11);
  EXPECT_EQ(dst[0], 0);
  subtitle_display_copy_rect(nullptr, 0, 0, 2, 2, 4, dst, 0, 0, 5);  // nothing
}

// Reads an RGBA PNG with libpng.
std::vector<uint8_t> read_png(const std::string& path, int* w, int* h) {
  // libpng's simplified interface needs the struct zeroed and the version set before the first
  // call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> out;
  // An unreadable file gives an empty vector and leaves w and h as they were, so callers should
  // initialize them.
  if (!png_image_begin_read_from_file(&img, path.c_str())) return out;
  img.format = PNG_FORMAT_RGBA;
  out.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) out.clear();
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return out;
}

TEST_F(PlaneTest, ShownPlaneReachesTheDeviceAndItsPng) {
  REQUIRE_FONT();
  open_display();
  // Room for exactly two 64x48 planes.
  resize_region(2 * 64 * 48 * 2);
  ASSERT_EQ(subtitle_memory_create(64, 48), 2);
  ASSERT_EQ(subtitle_display_open_device(1, 10, 20, 64, 48, 0, 64, 48), 0);
  const std::string dir = kvo::test::root() + "/shots";
  std::filesystem::create_directories(dir);
  kvo::platform::display::set_caption_capture_dir(dir);

  // A white glyph and a red box on a transparent plane.
  const int h = subtitle_memory_get_handle();
  uint16_t* px = subtitle_memory_get_vaddr(h);
  // The glyph is drawn straight into the plane's memory, so no copy is needed before the show.
  kvo_font_set_buffer(px);
  kvo_font_set_region(64, 48, 64);
  kvo_font_set_color(CCPARS_CLUT[7], CCPARS_CLUT[7], CCPARS_CLUT[8], CCPARS_CLUT[8]);
  kvo_font_set_size(0, 36, 36, 4, 4);
  ASSERT_GT(kvo_font_draw_char(0, 0, 0x5B57, 0, 40), 0);
  for (int y = 44; y < 48; ++y)
    for (int x = 50; x < 60; ++x) px[y * 64 + x] = CCPARS_CLUT[1];
  // Showing a plane fails while output is disabled, so this must come first.
  subtitle_display_enable(1);
  ASSERT_EQ(subtitle_display_show_plane(h), 0);

  auto shows = kvo::platform::display::caption_shows();
  ASSERT_EQ(shows.size(), 1u);
  // The device is handed the plane's physical address, not the pointer drawn through.
  EXPECT_EQ(shows[0].address, subtitle_memory_get_paddr(h));
  ASSERT_FALSE(shows[0].png.empty());
  int w = 0, hh = 0;
  std::vector<uint8_t> rgba = read_png(shows[0].png, &w, &hh);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(hh, 48);
  int white = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* p = &rgba[(y * 64 + x) * 4];
      // From the top nibble down a pixel holds alpha, red, green and blue. Times 17 spreads 0-15
      // over 0-255: 8 becomes 136 and 15 becomes 255.
      const uint16_t v = px[y * 64 + x];
      // Each nibble times 17.
      EXPECT_EQ(p[0], ((v >> 8) & 15) * 17);
      EXPECT_EQ(p[1], ((v >> 4) & 15) * 17);
      EXPECT_EQ(p[2], (v & 15) * 17);
      EXPECT_EQ(p[3], (v >> 12) * 17);
      white += p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
    }
  // Only a lower bound, because the exact number of white pixels depends on the font's glyph.
  EXPECT_GT(white, 50);
  // Column 55, row 45 lies inside the red box, which covers columns 50-59 and rows 44-47.
  const uint8_t* red = &rgba[(45 * 64 + 55) * 4];
  EXPECT_EQ(red[0], 255);
  EXPECT_EQ(red[1], 0);
  EXPECT_EQ(red[3], 255);

  // The device saw the window and the show.
  bool configured = false, shown = false;
  for (const auto& r : kvo::platform::display::request_log()) {
    // The size test comes first so that word 7 can be read. Each matching request overwrites
    // configured, so the last one decides; words 2 and 3 must hold the window position 10, 20.
    if (r.node == "ccfb" && r.request == 0x103 && r.words.size() >= 9)
      configured = r.words[0] == 1 && r.words[1] == 1 && r.words[2] == 10 && r.words[3] == 20 &&
                   r.words[7] == 64;
    if (r.node == "ccfb" && r.request == 0x104) shown = true;
  }
  EXPECT_TRUE(configured);
  EXPECT_TRUE(shown);
  kvo::platform::display::set_caption_capture_dir("");
}

TEST_F(PlaneTest, DisabledOutputShowsNothing) {
  open_display();
  resize_region(2 * 16 * 16 * 2);
  ASSERT_EQ(subtitle_memory_create(16, 16), 2);
  subtitle_display_open_device(0, 0, 0, 16, 16, 0, 16, 16);
  subtitle_display_enable(0);
  EXPECT_EQ(subtitle_display_get_state_ccfb(), 0);
  EXPECT_EQ(subtitle_display_show_plane(0), -1);
  EXPECT_TRUE(kvo::platform::display::caption_shows().empty());
  subtitle_display_enable(1);
  EXPECT_EQ(subtitle_display_get_state_ccfb(), 1);
  EXPECT_EQ(subtitle_display_show_plane(-1), -1);  // no plane: a null address
  EXPECT_EQ(subtitle_display_show_plane(1), 0);
  // Still one: neither the disabled show nor the one without a plane was recorded.
  EXPECT_EQ(kvo::platform::display::caption_shows().size(), 1u);
  // Clear shows a zeroed free plane.
  EXPECT_EQ(subtitle_display_clear(), 0);
  // Clearing counts as a show of its own.
  EXPECT_EQ(kvo::platform::display::caption_shows().size(), 2u);
}

TEST_F(PlaneTest, LcdNumberFromTheFramebuffer) {
  auto s = kvo::platform::display::load_settings();
  s.lcd_number = 1;
  ASSERT_TRUE(kvo::platform::display::save_settings(s));
  // open_display is not called before this, so the query has to work without it.
  EXPECT_EQ(subtitle_display_get_lcdnum(), 1);
}

// A surface that records what the back-end does with it.
struct Surface {
  std::vector<uint16_t> pixels;
  int updates = 0;
};
// Global because the hooks are plain function pointers with no context argument.
Surface g_surface;
int s_open(int w, int h, int) {
  // Every open refills the whole buffer. For 20x10 that is 264 values, with the guard at 200 to
  // 263.
  g_surface.pixels.assign(static_cast<size_t>(w) * h + 64, 0x5555);  // 64 guard pixels after
  return 3;
}
int s_init() { return 0; }
void* s_buffer() { return g_surface.pixels.data(); }
int s_update(int) { return ++g_surface.updates; }
int s_close() { return 0; }
// Filled by position, so the order must match the fields of subtitle_surface_hooks.
const subtitle_surface_hooks kSurface = {s_open, s_init, s_buffer, s_update, s_close};

TEST_F(PlaneTest, SurfaceBackEndCopiesAndClearsOnlyItsBuffer) {
  subtitle_display_set_surface_hooks(&kSurface);
  ASSERT_EQ(subtitle_display_open(1), 0);
  EXPECT_EQ(subtitle_display_get_ops(), &subtitle_display_surface_ops);
  // The planes are 40x30 but the window is 20x10, so a copy or clear sized by the plane would run
  // into the guard pixels.
  resize_region(2 * 40 * 30 * 2);
  ASSERT_EQ(subtitle_memory_create(40, 30), 2);
  ASSERT_EQ(subtitle_display_open_device(0, 0, 0, 20, 10, 0, 40, 30), 0);
  uint16_t* px = subtitle_memory_get_vaddr(0);
  for (int i = 0; i < 40 * 30; ++i) px[i] = 0x7777;
  subtitle_display_enable(1);
  ASSERT_EQ(subtitle_display_show_plane(0), 0);
  EXPECT_EQ(g_surface.pixels[0], 0x7777);
  EXPECT_EQ(g_surface.pixels[20 * 10 - 1], 0x7777);
  for (int i = 20 * 10; i < 20 * 10 + 64; ++i) ASSERT_EQ(g_surface.pixels[i], 0x5555) << i;
  ASSERT_EQ(subtitle_display_clear(), 0);
  EXPECT_EQ(g_surface.pixels[0], 0);
  for (int i = 20 * 10; i < 20 * 10 + 64; ++i) ASSERT_EQ(g_surface.pixels[i], 0x5555) << i;
  // One update at least for the show and one for the clear.
  EXPECT_GE(g_surface.updates, 2);
  subtitle_display_call_hooks();
  // Null brings back the service's own hooks, which the rest of the test needs.
  subtitle_display_set_surface_hooks(nullptr);
  // The service's own hooks report no surface: the open fails.
  ASSERT_EQ(subtitle_display_open(1), 0);
  EXPECT_EQ(subtitle_display_open_device(0, 0, 0, 20, 10, 0, 40, 30), -1);
}

// Descriptor 0 is a descriptor: with standard input closed the caption
// device's open may get it, and the surface back-end takes it and closes it.
TEST_F(PlaneTest, SurfaceBackEndTakesDescriptorZero) {
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  // open returns the lowest free descriptor, so freeing 0 lets the device get it. The copy in
  // saved keeps standard input alive meanwhile.
  close(0);
  const int opened = subtitle_display_open(1);
  const int fd = subtitle_display_get_ccfb_fd();
  subtitle_display_call_hooks();
  const int after = subtitle_display_get_ccfb_fd();
  // Must be read before dup2 below, which fills descriptor 0 again.
  const bool zero_free = fcntl(0, F_GETFD) == -1;  // closed again by the back-end
  dup2(saved, 0);
  close(saved);
  // The results were kept in locals so that standard input is back before anything is checked. The
  // descriptor must read 0 while open and -1 after the hooks have run.
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(fd, 0);
  EXPECT_EQ(after, -1);
  EXPECT_TRUE(zero_free) << "descriptor 0 leaked";
}

}  // namespace
