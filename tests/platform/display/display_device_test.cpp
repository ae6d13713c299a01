#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/device_registry.h"
#include "platform/devices/mem/mem_device.h"
#include "platform/pmap_writer.h"
#include "tests/platform/display/display_fixture.h"
#include "tests/support/platform_root.h"

namespace {

using kvo::platform::display::LoggedRequest;
using kvo::platform::display::Settings;
using kvo::test::value;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class DisplayDevice : public kvo::test::DisplayTest {};

TEST_F(DisplayDevice, EveryNodeIsRegistered) {
  for (const char* p :
       {"/dev/fb0", "/dev/graphics/fb0", "/dev/ccfb", "/dev/overlay", "/dev/composite", "/dev/hpd"})
    EXPECT_TRUE(kvo::platform::has_device(p)) << p;
}

TEST_F(DisplayDevice, RegionsDoNotOverlapAndVpuAgreesWithKernelFiles) {
  // The check covers every pair once, with the sums widened to 64 bits so that a region ending at
  // the top of the 32-bit address space does not wrap to a small number and pass as disjoint.
  auto regions = kvo::platform::pmap::regions();
  ASSERT_GE(regions.size(), 4u);
  for (size_t i = 0; i < regions.size(); ++i)
    for (size_t j = i + 1; j < regions.size(); ++j) {
      const auto &a = regions[i], &b = regions[j];
      EXPECT_TRUE(uint64_t{a.base} + a.size <= b.base || uint64_t{b.base} + b.size <= a.base)
          << a.name << " " << b.name;
    }
  unsigned addr = 0, mb = 0;
  ASSERT_EQ(std::sscanf(kvo::test::read_file("/proc/kvo/vcodec_addr").c_str(), "0x%x", &addr), 1);
  ASSERT_EQ(std::sscanf(kvo::test::read_file("/proc/kvo/vcodec_size").c_str(), "%u", &mb), 1);
  EXPECT_EQ(region("vpu").base, addr);
  // The size file counts in MiB while the region table holds bytes, hence the two factors of 1024.
  EXPECT_EQ(region("vpu").size, mb * 1024u * 1024u);
  std::string pmap = kvo::test::read_file("/proc/pmap");
  // The leading space and the newline make the name match as the whole last field of a line, so
  // "fb" cannot be found inside a longer name.
  for (const char* name : {"camera", "cc_ui", "vpu", "fb"})
    EXPECT_NE(pmap.find(std::string(" ") + name + "\n"), std::string::npos);
}

TEST_F(DisplayDevice, ExistingVideoRegionIsKept) {
  kvo::test::write_file("/proc/kvo/vcodec_addr", "0x50000000\n");
  kvo::test::write_file("/proc/kvo/vcodec_size", "64\n");
  // SetUp has already installed once with its own region. This second install has to take over the
  // address and size now in the files: 64 MiB is 64 << 20, printed in pmap as 0x04000000.
  install();
  EXPECT_EQ(region("vpu").base, 0x50000000u);
  EXPECT_EQ(region("vpu").size, 64u << 20);
  EXPECT_NE(kvo::test::read_file("/proc/pmap").find("0x50000000 0x04000000 vpu"),
            std::string::npos);
}

TEST_F(DisplayDevice, SettingsDriveOutputRequestsHotPlugAndDispoutmode) {
  struct Case {
    int mode, width, height, hotplug, lcd;
  } cases[] = {{1, 1920, 1080, 1, 0}, {2, 720, 480, 0, 1}, {4, 1280, 720, 1, 1}};
  int fb = open_node("/dev/fb0");
  int hpd = open_node("/dev/hpd");
  // Both nodes stay open across the cases, so each saved change must show through descriptors that
  // were opened before it.
  for (const Case& c : cases) {
    Settings s;
    s.output_mode = c.mode;
    s.width = c.width;
    s.height = c.height;
    s.hdmi_hotplug = c.hotplug;
    s.lcd_number = c.lcd;
    ASSERT_TRUE(kvo::platform::display::save_settings(s));
    uint32_t info[3] = {};
    ASSERT_EQ(kvo_dev_ioctl(fb, 23, info), 0);
    EXPECT_EQ(info[0], uint32_t(c.width));
    EXPECT_EQ(info[1], uint32_t(c.height));
    // 99 matches no expected answer, so a call that reports success without filling in the word
    // still fails the test. The same holds for lcd below.
    uint32_t word = 99;
    ASSERT_EQ(kvo_dev_read(hpd, &word, 4), 4);
    EXPECT_EQ(word, uint32_t(c.hotplug));
    uint32_t lcd = 99;
    ASSERT_EQ(kvo_dev_ioctl(fb, 0x5D, &lcd), 0);
    EXPECT_EQ(lcd, uint32_t(c.lcd));
    EXPECT_EQ(kvo::test::read_file("/proc/dispoutmode"), std::to_string(c.mode) + "\n");
  }
}

TEST_F(DisplayDevice, BrokenSettingsFileGivesDefaults) {
  // Three kinds of bad line stand before a good one: a value that is no number, a height out of
  // range and a line without "=". Width and height fall back to 1920 and 1080, yet output_mode=2
  // must still be read, so a bad line does not discard the rest of the file.
  kvo::test::write_file("/standin/display/settings",
                        "width=abc\nheight=99999999\nnonsense\noutput_mode=2\n");
  int fb = open_node("/dev/fb0");
  uint32_t info[3] = {};
  ASSERT_EQ(kvo_dev_ioctl(fb, 23, info), 0);
  EXPECT_EQ(info[0], 1920u);
  EXPECT_EQ(info[1], 1080u);
  EXPECT_EQ(kvo::platform::display::load_settings().output_mode, 2);
}

TEST_F(DisplayDevice, CompositeChangeSequencesAreLoggedAndStored) {
  int fb = open_node("/dev/fb0");
  int comp = open_node("/dev/composite");
  // The log comparison below lists exact entries, so everything before this point has to be gone
  // from it.
  kvo::platform::display::clear_request_log();
  uint8_t record[16] = {};
  ASSERT_EQ(kvo_dev_ioctl(comp, 70, record), 0);
  EXPECT_EQ(record[1], 0);  // NTSC
  uint32_t guard = 0;
  ASSERT_EQ(kvo_dev_ioctl(fb, 33, &guard), 0);
  ASSERT_EQ(kvo_dev_ioctl(comp, 30, value(0)), 0);
  // Byte 1 of the record carries the standard. Request 10 stores it, and it is then read back in
  // three ways: by request 70, from the saved settings and through fb0's request 1031.
  record[1] = 3;
  ASSERT_EQ(kvo_dev_ioctl(comp, 10, record), 0);
  guard = 1;
  ASSERT_EQ(kvo_dev_ioctl(fb, 33, &guard), 0);
  ASSERT_EQ(kvo_dev_ioctl(comp, 70, record), 0);
  EXPECT_EQ(record[1], 3);
  EXPECT_EQ(kvo::platform::display::load_settings().composite_standard, 3);

  // The combined output's record.
  uint32_t rec[8] = {};
  ASSERT_EQ(kvo_dev_ioctl(fb, 1031, rec), 0);
  EXPECT_EQ(rec[1], 3u);
  rec[0] = 0;
  rec[1] = 2;
  ASSERT_EQ(kvo_dev_ioctl(fb, 1030, rec), 0);
  // A standard of 7 is refused with EINVAL, but the request still reaches the log, which is why
  // the list below ends with 1030 twice.
  rec[1] = 7;
  errno = 0;
  EXPECT_EQ(kvo_dev_ioctl(fb, 1030, rec), -1);
  EXPECT_EQ(errno, EINVAL);

  std::vector<std::pair<std::string, unsigned long>> seen;
  for (const LoggedRequest& r : kvo::platform::display::request_log())
    seen.emplace_back(r.node, r.request);
  // The reading requests 70 and 1031 were issued too but do not appear: the log holds the requests
  // that change something, in one order across both nodes.
  std::vector<std::pair<std::string, unsigned long>> want = {
      {"fb0", 33}, {"composite", 30}, {"composite", 10}, {"fb0", 33}, {"fb0", 1030}, {"fb0", 1030}};
  EXPECT_EQ(seen, want);
  auto log = kvo::platform::display::request_log();
  EXPECT_EQ(log[0].words, std::vector<uint32_t>{0});
  // The record went in as bytes and is logged as 32-bit words. On a little-endian machine byte 1
  // sits in bits 8 to 15 of the first word, so the shift by 8 recovers the 3.
  EXPECT_EQ((log[2].words.at(0) >> 8) & 0xff, 3u);
  EXPECT_EQ(log[4].words, (std::vector<uint32_t>{0, 2}));
  // The log file holds the same lines for other processes.
  EXPECT_NE(kvo::test::read_file("/standin/display/requests.log").find("composite 30 0\n"),
            std::string::npos);
}

// A playing service queues each picture with a logged request: the log in
// memory keeps the latest ones, the file every one.
TEST_F(DisplayDevice, RequestLogKeepsTheLatestRequestsAndTheFileAll) {
  int fb = open_node("/dev/fb0");
  kvo::platform::display::clear_request_log();
  constexpr uint32_t kRequests = 6000;
  for (uint32_t i = 0; i < kRequests; ++i) {
    // Each request carries its own index as argument, so a log entry tells which request it came
    // from.
    uint32_t guard = i;
    ASSERT_EQ(kvo_dev_ioctl(fb, 33, &guard), 0);
  }
  const auto log = kvo::platform::display::request_log();
  ASSERT_FALSE(log.empty());
  EXPECT_LT(log.size(), kRequests);
  // The kept entries must be the last ones without gaps. With n entries, entry k holds 6000 - (n -
  // k): if n were 100, the first would be 5900 and the last 5999.
  for (size_t k = 0; k < log.size(); ++k)
    ASSERT_EQ(log[k].words,
              std::vector<uint32_t>{kRequests - static_cast<uint32_t>(log.size() - k)});
  const std::string file = kvo::test::read_file("/standin/display/requests.log");
  size_t lines = 0;
  // The space after 33 keeps a request number that merely starts with 33 from being counted.
  for (size_t at = file.find("fb0 33 "); at != std::string::npos; at = file.find("fb0 33 ", at + 1))
    ++lines;
  EXPECT_EQ(lines, kRequests);
}

TEST_F(DisplayDevice, GraphicsPlaneScreenInfoPanAndMapping) {
  Settings s;
  s.graphics_width = 800;
  s.graphics_height = 480;
  s.graphics_virtual_height = 960;
  ASSERT_TRUE(kvo::platform::display::save_settings(s));
  int fb = open_node("/dev/graphics/fb0");
  fb_var_screeninfo var{};
  ASSERT_EQ(kvo_dev_ioctl(fb, FBIOGET_VSCREENINFO, &var), 0);
  EXPECT_EQ(var.xres, 800u);
  EXPECT_EQ(var.yres, 480u);
  EXPECT_EQ(var.yres_virtual, 960u);
  EXPECT_EQ(var.bits_per_pixel, 32u);
  fb_fix_screeninfo fix{};
  ASSERT_EQ(kvo_dev_ioctl(fb, FBIOGET_FSCREENINFO, &fix), 0);
  // 800 pixels of 4 bytes each give 3200 bytes a line.
  EXPECT_EQ(fix.line_length, 3200u);

  // The visible 480 lines must fit in the 960 virtual ones: an offset of 480 ends exactly at 960,
  // while 481 would end at 961 and is refused. The refused pan leaves the offset at 480, which the
  // drawing below relies on.
  var.yoffset = 480;
  EXPECT_EQ(kvo_dev_ioctl(fb, FBIOPAN_DISPLAY, &var), 0);
  var.yoffset = 481;
  EXPECT_EQ(kvo_dev_ioctl(fb, FBIOPAN_DISPLAY, &var), -1);
  EXPECT_EQ(errno, EINVAL);

  // What is drawn through fb0's mapping is fb0's plane, at the panned page.
  size_t bytes = 3200u * 960u;
  auto* mem = static_cast<uint8_t*>(
      kvo_dev_mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fb, 0));
  ASSERT_NE(mem, MAP_FAILED);
  mem[480 * 3200 + 0] = 0x30;  // B
  mem[480 * 3200 + 1] = 0x20;  // G
  mem[480 * 3200 + 2] = 0x10;  // R
  auto pic = kvo::platform::display::snapshot(kvo::platform::display::Plane::kGraphics);
  ASSERT_EQ(pic.width, 800);
  EXPECT_EQ(pic.rgba[0], 0x10);
  EXPECT_EQ(pic.rgba[1], 0x20);
  EXPECT_EQ(pic.rgba[2], 0x30);
  ::munmap(mem, bytes);
  // A mapping past fb0's memory is refused.
  EXPECT_EQ(kvo_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fb, 0x10000000), MAP_FAILED);
}

TEST_F(DisplayDevice, LcdControllerRequestsCheckTheirRecords) {
  int fb = open_node("/dev/fb0");
  struct Case {
    unsigned long request;
    std::vector<uint32_t> record;
    int result;
  } cases[] = {
      {80, {1}, 0},
      {81, {1}, 0},
      {80, {8}, -1},
      {84, {0, 10, 20, 30}, 0},
      {84, {0, 256, 0, 0}, -1},
      {85, {0, 2, 128}, 0},
      {85, {0, 2, 300}, -1},
      {85, {0, 9, 1}, -1},
  };
  for (const Case& c : cases) {
    // The request takes a writable pointer, so it gets a copy and the table stays as written.
    auto rec = c.record;
    EXPECT_EQ(kvo_dev_ioctl(fb, c.request, rec.data()), c.result) << c.request << " " << rec[0];
  }
  // An unknown request number gives ENOTTY, unlike a known request with a bad record, which gives
  // EINVAL elsewhere in these tests.
  EXPECT_EQ(kvo_dev_ioctl(fb, 0x7777, value(0)), -1);
  EXPECT_EQ(errno, ENOTTY);
  // The background colour shows on the screen.
  auto pic = kvo::platform::display::snapshot(kvo::platform::display::Plane::kScreen);
  // These are the values of the accepted request 84. The refused one after it, with 256 in a
  // channel, must not have changed any of them.
  EXPECT_EQ(pic.rgba[0], 10);
  EXPECT_EQ(pic.rgba[1], 20);
  EXPECT_EQ(pic.rgba[2], 30);
}

TEST_F(DisplayDevice, CaptionRequestsCheckWindowAndAddresses) {
  int cc = open_node("/dev/ccfb");
  auto ui = region("cc_ui");
  uint32_t state = 9;
  ASSERT_EQ(kvo_dev_ioctl(cc, 0x102, &state), 0);
  EXPECT_EQ(state, 0u);
  uint32_t address = ui.base;
  // An address can only be checked against the size of a plane, so it is refused until request 103
  // in hex has set a format.
  EXPECT_EQ(kvo_dev_ioctl(cc, 0x104, &address), -1) << "no format yet";

  struct Case {
    std::vector<uint32_t> record;
    int result;
  } formats[] = {
      {{0, 1, 0, 0, 960, 540, 17, 960, 540, 0}, 0},
      {{0, 1, 0, 0, 960, 540, 17, 0, 540, 0}, -1},
      {{0, 1, 0, 0, 960, 540, 17, 8000, 8000, 0}, -1},  // larger than the region
      {{0, 1, 99999, 0, 960, 540, 17, 960, 540, 0}, -1},
      {{0, 1, 320, 820, 640, 120, 17, 640, 120, 0}, 0},
  };
  // Order matters: the last row is accepted, so its 640 by 120 format is the one in force when the
  // addresses below are tried.
  for (const Case& c : formats) {
    auto r = c.record;
    EXPECT_EQ(kvo_dev_ioctl(cc, 0x103, r.data()), c.result) << r[2] << " " << r[7];
  }
  // Two bytes a pixel make 153600 bytes. A plane starting that far before the region's end just
  // fits; starting 2 bytes later it would run 2 bytes over and is refused.
  const uint32_t plane = 640 * 120 * 2;
  struct Show {
    uint64_t address;
    int result;
  } shows[] = {
      {ui.base, 0},
      {ui.base + ui.size - plane, 0},
      {ui.base + ui.size - plane + 2, -1},
      {ui.base - 2, -1},
      {0, -1},
  };
  for (const Show& s : shows) {
    uint32_t a = static_cast<uint32_t>(s.address);
    EXPECT_EQ(kvo_dev_ioctl(cc, 0x104, &a), s.result) << std::hex << s.address;
  }
  ASSERT_EQ(kvo_dev_ioctl(cc, 0x105, value(0)), 0);
  ASSERT_EQ(kvo_dev_ioctl(cc, 0x102, &state), 0);
  EXPECT_EQ(state, 1u);

  // The plane pool maps the region through ccfb at its physical address.
  void* pool = kvo_dev_mmap(nullptr, ui.size, PROT_READ | PROT_WRITE, MAP_SHARED, cc, ui.base);
  ASSERT_NE(pool, MAP_FAILED);
  ::munmap(pool, ui.size);
  // The video region is real memory in the region table, but ccfb maps only its own region, so
  // this address fails here.
  EXPECT_EQ(kvo_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, cc, region("vpu").base), MAP_FAILED);
}

// The caption region is device memory: mapping it brings no page into the
// process, a page comes in when it is first written. A harness that maps the
// pool again and again may ask for every page of a mapping at once.
TEST_F(DisplayDevice, CaptionRegionPagesComeInWhenTouchedOrAtOnceWhenAskedFor) {
  int cc = open_node("/dev/ccfb");
  const auto ui = region("cc_ui");
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounded up, so a region ending inside a page still counts that page.
  const size_t pages = (ui.size + page - 1) / page;
  // mincore fills one byte per page, whose lowest bit says whether the page is in memory; the
  // others are masked out before counting.
  auto resident = [&](void* map) {
    std::vector<unsigned char> in(pages);
    EXPECT_EQ(mincore(map, pages * page, in.data()), 0);
    return static_cast<size_t>(
        std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
  };
  // The populate switch outlives this test's mappings. A destructor turns it off again even when
  // an ASSERT leaves the test early, so later tests map as usual.
  struct Reset {
    ~Reset() { kvo::platform::display::populate_framebuffer_mappings(false); }
  } reset;
  for (bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "populated" : "on first touch");
    // Pages written through an earlier mapping stay in the shared memory after munmap, so without
    // this release the counts would start above zero.
    kvo::platform::mem::release(ui.base, ui.size);  // no page of it in memory yet
    kvo::platform::display::populate_framebuffer_mappings(at_once);
    void* pool = kvo_dev_mmap(nullptr, ui.size, PROT_READ | PROT_WRITE, MAP_SHARED, cc, ui.base);
    ASSERT_NE(pool, MAP_FAILED);
    if (at_once) {
      EXPECT_EQ(resident(pool), pages);
    } else {
      EXPECT_EQ(resident(pool), 0u);
      // One byte in the fourth page must bring in that page alone. The volatile access keeps the
      // compiler from dropping a store that nothing reads.
      static_cast<volatile uint8_t*>(pool)[3 * page + 5] = 1;
      EXPECT_EQ(resident(pool), 1u);
    }
    ::munmap(pool, ui.size);
  }
}

TEST_F(DisplayDevice, OverlayReportsLcdSize) {
  Settings s;
  s.overlay_width = 1024;
  s.overlay_height = 600;
  ASSERT_TRUE(kvo::platform::display::save_settings(s));
  int ov = open_node("/dev/overlay");
  uint32_t rec[4] = {};
  ASSERT_EQ(kvo_dev_ioctl(ov, 0x14, rec), 0);
  EXPECT_EQ(rec[2], 1024u);
  EXPECT_EQ(rec[3], 600u);
}

TEST_F(DisplayDevice, PushRecordsAreCheckedAgainstRegionsAndOutput) {
  int fb = open_node("/dev/fb0");
  auto vpu = region("vpu");
  // The three planes lie back to back: 64 * 48 = 3072 bytes of Y, then 32 * 24 = 768 bytes each
  // for Cb and Cr.
  const uint32_t y = vpu.base, cb = y + 64 * 48, cr = cb + 32 * 24;
  auto good = push_record(1, 64, 48, y, cb, cr, 64, 48, 0, 0, 0, 0);
  EXPECT_EQ(kvo_dev_ioctl(fb, 98, good.data()), -1) << "outside vsync mode";
  ASSERT_EQ(kvo_dev_ioctl(fb, 96, value(5)), 0);

  // Each case changes one word of a good record, so a refusal can only come from that word. With
  // 10 bytes left, Cr lacks room for its 768; a crop from 48 to 48 is empty; a destination at 1900
  // that is 64 wide ends at 1964, past the default output width of 1920.
  struct Case {
    const char* what;
    int word;
    uint32_t value;
  } bad[] = {
      {"Y outside every region", 8, 0x1000},
      {"Cr past the region's end", 10, vpu.base + vpu.size - 10},
      {"zero width", 2, 0},
      {"crop bottom past height", 14, 49},
      {"crop top at bottom", 13, 48},
      {"destination past the output", 6, 1900},
      {"destination wider than the output", 4, 4000},
  };
  for (const Case& c : bad) {
    auto r = good;
    r[c.word] = c.value;
    errno = 0;
    EXPECT_EQ(kvo_dev_ioctl(fb, 98, r.data()), -1) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
  }
  // No refused record may have entered the queue. The unchanged record is then accepted, which
  // shows that the refusals were not caused by the rest of it.
  EXPECT_EQ(kvo::platform::display::queued_frames(), 0);
  EXPECT_EQ(kvo_dev_ioctl(fb, 98, good.data()), 0);
}

}  // namespace

namespace {

// Starts each test in vsync mode with frames 1 to 5 waiting in the queue, none of them due while
// the test runs.
class VideoQueue : public kvo::test::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    fb_ = open_node("/dev/fb0");
    ASSERT_EQ(kvo_dev_ioctl(fb_, 96, kvo::test::value(5)), 0);
    auto vpu = region("vpu");
    // Times are in milliseconds: frame 1 is due at 100001 against a clock of 1000, about 99
    // seconds ahead. The plane offsets of 4096 and 8192 leave gaps after the 3072 and 768 bytes
    // used, so the planes do not overlap.
    for (uint32_t seq = 1; seq <= 5; ++seq) {
      // Far in the future: nothing reaches the screen during the test.
      auto r = push_record(seq, 64, 48, vpu.base, vpu.base + 4096, vpu.base + 8192, 64, 48, 0, 0,
                           100000 + seq, 1000);
      ASSERT_EQ(kvo_dev_ioctl(fb_, 98, r.data()), 0);
    }
  }
  int fb_ = -1;
};

TEST_F(VideoQueue, DropUpToANumberKeepsLaterFrames) {
  ASSERT_EQ(kvo::platform::display::queued_frames(), 5);
  // Request 100 drops frames up to and including the given number: 3 removes 1, 2 and 3 and leaves
  // 4 and 5. A later call with 1 finds nothing that low and must leave both in place.
  ASSERT_EQ(kvo_dev_ioctl(fb_, 100, kvo::test::value(3)), 0);
  EXPECT_EQ(kvo::platform::display::queued_frames(), 2);
  ASSERT_EQ(kvo_dev_ioctl(fb_, 100, kvo::test::value(1)), 0);
  EXPECT_EQ(kvo::platform::display::queued_frames(), 2);
  // Request 99 returns the sequence number on screen; 0 means that no frame has been shown, so
  // dropping did not display one either.
  EXPECT_EQ(kvo_dev_ioctl(fb_, 99, kvo::test::value(0)), 0);
}

TEST_F(VideoQueue, EndOfVsyncModeEmptiesTheQueueAndRefusesPushes) {
  // SetUp's own request 96 and five pushes are in the log by now and would upset the count of four
  // below.
  kvo::platform::display::clear_request_log();
  ASSERT_EQ(kvo_dev_ioctl(fb_, 97, kvo::test::value(0)), 0);
  EXPECT_EQ(kvo::platform::display::queued_frames(), 0);
  auto vpu = region("vpu");
  auto r = push_record(9, 64, 48, vpu.base, vpu.base + 4096, vpu.base + 8192, 64, 48, 0, 0, 0, 0);
  // The same record is refused here and accepted after request 96, so the mode alone decides.
  EXPECT_EQ(kvo_dev_ioctl(fb_, 98, r.data()), -1);
  ASSERT_EQ(kvo_dev_ioctl(fb_, 96, kvo::test::value(5)), 0);
  EXPECT_EQ(kvo_dev_ioctl(fb_, 98, r.data()), 0);
  // The vsync control sequence as logged, with the values given.
  auto log = kvo::platform::display::request_log();
  // Four entries include the refused push, because a push is logged whether or not it succeeds.
  // Word 20 of a push record is its sequence number, hence the 9 in the last entry.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].request, 97u);
  EXPECT_EQ(log[1].request, 98u);
  EXPECT_EQ(log[2].request, 96u);
  EXPECT_EQ(log[2].words, std::vector<uint32_t>{5});
  EXPECT_EQ(log[3].words.at(20), 9u);
}

}  // namespace
