// The boot-logo thread: decodes the logo once and draws it on the framebuffer
// every 4 ms until the player ends it.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kvo_memory.h"
#include "common/kvo_thread.h"
#include "framework/ui/kvo_gui_logo.h"
#include "platform/device_seam.h"
#include "platform/platform_root.h"

namespace {

// Shows the boot logo from a thread of its own: the JPEG is read and decoded into a BMP buffer,
// then copied to the mapped framebuffer over and over. The shared state steers the loop: 0 draws,
// 2 ends it, and other values keep the thread waiting without drawing. Set state 2 before joining,
// because a thread that is drawing has no other way out. Any failure on the way ends only the
// thread, after its buffers are freed.
std::atomic<int32_t> g_state{0};
pthread_t g_thread;
std::atomic<bool> g_started{false};

void sleep_ms(long ms) {
  // The nanosecond field must stay below one second, so this takes at most 999 ms; 4 ms becomes
  // 4,000,000 ns.
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

// Reads the logo file whole into `buffer`; its size, or -1 (larger files are refused).
long read_logo(uint8_t* buffer) {
  FILE* f = std::fopen(kvo::platform::path(KVO_LOGO_PATH).c_str(), "rb");
  if (!f) {
    std::printf("File not found!!\n");
    return -1;
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  long got = -1;
  // Keeps the read within the caller's buffer of KVO_LOGO_JPEG_MAX bytes, and also catches an
  // empty file and a failed ftell, which gives -1.
  if (size <= 0 || size > KVO_LOGO_JPEG_MAX) {
    std::printf("[kvo_gui_logo_thread] logo of %ld bytes refused (at most %d)\n", size,
                KVO_LOGO_JPEG_MAX);
  } else if (std::fread(buffer, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size)) {
    got = size;
  }
  std::fclose(f);
  return got;
}

void draw_logo(const uint8_t* bmp, size_t bmp_size) {
  const int fd = kvo_dev_open("/dev/fb0", O_RDWR);
  if (fd < 0) {
    std::printf("Error: cannot open framebuffer device.\n");
    std::printf("Error: init lcd error.\n");
    return;
  }
  std::printf("1.The framebuffer device /dev/fb was opened successfully.\n");
  fb_fix_screeninfo fix{};
  fb_var_screeninfo var{};
  if (kvo_dev_ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
    std::printf("Error reading fixed information.\nError: init lcd error.\n");
    kvo_dev_close(fd);
    return;
  }
  std::printf("2.Get fixed screen information successfully.\n");
  if (kvo_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
    std::printf("Error reading variable information.\nError: init lcd error.\n");
    kvo_dev_close(fd);
    return;
  }
  std::printf("3.Get variable  screen information successfully.\n");
  std::printf("my /dev/fb : \n ****** %dx%d, %dbpp\n", var.xres, var.yres, var.bits_per_pixel);
  // The blit writes full 800x480 rows of 32-bit pixels with no clipping, so a smaller screen or
  // another depth must be turned away here.
  if (var.xres < KVO_LOGO_WIDTH || var.yres < KVO_LOGO_HEIGHT || var.bits_per_pixel != 32) {
    std::printf("[kvo_gui_logo_thread] framebuffer below 800x480 at 32 bits: no logo\n");
    kvo_dev_close(fd);
    return;
  }
  // The driver's line length may include padding; without it, 800 pixels give 3200 bytes, and 480
  // such lines make 1,536,000.
  const size_t line = fix.line_length ? fix.line_length : static_cast<size_t>(var.xres) * 4;
  const size_t screen = line * var.yres;
  std::printf("4.Figure out the screensize  = %d.\n", static_cast<int>(screen));
  void* map = kvo_dev_mmap(nullptr, screen, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED || !map) {
    std::printf("[kvo_gui_logo_thread] framebuffer not mapped\n");
    kvo_dev_close(fd);
    return;
  }
  std::printf("5.The framebuffer device was mapped to memory successfully.\n");
  // Blanks the whole screen once, so on a larger display the area around the logo is black.
  std::memset(map, 0, screen);
  (void)bmp_size;
  for (;;) {
    // Reads the state once per round, so both tests judge the same value.
    const int32_t s = g_state.load();
    if (s == 2) break;
    if (s == 0) kvo_gui_logo_blit(bmp, static_cast<uint8_t*>(map), line);
    sleep_ms(4);
  }
  kvo_dev_munmap(map, screen);
  kvo_dev_close(fd);
}

void* kvo_gui_logo_thread(void*) {
  std::printf("[%s] TID(%d) \n", "kvo_gui_logo_thread", static_cast<int>(gettid()));
  auto* jpeg = static_cast<uint8_t*>(KVO_malloc(KVO_LOGO_JPEG_MAX));
  auto* bmp = static_cast<uint8_t*>(KVO_malloc(KVO_LOGO_BMP_SIZE));
  if (jpeg && bmp) {
    const long size = read_logo(jpeg);
    int32_t w = 0, h = 0;
    if (size > 0) {
      const int rc =
          kvo_gui_jpeg_decode(jpeg, static_cast<size_t>(size), bmp, KVO_LOGO_BMP_SIZE, &w, &h);
      // A bad picture ends the logo, never the program.
      if (rc != KVO_JPEG_OK) {
        std::printf("File format error!\n");
      } else if (w != KVO_LOGO_WIDTH || h != KVO_LOGO_HEIGHT) {
        std::printf("[kvo_gui_logo_thread] logo of %dx%d is not 800x480: not drawn\n", w, h);
      } else {
        draw_logo(bmp, KVO_LOGO_BMP_SIZE);
      }
    }
  } else {
    std::printf("Error alloc memory!\n");
  }
  if (jpeg) KVO_free(jpeg);
  if (bmp) KVO_free(bmp);
  return nullptr;
}

}  // namespace

extern "C" {

// BMP rows run from bottom to top, hence the countdown from the last row. A row is 2400 bytes,
// already a multiple of 4, so there is no padding to skip. The bytes 0x10, 0x20, 0x30 become the
// pixel 0x00302010.
void kvo_gui_logo_blit(const uint8_t* bmp, uint8_t* framebuffer, size_t line_bytes) {
  if (!bmp || !framebuffer) return;
  const uint8_t* p = bmp + KVO_BMP_HEADER_SIZE;
  for (int row = KVO_LOGO_HEIGHT - 1; row >= 0; --row) {
    auto* out = reinterpret_cast<uint32_t*>(framebuffer + static_cast<size_t>(row) * line_bytes);
    for (int col = 0; col < KVO_LOGO_WIDTH; ++col, p += 3)
      out[col] = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  }
}

void kvo_gui_logo_set_state(int32_t state) { g_state = state; }
int32_t kvo_gui_logo_get_state(void) { return g_state; }

int kvo_gui_logo_thread_create(int priority) {
  // Reset before the thread starts; a 2 left from an earlier run would end the new loop at once.
  g_state = 0;
  const int rc =
      kvo_pvl_thread_create_sched(&g_thread, kvo_gui_logo_thread, nullptr, SCHED_RR, priority);
  if (rc == 0) g_started = true;
  return rc;
}

int kvo_gui_logo_thread_start(void) { return kvo_gui_logo_thread_create(7); }

void kvo_gui_logo_thread_join(void) {
  // The exchange lets only one caller join, and a call without a started thread does nothing.
  if (g_started.exchange(false)) pthread_join(g_thread, nullptr);
}

}  // extern "C"
