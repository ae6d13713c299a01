// What the screen shows: the video frame scaled into its rectangle (against
// ffmpeg's scaler), the caption window over it, and the PNG they are written to.
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "platform/png_writer.h"
#include "tests/platform/display/display_fixture.h"
#include "tests/support/platform_root.h"

namespace {

using kvo::platform::display::Picture;
using kvo::platform::display::Plane;
using kvo::test::value;

bool have_ffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// A file that cannot be opened gives an empty vector, which the callers' size checks then catch.
std::vector<uint8_t> read_bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True only when the shell reports status 0, so a missing program and a failed command look the
// same.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// One 4:2:0 picture: u and v each hold a quarter as many samples as y.
struct Y4m {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
};

// Reads the first frame only. Malformed or short input gives an empty Y4m with width 0, so the
// caller's check of the width fails.
Y4m read_y4m(const std::string& file) {
  Y4m f;
  std::vector<uint8_t> b = read_bytes(file);
  // Both text lines, the stream header and the frame header, must end within these 200 bytes.
  std::string head(b.begin(), b.begin() + static_cast<long>(std::min<size_t>(b.size(), 200)));
  size_t eol = head.find('\n');
  if (eol == std::string::npos ||
      std::sscanf(head.c_str(), "YUV4MPEG2 W%d H%d", &f.width, &f.height) != 2)
    return {};
  size_t frame = head.find('\n', eol + 1);
  if (frame == std::string::npos) return {};
  // The planes follow the frame header's newline without gaps: for 320x240, 76800 bytes of Y, then
  // 19200 each of U and V.
  size_t at = frame + 1, ys = size_t(f.width) * f.height, cs = ys / 4;
  if (b.size() < at + ys + 2 * cs) return {};
  f.y.assign(b.begin() + at, b.begin() + at + ys);
  f.u.assign(b.begin() + at + ys, b.begin() + at + ys + cs);
  f.v.assign(b.begin() + at + ys + cs, b.begin() + at + ys + 2 * cs);
  return f;
}

// Peak signal-to-noise ratio in dB over all bytes. The first buffer must not be empty and the
// second must be at least as long; the caller asserts equal sizes first.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  double mse = se / a.size();
  // Identical buffers would divide by zero, so they score 99. A mean squared error of 1 gives
  // about 48.1 dB; the 35 dB asked for below allows about 20.6, roughly 4.5 levels per byte.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Opens the video and caption nodes for each case; show() then covers the common path from a frame
// in memory to a frame on screen.
class Compose : public kvo::test::DisplayTest {
 protected:
  // The base set-up has to run before the nodes are opened. A failed assertion here keeps the
  // case's body from running.
  void SetUp() override {
    DisplayTest::SetUp();
    fb_ = open_node("/dev/fb0");
    cc_ = open_node("/dev/ccfb");
    ASSERT_EQ(kvo_dev_ioctl(fb_, 96, value(5)), 0);
  }

  // Puts a frame (already in physical memory) on screen at once.
  void show(uint32_t seq, int w, int h, uint32_t y, uint32_t dst_w, uint32_t dst_h, uint32_t dst_x,
            uint32_t dst_y) {
    // The three planes must lie back to back. A 64x48 frame has Cb 3072 bytes after Y and Cr 3840
    // bytes after Y.
    uint32_t cb = y + w * h, cr = cb + w * h / 4;
    auto r = push_record(seq, w, h, y, cb, cr, dst_w, dst_h, dst_x, dst_y, 0, 0);
    ASSERT_EQ(kvo_dev_ioctl(fb_, 98, r.data()), 0);
    auto start = std::chrono::steady_clock::now();
    // The frame is not yet on screen when the request returns, so poll for up to 2 s. Give each
    // frame in a case a new seq: with the number already shown, the loop would end at once without
    // waiting for the new frame.
    while (kvo::platform::display::shown_sequence() != seq &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A failure here ends only show(), not the case that called it.
    ASSERT_EQ(kvo::platform::display::shown_sequence(), seq);
  }

  int fb_ = -1, cc_ = -1;
};

TEST_F(Compose, VideoAreaMatchesFfmpegScale) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string dir = kvo::test::root();
  ASSERT_TRUE(run(
      "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 1 -pix_fmt yuv420p -y " +
      dir + "/frame.y4m"));
  Y4m f = read_y4m(dir + "/frame.y4m");
  ASSERT_EQ(f.width, 320);
  auto vpu = region("vpu");
  // A 4:2:0 frame needs one and a half times the size of Y, so twice that leaves room to spare.
  uint8_t* mem = physical(vpu.base, f.y.size() * 2);
  ASSERT_NE(mem, nullptr);
  std::copy(f.y.begin(), f.y.end(), mem);
  std::copy(f.u.begin(), f.u.end(), mem + f.y.size());
  std::copy(f.v.begin(), f.v.end(), mem + f.y.size() + f.u.size());
  // One and a half times the source in both directions, placed away from the output's edges so
  // that the background can be checked around it.
  const int dw = 480, dh = 360, dx = 96, dy = 64;
  show(1, f.width, f.height, vpu.base, dw, dh, dx, dy);

  Picture screen = kvo::platform::display::snapshot(Plane::kScreen);
  ASSERT_EQ(screen.width, 1920);
  ASSERT_TRUE(kvo::platform::write_png(dir + "/screen.png", screen.rgba.data(), screen.width,
                                       screen.height, 4, size_t(screen.width) * 4));
  // ffmpeg reads our PNG back, and scales the same frame for comparison.
  ASSERT_TRUE(run("ffmpeg -v error -i " + dir + "/screen.png -vf crop=" + std::to_string(dw) + ":" +
                  std::to_string(dh) + ":" + std::to_string(dx) + ":" + std::to_string(dy) +
                  " -pix_fmt rgb24 -f rawvideo -y " + dir + "/ours.rgb"));
  ASSERT_TRUE(run("ffmpeg -v error -i " + dir + "/frame.y4m -vf scale=" + std::to_string(dw) + ":" +
                  std::to_string(dh) +
                  ":flags=bicubic+full_chroma_int+accurate_rnd -pix_fmt rgb24 -f rawvideo -y " +
                  dir + "/ref.rgb"));
  auto ours = read_bytes(dir + "/ours.rgb"), ref = read_bytes(dir + "/ref.rgb");
  // Three bytes per pixel, as both files are raw rgb24. This also guards psnr(), which indexes
  // both buffers by the first one's size.
  ASSERT_EQ(ours.size(), size_t(dw) * dh * 3);
  ASSERT_EQ(ref.size(), ours.size());
  EXPECT_GE(psnr(ours, ref), 35.0);
  std::printf("PSNR %.2f dB\n", psnr(ours, ref));
  // Outside the rectangle the background stays.
  EXPECT_EQ(screen.rgba[(size_t(dy) * 1920 + dx - 1) * 4], 0);
  // Pixel (96, 63), one row above the rectangle's top-left corner; the + 1 picks its green byte.
  EXPECT_EQ(screen.rgba[(size_t(dy - 1) * 1920 + dx) * 4 + 1], 0);
}

TEST_F(Compose, CropSelectsTheSourceRectangle) {
  // A 64x48 frame, left half Y=16 (black), right half Y=235 (white), grey chroma.
  auto vpu = region("vpu");
  uint8_t* mem = physical(vpu.base, 64 * 48 * 2);
  for (int j = 0; j < 48; ++j)
    for (int i = 0; i < 64; ++i) mem[j * 64 + i] = i < 32 ? 16 : 235;
  // Fills both chroma planes at once: 128 is neutral, so the picture has no colour.
  std::fill(mem + 64 * 48, mem + 64 * 48 * 3 / 2, 128);
  auto r = push_record(5, 64, 48, vpu.base, vpu.base + 64 * 48, vpu.base + 64 * 48 * 5 / 4, 64, 48,
                       0, 0, 0, 0);
  // Columns 32 to 63 are stretched over the 64 columns of the rectangle, so white must reach x =
  // 0. Without the crop, x = 0 and x = 31 would lie in the black half. The record is changed
  // before it is sent, which show() has no way to do.
  r[15] = 32;  // crop left: only the white half
  ASSERT_EQ(kvo_dev_ioctl(fb_, 98, r.data()), 0);
  for (int i = 0; i < 2000 && kvo::platform::display::shown_sequence() != 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Picture video = kvo::platform::display::snapshot(Plane::kVideo);
  for (int x : {0, 31, 63}) EXPECT_GE(video.rgba[(size_t(24) * video.width + x) * 4], 250) << x;
  // Column 64 is the first one right of the rectangle.
  EXPECT_EQ(video.rgba[(size_t(24) * video.width + 64) * 4], 0);
}

// With nothing playing the video plane reads black: neither a buffer that
// nobody decoded into (all zeros, green in video range) nor the last frame
// of a stopped video shows.
TEST_F(Compose, VideoPlaneReadsBlackWithNothingPlaying) {
  auto vpu = region("vpu");
  const int w = 64, h = 48;
  uint8_t* mem = physical(vpu.base, w * h * 3 / 2);
  ASSERT_NE(mem, nullptr);
  // Colour of pixel (32, 24), the middle of the 64x48 frame shown at the output's origin.
  auto centre = [](const Picture& p) {
    const uint8_t* c = &p.rgba[(size_t(24) * p.width + 32) * 4];
    return std::vector<int>{c[0], c[1], c[2]};
  };
  const std::vector<int> black{0, 0, 0};
  std::fill(mem, mem + w * h * 3 / 2, 0);
  show(1, w, h, vpu.base, w, h, 0, 0);
  EXPECT_EQ(centre(kvo::platform::display::snapshot(Plane::kVideo)), black) << "zero-filled frame";
  EXPECT_EQ(centre(kvo::platform::display::snapshot(Plane::kScreen)), black);
  // A real (grey) picture shows; once the video stops the plane is black again.
  std::fill(mem, mem + w * h, 126);
  std::fill(mem + w * h, mem + w * h * 3 / 2, 128);
  show(2, w, h, vpu.base, w, h, 0, 0);
  // Y = 126 in video range is (126 - 16) * 255 / 219, about 128, well above the limit of 100.
  EXPECT_GE(centre(kvo::platform::display::snapshot(Plane::kVideo))[1], 100) << "grey frame";
  // The grey samples are still in memory after this request, so black can only come from the video
  // being stopped.
  ASSERT_EQ(kvo_dev_ioctl(fb_, 97, value(0)), 0);
  EXPECT_EQ(centre(kvo::platform::display::snapshot(Plane::kVideo)), black) << "video stopped";
}

TEST_F(Compose, CaptionWindowOverVideoWithDoubling) {
  auto ui = region("cc_ui");
  const int pw = 100, ph = 40;
  // A 100x40 plane at (200, 500). The pixels checked below show it doubled, over columns 200 to
  // 399 and rows 500 to 579.
  uint32_t rec[10] = {0, 1, 200, 500, pw, ph, 17, pw, ph, 0};
  ASSERT_EQ(kvo_dev_ioctl(cc_, 0x103, rec), 0);
  auto* plane = reinterpret_cast<uint16_t*>(physical(ui.base, pw * ph * 2));
  // Pixels are 16 bits with four each for alpha, red, green and blue. Three vertical bands result:
  // opaque red in columns 0 to 49, half-transparent green in 50 to 74, fully transparent in 75 to
  // 99.
  for (int j = 0; j < ph; ++j)
    for (int i = 0; i < pw; ++i) plane[j * pw + i] = i < 50 ? 0xFF00 : (i < 75 ? 0x80F0 : 0x0000);
  uint32_t address = ui.base;
  ASSERT_EQ(kvo_dev_ioctl(cc_, 0x104, &address), 0);
  // Blue is the last entry. A blue background tells a transparent pixel from a black one.
  uint32_t bg[4] = {0, 0, 0, 255};
  ASSERT_EQ(kvo_dev_ioctl(fb_, 84, bg), 0);

  // Pixel (210, 510) lies in the red band, so its red byte would read 255 if the window were
  // already shown.
  Picture off = kvo::platform::display::snapshot(Plane::kScreen);
  EXPECT_EQ(off.rgba[(size_t(510) * 1920 + 210) * 4], 0) << "not shown before enable";
  ASSERT_EQ(kvo_dev_ioctl(cc_, 0x105, value(0)), 0);
  Picture s = kvo::platform::display::snapshot(Plane::kScreen);
  auto px = [&](int x, int y) { return &s.rgba[(size_t(y) * s.width + x) * 4]; };
  // Alpha 8 of 15 over blue gives green 255 * 8 / 15 = 136 and blue 255 * 7 / 15 = 119. The other
  // points test the bands and the window's edges.
  struct Case {
    int x, y;
    uint8_t r, g, b;
  } cases[] = {
      {200, 500, 255, 0, 0},    // opaque red
      {299, 579, 255, 0, 0},    // doubled: plane column 49, row 39
      {300, 500, 0, 136, 119},  // half-transparent green over blue (8/15)
      {350, 500, 0, 0, 255},    // transparent: the background
      {199, 500, 0, 0, 255},    // left of the window
      {200, 580, 0, 0, 255},    // below the doubled window
  };
  for (const Case& c : cases) {
    const uint8_t* p = px(c.x, c.y);
    EXPECT_EQ(p[0], c.r) << c.x << "," << c.y;
    EXPECT_EQ(p[1], c.g) << c.x << "," << c.y;
    EXPECT_EQ(p[2], c.b) << c.x << "," << c.y;
  }
  Picture cap = kvo::platform::display::snapshot(Plane::kCaption);
  // The caption plane comes back at its own 100 columns, without the doubling. The two alpha bytes
  // below belong to columns 0 and 99 of the first row.
  ASSERT_EQ(cap.width, pw);
  EXPECT_EQ(cap.rgba[3], 255);
  EXPECT_EQ(cap.rgba[99 * 4 + 3], 0);
  ASSERT_EQ(kvo_dev_ioctl(cc_, 0x106, value(0)), 0);
  Picture hidden = kvo::platform::display::snapshot(Plane::kScreen);
  // This pixel was opaque red while the window was enabled; with it hidden, the blue background's
  // red byte of 0 is back.
  EXPECT_EQ(hidden.rgba[(size_t(500) * 1920 + 200) * 4], 0);
}

// fb0 request 0x44 shrinks the screen's picture (video and captions) by the
// reductions and places it at x, y, black around it; the planes themselves
// keep their size, and every process of the root sees the same placement.
TEST_F(Compose, ResizeShrinksAndPlacesThePicture) {
  // A white frame over the whole 1920x1080 output.
  auto vpu = region("vpu");
  const int w = 64, h = 48;
  uint8_t* mem = physical(vpu.base, w * h * 3 / 2);
  ASSERT_NE(mem, nullptr);
  // An even white frame stays white however it is scaled, so the checks depend only on where the
  // picture's edges fall.
  std::fill(mem, mem + w * h, 235);
  std::fill(mem + w * h, mem + w * h * 3 / 2, 128);
  show(1, w, h, vpu.base, 1920, 1080, 0, 0);
  // An opaque red caption window of 200x100 at (960, 540).
  auto ui = region("cc_ui");
  uint32_t rec[10] = {0, 1, 960, 540, 200, 100, 0, 200, 100, 0};
  ASSERT_EQ(kvo_dev_ioctl(cc_, 0x103, rec), 0);
  auto* plane = reinterpret_cast<uint16_t*>(physical(ui.base, 200 * 100 * 2));
  std::fill(plane, plane + 200 * 100, uint16_t{0xFF00});
  uint32_t address = ui.base;
  ASSERT_EQ(kvo_dev_ioctl(cc_, 0x104, &address), 0);
  ASSERT_EQ(kvo_dev_ioctl(cc_, 0x105, value(0)), 0);

  auto rgb = [](const Picture& p, int x, int y) {
    const uint8_t* c = &p.rgba[(size_t(y) * p.width + x) * 4];
    return std::vector<int>{c[0], c[1], c[2]};
  };
  const std::vector<int> white{255, 255, 255}, black{0, 0, 0}, red{255, 0, 0};
  // Kept to the end of the case, where undoing the placement has to give exactly these pixels
  // again.
  Picture whole = kvo::platform::display::snapshot(Plane::kScreen);
  EXPECT_EQ(rgb(whole, 0, 0), white) << "no request yet: the whole output";

  // 94 % of 1920x1080 at (24, 0): a 1803x1015 picture.
  int32_t resize[5] = {3, 24, 0, 117, 65};
  // The last two entries are taken off the output's size: 1920 - 117 = 1803 and 1080 - 65 = 1015.
  // The two before them are x and y.
  ASSERT_EQ(kvo_dev_ioctl(fb_, 0x44, resize), 0);
  Picture s = kvo::platform::display::snapshot(Plane::kScreen);
  ASSERT_EQ(s.width, 1920);
  ASSERT_EQ(s.height, 1080);
  // Columns 23 and 1827 and row 1015 lie directly outside the picture, while the white points keep
  // a few pixels' distance from its edges. Points (1150, 560) and (1000, 626) lie inside the
  // caption's unscaled rectangle, so they are white only if the caption shrank and moved with the
  // video.
  struct Case {
    int x, y;
    std::vector<int> colour;
    const char* what;
  } cases[] = {
      {0, 500, black, "left of the picture"},
      {23, 500, black, "last column before it"},
      {30, 500, white, "inside its left edge"},
      {1820, 500, white, "inside its right edge"},
      {1827, 500, black, "right of it (24 + 1803)"},
      {1919, 500, black, "the output's last column"},
      {500, 1010, white, "inside its bottom edge"},
      {500, 1015, black, "below it"},
      {900, 560, white, "left of the moved caption"},
      {1000, 560, red, "the caption, scaled"},
      {1150, 560, white, "right of the caption"},
      {1000, 626, white, "below the caption"},
  };
  // The caption window (960..1160, 540..640) lands at 24 + x * 1803 / 1920
  // and y * 1015 / 1080: 925..1113, 507..602.
  for (const Case& c : cases) EXPECT_EQ(rgb(s, c.x, c.y), c.colour) << c.what;
  EXPECT_EQ(rgb(kvo::platform::display::snapshot(Plane::kVideo), 0, 500), white)
      << "the video plane itself keeps its size";
  kvo::platform::display::Settings shared = kvo::platform::display::load_settings();
  // The settings hold the request's own numbers, not the 1803x1015 worked out from them.
  EXPECT_EQ(shared.picture_x, 24);
  EXPECT_EQ(shared.picture_h_reduction, 117);
  EXPECT_EQ(shared.picture_v_reduction, 65);

  // A position past the room the reductions leave: the picture is cut at the
  // output's right edge.
  int32_t past[5] = {3, 120, 68, 117, 65};
  // 120 + 1803 = 1923 and 68 + 1015 = 1083, so three columns and three rows fall off the output.
  // The request still succeeds, and white reaches the last column and row.
  ASSERT_EQ(kvo_dev_ioctl(fb_, 0x44, past), 0);
  Picture cut = kvo::platform::display::snapshot(Plane::kScreen);
  EXPECT_EQ(rgb(cut, 119, 500), black);
  EXPECT_EQ(rgb(cut, 1919, 500), white);
  EXPECT_EQ(rgb(cut, 500, 67), black);
  EXPECT_EQ(rgb(cut, 500, 1079), white);

  // Rectangles off the output are refused and change nothing.
  const int32_t bad[][5] = {
      {3, 24, 0, -1, 65},  {3, 24, 0, 117, -1},  {3, 24, 0, 1920, 65},  {3, 24, 0, 117, 1080},
      {3, -4, 0, 117, 65}, {3, 24, -4, 117, 65}, {3, 1920, 0, 117, 65}, {3, 24, 1080, 117, 65},
  };
  // Each row breaks one bound: a negative reduction, a reduction as large as the output, a
  // negative position, or a position at the output's full width or height.
  for (const auto& b : bad) {
    int32_t r[5];
    std::memcpy(r, b, sizeof r);
    EXPECT_EQ(kvo_dev_ioctl(fb_, 0x44, r), -1) << r[1] << "," << r[2] << " " << r[3] << "x" << r[4];
    EXPECT_EQ(errno, EINVAL);
  }
  // Comparing every pixel with the last accepted placement shows that a refused request leaves no
  // part of itself behind.
  EXPECT_EQ(kvo::platform::display::snapshot(Plane::kScreen).rgba, cut.rgba);

  // Reductions of 0 at (0, 0): the whole output again.
  int32_t full[5] = {3, 0, 0, 0, 0};
  ASSERT_EQ(kvo_dev_ioctl(fb_, 0x44, full), 0);
  EXPECT_EQ(kvo::platform::display::snapshot(Plane::kScreen).rgba, whole.rgba);
}

// Inflates a PNG of ours (one IDAT, filter 1 rows) back to its pixels.
std::vector<uint8_t> decode_ours(const std::vector<uint8_t>& png, int& w, int& h, int& channels) {
  // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk. Failures return an empty vector,
  // though w, h and channels may already be set by then.
  if (png.size() < 33 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return {};
  auto u32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
  };
  std::vector<uint8_t> idat;
  // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, which is why
  // the step is 12 + len.
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t len = u32(at);
    std::string type(png.begin() + at + 4, png.begin() + at + 8);
    // The CRC covers the type and the data but not the length, hence the start at + 4 and the len
    // + 4 bytes.
    uint32_t crc = crc32(0, png.data() + at + 4, len + 4);
    if (crc != u32(at + 8 + len)) return {};
    if (type == "IHDR") {
      w = int(u32(at + 8));
      h = int(u32(at + 12));
      // Byte 17 is IHDR's colour type: 6 means RGBA, and anything else is taken as RGB.
      channels = png[at + 17] == 6 ? 4 : 3;
    }
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
    at += 12 + len;
  }
  size_t row = size_t(w) * channels;
  // Each row carries one filter byte in front. For 37x5 RGB that is (111 + 1) * 5 = 560 bytes, and
  // the inflated data must have exactly that size.
  std::vector<uint8_t> raw((row + 1) * h);
  uLongf n = raw.size();
  if (uncompress(raw.data(), &n, idat.data(), idat.size()) != Z_OK || n != raw.size()) return {};
  std::vector<uint8_t> out(row * h);
  for (int y = 0; y < h; ++y) {
    if (raw[y * (row + 1)] != 1) return {};
    for (size_t i = 0; i < row; ++i) {
      // Filter 1 stores the difference from the same channel one pixel to the left, with 0 left of
      // the first pixel. The sum wraps at 256: a stored 250 with 10 on the left gives 4.
      uint8_t left = i >= size_t(channels) ? out[y * row + i - channels] : 0;
      out[y * row + i] = uint8_t(raw[y * (row + 1) + 1 + i] + left);
    }
  }
  return out;
}

TEST(PngWriter, RoundTripsAndRefusesBadInput) {
  for (int channels : {3, 4}) {
    const int w = 37, h = 5;
    // 114 bytes for RGB and 151 for RGBA. An encoder that ignored the stride would shift every row
    // after the first by 3 more bytes.
    const size_t stride = w * channels + 3;  // padded rows
    std::vector<uint8_t> pixels(stride * h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 3);
    auto png = kvo::platform::encode_png(pixels.data(), w, h, channels, stride);
    int dw = 0, dh = 0, dc = 0;
    auto back = decode_ours(png, dw, dh, dc);
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    ASSERT_EQ(dc, channels);
    // Rows are compared one by one because the source has padding and the decoded picture has
    // none.
    for (int y = 0; y < h; ++y)
      EXPECT_TRUE(std::equal(back.begin() + y * w * channels, back.begin() + (y + 1) * w * channels,
                             pixels.begin() + y * stride));
  }
  uint8_t one[4] = {};
  // In turn: a width of zero, a channel count other than 3 or 4, two RGBA pixels that need 8 bytes
  // with a stride of 4, and no pixels at all.
  EXPECT_TRUE(kvo::platform::encode_png(one, 0, 1, 4, 4).empty());
  EXPECT_TRUE(kvo::platform::encode_png(one, 1, 1, 2, 4).empty());
  EXPECT_TRUE(kvo::platform::encode_png(one, 2, 1, 4, 4).empty()) << "stride shorter than a row";
  EXPECT_TRUE(kvo::platform::encode_png(nullptr, 1, 1, 4, 4).empty());
  // The arguments describe a proper 1x1 RGBA picture, so it is the missing directory that makes
  // this fail.
  EXPECT_FALSE(kvo::platform::write_png(kvo::test::root() + "/no/such/dir/x.png", one, 1, 1, 4, 4));
}

}  // namespace

namespace {

// Another process gets the same picture through the plane files.
TEST_F(Compose, KvoScreenWritesTheScreenOfThisProcess) {
  const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-screen";
  if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "kvo-screen is not built";
  const std::string dir = kvo::test::root();
  EXPECT_NE(std::system((tool + " --root " + dir + "/elsewhere " + dir + "/none.png").c_str()), 0)
      << "no display publishes under another root";
  // Distinct values instead of plain black, so that a blank picture or swapped channels would show
  // up in the comparison.
  uint32_t bg[4] = {0, 1, 2, 3};
  ASSERT_EQ(kvo_dev_ioctl(fb_, 84, bg), 0);  // 96 in SetUp claimed the plane files
  ASSERT_TRUE(run(tool + " --root " + dir + " --plane screen " + dir + "/shot.png >/dev/null"));
  Picture here = kvo::platform::display::snapshot(Plane::kScreen);
  auto png = read_bytes(dir + "/shot.png");
  int w = 0, h = 0, c = 0;
  auto back = decode_ours(png, w, h, c);
  ASSERT_EQ(w, here.width);
  ASSERT_EQ(h, here.height);
  // Equal only if the tool wrote RGBA, since a three-channel picture would decode to fewer bytes.
  EXPECT_EQ(back, here.rgba);
  // A plane name the tool does not know must end in a non-zero status.
  EXPECT_NE(std::system((tool + " --root " + dir + " --plane bogus x.png 2>/dev/null").c_str()), 0);
}

}  // namespace
