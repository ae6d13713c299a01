// The user interface's framebuffer requests on "/dev/fb0": colour depth, the
// two-page copy and pan of a screen change, the LCD controller's resize and
// the duplicated outputs' positions.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "framework/ui/kvo_gui_main.h"
#include "platform/device_seam.h"

namespace {

// Sends requests to the framebuffer device, opening and closing it anew in each call so that no
// descriptor or state is kept between them. Most functions read the current screen information,
// change a field or two and write it back, so the other settings survive. The freeze function is
// used in pairs: a positive row count copies the picture to the second page and shows that, and a
// later call with 0 returns to the first.
constexpr unsigned long kFbResize = 0x44;
constexpr unsigned long kFbDup1Get = 0x26, kFbDup1Set = 0x25, kFbDup2Get = 0x36, kFbDup2Set = 0x35;

void sleep_ms(long ms) {
  // nanosleep writes the time left back into ts, so a sleep cut short by a signal resumes with the
  // remainder.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {}
}

}  // namespace

extern "C" {

// Any nonzero keep writes the present depth back unchanged; 0 sets 32 bits. The result is that of
// the close, so failed requests do not show in it.
int kvo_gui_fb_set_bpp(int32_t keep) {
  // Descriptor 0 is a valid descriptor: only a negative result fails.
  const int fd = kvo_dev_open("/dev/fb0", O_RDWR);
  if (fd < 0) {
    std::printf("can't open %s\n", "/dev/fb0");
    return -1;
  }
  fb_var_screeninfo var{};
  kvo_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var);
  if (keep == 0) var.bits_per_pixel = 32;
  kvo_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &var);
  kvo_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var);
  return kvo_dev_close(fd);
}

void kvo_gui_fb_freeze(int32_t rows, int32_t delay) {
  const int fd = kvo_dev_open("/dev/fb0", O_RDWR);
  if (fd < 0) {
    std::printf("[%s] no framebuffer: nothing copied\n", "kvo_gui_fb_freeze");
    return;
  }
  fb_fix_screeninfo fix{};
  fb_var_screeninfo var{};
  // A depth under 8 bits would make the bytes per pixel, and so the line length, 0.
  const bool have_info = kvo_dev_ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0 &&
                         kvo_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 &&
                         var.bits_per_pixel >= 8;
  if (!have_info) {
    std::printf("[%s] no screen information: nothing copied\n", "kvo_gui_fb_freeze");
    kvo_dev_close(fd);
    return;
  }
  // For example, 32 bits and 1280 pixels give 4 * 1280 = 5120 bytes.
  const size_t line = static_cast<size_t>(var.bits_per_pixel / 8) * var.xres;
  if (rows > 0) {
    const size_t length = line * var.yres * 2;
    void* map =
        kvo_dev_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, fix.mmio_start);
    // The copy lands directly after its source, so twice this size must fit the two pages: with
    // yres 720, 720 rows just fit and 721 are refused.
    const size_t bytes = static_cast<size_t>(rows) * line;
    if (map == MAP_FAILED || !map) {
      std::printf("[%s] framebuffer not mapped: nothing copied\n", "kvo_gui_fb_freeze");
    } else if (bytes * 2 > length) {
      std::printf("[%s] %d rows do not fit two pages: nothing copied\n", "kvo_gui_fb_freeze", rows);
      kvo_dev_munmap(map, length);
    } else {
      auto* base = static_cast<uint8_t*>(map);
      std::memcpy(base + bytes, base, bytes);
      std::printf("[%s] copied %d rows (%zu bytes) to the second page\n", "kvo_gui_fb_freeze", rows,
                  bytes);
      // The pan comes after the copy, so the second page already holds the picture when it is
      // shown.
      var.yoffset = static_cast<uint32_t>(rows);
      kvo_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &var);
      kvo_dev_ioctl(fd, FBIOPAN_DISPLAY, &var);
      kvo_dev_munmap(map, length);
    }
  } else {
    var.yoffset = 0;
    if (delay > 0) sleep_ms(static_cast<long>(delay) * 10);
    kvo_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &var);
    kvo_dev_ioctl(fd, FBIOPAN_DISPLAY, &var);
  }
  kvo_dev_close(fd);
}

int kvo_gui_display_set_resize(int32_t output, int32_t h_reduction, int32_t v_reduction, int32_t x,
                               int32_t y) {
  const int fd = kvo_dev_open("/dev/fb0", O_RDWR);
  if (fd < 0) {
    std::printf("%s %d > %s file open fail...\n", "kvo_gui_display_set_resize", 352, "/dev/fb0");
    return -1;
  }
  // The record's order differs from the parameters': the position comes before the reductions.
  int32_t record[5] = {output, x, y, h_reduction, v_reduction};
  kvo_dev_ioctl(fd, kFbResize, record);
  fb_var_screeninfo var{};
  kvo_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var);
  kvo_dev_ioctl(fd, FBIOPAN_DISPLAY, &var);
  kvo_dev_close(fd);
  return 0;
}

int kvo_gui_display_set_duplicate_slave_position(int32_t output, int32_t x, int32_t y) {
  static const char* const kName = "kvo_gui_display_set_duplicate_slave_position";
  const int fd = kvo_dev_open("/dev/fb0", O_RDWR);
  if (fd < 0) {
    std::printf("%s %d > %s file open fail...\n", kName, 398, "/dev/fb0");
    return -1;
  }
  // The driver's record is read first so that fields 0 to 3 go back as they were and only the
  // position in 4 and 5 changes. An output other than 1 or 2 sends no request and still returns 0.
  int32_t record[6] = {};
  if (output == 1 || output == 2) {
    kvo_dev_ioctl(fd, output == 1 ? kFbDup1Get : kFbDup2Get, record);
    std::printf("%s %d > prev pos: (%d,%d)\n", kName, output == 1 ? 376 : 385, record[4],
                record[5]);
    record[4] = x;
    record[5] = y;
    kvo_dev_ioctl(fd, output == 1 ? kFbDup1Set : kFbDup2Set, record);
  }
  kvo_dev_close(fd);
  std::printf("%s %d > pos: (%d,%d)\n", kName, 394, x, y);
  return 0;
}

void kvo_gui_fb_pan_refresh(void) {
  const int fd = kvo_dev_open("/dev/fb0", O_RDWR);
  if (fd < 0) return;
  fb_var_screeninfo var{};
  if (kvo_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0) kvo_dev_ioctl(fd, FBIOPAN_DISPLAY, &var);
  kvo_dev_close(fd);
}

}  // extern "C"
