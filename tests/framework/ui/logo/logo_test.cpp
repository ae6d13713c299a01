#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "framework/ui/kvo_gui_logo.h"
#include "platform/device_seam.h"
#include "platform/devices/display/display.h"
#include "platform/devices/display/ui_panel.h"
#include "platform/platform_root.h"
#include "tests/common/capture.h"
#include "tests/support/platform_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so callers notice it through a
// size or decode check.
Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A picture with smooth gradients and some texture, as PPM (or PGM).
std::string write_source(int w, int h, bool grey) {
  const std::string path = kvo::test::root() + (grey ? "/src.pgm" : "/src.ppm");
  std::ofstream out(path, std::ios::binary);
  out << (grey ? "P5\n" : "P6\n") << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The divisor is kept at 1 or more, so a picture one pixel wide or high does not divide by
      // zero. At width 800 the red ramp runs from 0 at x = 0 to 255 at x = 799.
      const int r = (x * 255) / std::max(1, w - 1), g = (y * 255) / std::max(1, h - 1);
      // Blue is a checkerboard of 8-pixel squares, 40 in the top left one and 200 in its
      // neighbours, which adds sharp edges to the smooth ramps.
      const int b = ((x / 8 + y / 8) % 2) ? 200 : 40;
      if (grey) {
        out.put(static_cast<char>((r + g + b) / 3));
      } else {
        out.put(static_cast<char>(r));
        out.put(static_cast<char>(g));
        out.put(static_cast<char>(b));
      }
    }
  return path;
}

// Returns the command's standard output by way of a file. A failing command gives an empty string,
// the same as one that prints nothing.
std::string run(const std::string& cmd) {
  const std::string out = kvo::test::root() + "/run.out";
  if (std::system((cmd + " > " + out + " 2>/dev/null").c_str()) != 0) return "";
  const Bytes b = slurp(out);
  return std::string(b.begin(), b.end());
}

struct Decoded {
  int rc = -1;
  int32_t w = 0, h = 0;
  Bytes bmp;
  // Blue, green, red of picture pixel (x, y).
  const uint8_t* at(int x, int y) const {
    // BMP rows are padded to 4 bytes and stored bottom row first. At width 37 the 111 pixel bytes
    // take (888 + 31) / 32 * 4 = 112, and y = 0 is the last row in the buffer. The pointer reaches
    // into this object's own buffer, so it is valid only as long as the object is.
    const size_t row = ((static_cast<size_t>(w) * 24 + 31) / 32) * 4;
    return bmp.data() + 54 + static_cast<size_t>(h - 1 - y) * row + static_cast<size_t>(x) * 3;
  }
};

Decoded decode(const Bytes& jpeg) {
  Decoded d;
  // 4 MiB leaves ample room for the largest picture used here, 800 x 480, which needs 54 + 1152000
  // bytes.
  d.bmp.assign(4u << 20, 0);
  kvo::test::StdoutCapture quiet;
  d.rc = kvo_gui_jpeg_decode(jpeg.data(), jpeg.size(), d.bmp.data(), d.bmp.size(), &d.w, &d.h);
  return d;
}

// The sampling option, the pixel format and the two ratios describe the same layout and must be
// changed together; otherwise the plane offsets in the test no longer fit ffmpeg's output.
struct ColourCase {
  const char* name;
  int w, h;
  const char* sample;   // cjpeg -sample
  const char* pix_fmt;  // ffmpeg's native format for it
  int hs, vs;           // chroma subsampling ratio
  const char* restart;  // cjpeg -restart, "" none
};

// Colour: within 4 per channel of the colour formula applied to the Y, Cb and
// Cr planes that ffmpeg decodes (chroma repeated).
TEST(LogoJpeg, ColourAgainstFfmpegPlanes) {
  if (!have("cjpeg") || !have("ffmpeg"))
    GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) or ffmpeg missing";
  // The odd sizes leave partly filled blocks at the right and bottom edges. A restart value such
  // as "7B" sets a marker every 7 MCU blocks, so the large picture with its 1500 blocks runs
  // through the eight marker numbers many times.
  const ColourCase cases[] = {
      {"420_800x480_rst7", 800, 480, "2x2", "yuvj420p", 2, 2, "7B"},
      {"422_odd", 37, 21, "2x1", "yuvj422p", 2, 1, ""},
      {"444_odd_rst1", 45, 19, "1x1", "yuvj444p", 1, 1, "1B"},
      {"420_odd_rst1", 51, 33, "2x2", "yuvj420p", 2, 2, "1B"},
  };
  for (const ColourCase& c : cases) {
    const std::string src = write_source(c.w, c.h, false), jpg = kvo::test::root() + "/c.jpg";
    const std::string restart = *c.restart ? std::string(" -restart ") + c.restart : "";
    ASSERT_EQ(std::system(("cjpeg -quality 90 -sample " + std::string(c.sample) + restart + " " +
                           src + " > " + jpg)
                              .c_str()),
              0);
    const std::string raw = kvo::test::root() + "/c.yuv";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + jpg + " -f rawvideo -pix_fmt " + c.pix_fmt +
                           " " + raw)
                              .c_str()),
              0);
    const Bytes planes = slurp(raw);
    // Chroma planes round up: width 37 at ratio 2 gives 19 samples, the last of which covers a
    // single pixel column.
    const int cw = (c.w + c.hs - 1) / c.hs, ch = (c.h + c.vs - 1) / c.vs;
    ASSERT_EQ(planes.size(), static_cast<size_t>(c.w * c.h + 2 * cw * ch)) << c.name;
    const Decoded d = decode(slurp(jpg));
    ASSERT_EQ(d.rc, KVO_JPEG_OK) << c.name;
    ASSERT_EQ(d.w, c.w);
    ASSERT_EQ(d.h, c.h);
    int worst = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int Y = planes[y * c.w + x];
        // The file holds all of Y, then all of Cb, then all of Cr. Dividing the position by the
        // ratios repeats each chroma sample over its pixels, and 128 is the neutral value.
        const int cb = planes[c.w * c.h + (y / c.vs) * cw + x / c.hs] - 128;
        const int cr = planes[c.w * c.h + cw * ch + (y / c.vs) * cw + x / c.hs] - 128;
        // Blue, green and red in BMP order, with factors scaled by 256. For Y = 100, cb = 10 and
        // cr = 0 this gives 29710 >> 8 = 116, 24010 >> 8 = 93 and 25780 >> 8 = 100.
        const int want[3] = {std::clamp((256 * Y + 411 * cb - 29 * cr) >> 8, 0, 255),
                             std::clamp((256 * Y - 220 * cr - 159 * cb) >> 8, 0, 255),
                             std::clamp((256 * Y + 367 * cr + 18 * cb) >> 8, 0, 255)};
        const uint8_t* p = d.at(x, y);
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p[k] - want[k]));
      }
    EXPECT_LE(worst, 4) << c.name;
  }
}

// Greyscale: within 2 of djpeg's integer transform on every pixel.
TEST(LogoJpeg, GreyAgainstDjpeg) {
  if (!have("cjpeg") || !have("djpeg")) GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) missing";
  struct {
    int w, h;
    const char* restart;
  } cases[] = {{800, 480, ""}, {29, 17, "1B"}, {64, 40, "7B"}};
  for (auto c : cases) {
    const std::string src = write_source(c.w, c.h, true), jpg = kvo::test::root() + "/g.jpg";
    const std::string restart = *c.restart ? std::string(" -restart ") + c.restart : "";
    ASSERT_EQ(std::system(("cjpeg -grayscale" + restart + " " + src + " > " + jpg).c_str()), 0);
    const std::string pgm = run("djpeg -dct int -nosmooth -pnm " + jpg);
    ASSERT_FALSE(pgm.empty());
    // The pixels are the last w * h bytes, so the header's length follows from the total size and
    // the header need not be parsed.
    const size_t header = pgm.size() - static_cast<size_t>(c.w * c.h);
    const Decoded d = decode(slurp(jpg));
    ASSERT_EQ(d.rc, KVO_JPEG_OK);
    int worst = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint8_t* p = d.at(x, y);
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "grey pixels";
        // The cast matters where char is signed: a sample of 200 would otherwise read as -56.
        worst = std::max(worst, std::abs(p[0] - static_cast<uint8_t>(pgm[header + y * c.w + x])));
      }
    EXPECT_LE(worst, 2) << c.w << "x" << c.h;
  }
}

TEST(LogoJpeg, BmpHeader) {
  if (!have("cjpeg")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) missing";
  const std::string src = write_source(37, 5, false), jpg = kvo::test::root() + "/h.jpg";
  ASSERT_EQ(std::system(("cjpeg " + src + " > " + jpg).c_str()), 0);
  const Decoded d = decode(slurp(jpg));
  ASSERT_EQ(d.rc, KVO_JPEG_OK);
  const uint8_t* b = d.bmp.data();
  // Reads a little-endian word. The top byte is widened to unsigned before the shift, since a
  // value of 128 or more would not fit in an int.
  auto u32 = [b](int at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  const uint32_t row = ((37 * 24 + 31) / 32) * 4;  // 112
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  // Header plus padded rows: 54 + 5 * 112 = 614 bytes.
  EXPECT_EQ(u32(2), 54 + 5 * row);
  EXPECT_EQ(u32(6), 0u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 37u);
  // A positive height marks the rows as stored bottom up, which is what Decoded::at relies on.
  EXPECT_EQ(u32(22), 5u);
  EXPECT_EQ(b[26] | b[27] << 8, 1);
  EXPECT_EQ(b[28] | b[29] << 8, 24);
  // The remaining six fields of the information header, from compression to the colour counts,
  // stay zero.
  for (int at = 30; at < 54; at += 4) EXPECT_EQ(u32(at), 0u) << at;
}

TEST(LogoJpeg, RefusedInputsLeaveTheProcessRunning) {
  if (!have("cjpeg")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) missing";
  const std::string src = write_source(64, 32, false), jpg = kvo::test::root() + "/p.jpg";
  ASSERT_EQ(std::system(("cjpeg -progressive " + src + " > " + jpg).c_str()), 0);
  Bytes progressive = slurp(jpg);
  Bytes bmp(1 << 20);
  {
    // The inner scope ends this capture before the next one starts below.
    kvo::test::StdoutCapture out;
    EXPECT_EQ(
        kvo_gui_jpeg_decode_to_bmp(progressive.data(), progressive.size(), bmp.data(), bmp.size()),
        nullptr);
    EXPECT_NE(out.take().find("File format error!"), std::string::npos);
  }
  ASSERT_EQ(std::system(("cjpeg " + src + " > " + jpg).c_str()), 0);
  const Bytes good = slurp(jpg);
  // Still decodes after the error; too small a BMP buffer is refused.
  kvo::test::StdoutCapture quiet;
  EXPECT_NE(kvo_gui_jpeg_decode_to_bmp(good.data(), good.size(), bmp.data(), bmp.size()), nullptr);
  // 64 pixels make 192 bytes, a row without padding, so the picture needs 54 + 6144 = 6198 bytes
  // and the size given is one short.
  EXPECT_EQ(kvo_gui_jpeg_decode(good.data(), good.size(), bmp.data(), 54 + 64 * 32 * 3 - 1, nullptr,
                                nullptr),
            KVO_JPEG_ERR_TOO_LARGE);
  // Every truncation of a good file fails cleanly or decodes.
  for (size_t n = 0; n < good.size(); n += 7) {
    // Each cut is a copy of exactly n bytes, starting with an empty one, so that a memory checker
    // can notice a read past the end.
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    const int rc =
        kvo_gui_jpeg_decode(cut.data(), cut.size(), bmp.data(), bmp.size(), nullptr, nullptr);
    // Success is accepted too, because a cut close to the end may leave enough data for the whole
    // picture.
    EXPECT_TRUE(rc == KVO_JPEG_OK || rc == KVO_JPEG_ERR_FORMAT) << n;
  }
}

TEST(LogoJpeg, IdctOfDcOnlyBlockIsFlat) {
  int32_t block[64] = {};
  // The transform works in place and divides the DC value by 8. The result is 50 without the 128
  // level shift, which is therefore not part of this function.
  block[0] = 8 * 50;  // DC of a flat block of 50
  kvo_gui_jpeg_idct(block);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 50) << i;
  int32_t big[64];
  for (int i = 0; i < 64; ++i) big[i] = (i % 2 ? -1 : 1) * 1000000;  // clamped, never overflows
  kvo_gui_jpeg_idct(big);
  for (int i = 0; i < 64; ++i) {
    EXPECT_GE(big[i], -256);
    EXPECT_LE(big[i], 255);
  }
}

// The logo thread on the framebuffer stand-in (800x480, 32 bits).
TEST(LogoThread, DrawsEveryRowUntilEnded) {
  if (!have("cjpeg")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) missing";
  kvo::platform::display::use_ui_panel_geometry();
  kvo::platform::display::install();
  const std::string src = write_source(800, 480, false);
  ASSERT_EQ(
      std::system(
          ("cjpeg -quality 90 " + src + " > " + kvo::test::prepare_path(KVO_LOGO_PATH)).c_str()),
      0);
  // The reference comes from the same file through the same decoder, so the framebuffer can be
  // compared exactly, without a tolerance.
  const Decoded d = decode(slurp(kvo::platform::path(KVO_LOGO_PATH)));
  ASSERT_EQ(d.rc, KVO_JPEG_OK);

  const int fd = kvo_dev_open("/dev/fb0", O_RDWR);
  ASSERT_GE(fd, 0);
  const size_t bytes = 800 * 480 * 4;
  auto* fb = static_cast<uint32_t*>(
      kvo_dev_mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(fb, MAP_FAILED);
  // A pattern the logo cannot produce: drawn pixels have a zero top byte, so one left untouched is
  // recognised by its 0xEE.
  std::memset(fb, 0xEE, bytes);
  kvo::test::StdoutCapture quiet;
  ASSERT_EQ(kvo_gui_logo_thread_start(), 0);
  auto expected = [&](int row, int col) {
    const uint8_t* p = d.at(col, row);
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  };
  bool drawn = false;
  for (int i = 0; i < 300 && !drawn; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The first and the last pixel are both awaited, so the whole-picture check below does not
    // start on a half-drawn frame whichever end is drawn first.
    drawn = fb[0] == expected(0, 0) && fb[479 * 800 + 799] == expected(479, 799);
  }
  ASSERT_TRUE(drawn) << "the logo was not drawn within 3 s";
  int wrong = 0;
  for (int row = 0; row < 480; ++row)
    for (int col = 0; col < 800; ++col) wrong += fb[row * 800 + col] != expected(row, col);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(fb[0] >> 24, 0u);
  kvo_gui_logo_set_state(2);
  // Gives a pass already under way time to finish before the pattern goes in; the second wait then
  // gives a thread that is still drawing time to spoil it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::memset(fb, 0x11, bytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fb[0], 0x11111111u) << "written after the state became 2";
  EXPECT_EQ(fb[479 * 800], 0x11111111u);
  kvo_gui_logo_thread_join();
  kvo_dev_munmap(fb, bytes);
  kvo_dev_close(fd);
  kvo::platform::display::uninstall();
}

TEST(LogoThread, BlitPutsTheFirstBmpRowOnRow479) {
  Bytes bmp(KVO_LOGO_BMP_SIZE, 0);
  uint8_t* rows = bmp.data() + 54;
  rows[0] = 0x33;  // first BMP pixel: blue, green, red
  rows[1] = 0x22;
  rows[2] = 0x11;
  // Rows of 800 pixels take 2400 bytes, a multiple of 4, so there is no padding to count in this
  // offset.
  rows[static_cast<size_t>(479) * 800 * 3] = 0x44;  // last BMP row, first pixel's blue
  std::vector<uint32_t> fb(800 * 480, 0xFFFFFFFF);
  kvo_gui_logo_blit(bmp.data(), reinterpret_cast<uint8_t*>(fb.data()), 800 * 4);
  EXPECT_EQ(fb[479 * 800], 0x00112233u);
  EXPECT_EQ(fb[0], 0x00000044u);
  // The buffer started as all ones, so zero here shows that a black pixel is written and not
  // skipped.
  EXPECT_EQ(fb[479 * 800 + 1], 0u);
}

TEST(LogoThread, BadLogoDrawsNothing) {
  kvo::platform::display::use_ui_panel_geometry();
  kvo::platform::display::install();
  kvo::test::write_file(KVO_LOGO_PATH, "not a jpeg at all");
  kvo::test::StdoutCapture out;
  ASSERT_EQ(kvo_gui_logo_thread_start(), 0);
  // No state is set beforehand, so a thread that kept running after the decode error would make
  // this join hang.
  kvo_gui_logo_thread_join();  // ends by itself
  EXPECT_NE(out.take().find("File format error!"), std::string::npos);
  kvo::platform::display::uninstall();
}

}  // namespace
