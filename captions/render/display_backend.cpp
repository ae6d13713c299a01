// The caption display back-ends (caption framebuffer device and the service's
// surface) behind one operation table, and the display operations on them.
#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "captions/render/subtitle_display.h"
#include "platform/device_seam.h"

namespace {

// Routes the caption display calls through an operation table picked when the display is opened:
// one back end hands plane addresses to the caption device by ioctl, the other copies planes into
// a buffer supplied by surface hooks. subtitle_display_open selects the table and runs its init,
// subtitle_display_open_device then sets the window, and after that planes are shown, cleared or
// switched off until subtitle_display_call_hooks disables and closes the back end. Both back ends
// identify a plane by its physical address, which subtitle_display_show_plane looks up from a
// handle.
constexpr const char* kCcfb = "/dev/ccfb";
constexpr const char* kGraphicsFb = "/dev/graphics/fb0";

// The back end's descriptors and operation table are shared by the command
// thread (captions on and off) and the caption thread (open, show, close):
// every entry point below works under g_display_mutex, which the caption
// thread may also hold across several calls (subtitle_display_lock), hence
// recursive. The back-end functions themselves are called with it held.
std::recursive_mutex g_display_mutex;
using DisplayLock = std::lock_guard<std::recursive_mutex>;
// -1 means not open. Since 0 is a valid descriptor, the tests are "< 0" and ">= 0", not plain
// truth tests.
int g_ccfb_fd = -1;
int g_fb_fd = -1;
int g_graphic_fd = -1;
int g_surface_fd = -1;
// Atomic because subtitle_display_get_enable and subtitle_display_set_enable touch it without the
// mutex. Both update functions refuse to show a plane while it is 0.
std::atomic<int> g_enable{1};
// Null until the first subtitle_display_open, and the generic operations then return -1 or do
// nothing. Closing the back end does not reset it.
std::atomic<const subtitle_display_ops*> g_ops{nullptr};

// The surface back-end's buffer and its size.
void* g_surface_buffer = nullptr;
int g_surface_w = 0, g_surface_h = 0;

// Stores the descriptor only after a successful open, so a failure leaves g_ccfb_fd as it was.
int open_ccfb(const char* fn) {
  int fd = kvo_dev_open(kCcfb, O_RDWR);
  if (fd < 0) {
    std::printf("[%s] can't open '%s'", fn, kCcfb);
    return -1;
  }
  g_ccfb_fd = fd;
  return 0;
}

}  // namespace

// ---- caption framebuffer ----

int subtitle_display_init_ccfb(int, int, int) {
  DisplayLock lock(g_display_mutex);
  if (open_ccfb("subtitle_display_init_ccfb") != 0) return -1;
  g_fb_fd = g_graphic_fd = -1;
  return 0;
}

int subtitle_display_open_ccfb(int lcdc, int x, int y, int w, int h, int mode, int pw, int ph) {
  DisplayLock lock(g_display_mutex);
  static const char* fn = "subtitle_display_open_ccfb";
  std::printf(": [%s] %d, %d, %d, %d, %d, %d, %d, %d\n", fn, lcdc, x, y, w, h, mode, pw, ph);
  if (g_ccfb_fd < 0) {
    std::printf("[%s] ccfb_fd is not initialized yet!!!\n", fn);
    return -1;
  }
  // The device takes ten 32-bit words in exactly this order. Negative coordinates pass through as
  // two's complement.
  uint32_t record[10] = {uint32_t(lcdc), 1,
                         uint32_t(x),    uint32_t(y),
                         uint32_t(w),    uint32_t(h),
                         uint32_t(mode), uint32_t(pw),
                         uint32_t(ph),   0};
  kvo_dev_ioctl(g_ccfb_fd, 0x103, record);
  return 0;
}

int subtitle_display_close_ccfb() {
  DisplayLock lock(g_display_mutex);
  if (g_ccfb_fd >= 0) kvo_dev_close(g_ccfb_fd);
  // This locks g_display_mutex a second time on the same thread, which works because the mutex is
  // recursive.
  subtitle_display_close_graphic();
  g_ccfb_fd = g_fb_fd = -1;
  return 0;
}

// Clears by showing a blank plane: it borrows a handle, wipes that plane and passes its address to
// the device. If no handle can be had it returns 0 and the screen keeps its content.
int subtitle_display_clear_ccfb() {
  DisplayLock lock(g_display_mutex);
  if (g_ccfb_fd < 0) {
    std::printf("[%s] ccfb_fd is not initialized yet!\n", "subtitle_display_clear_ccfb");
    return -1;
  }
  int h = subtitle_memory_get_handle();
  if (h < 0) return 0;
  subtitle_memory_clear_plane(h);
  uint32_t address = subtitle_memory_get_paddr(h);
  kvo_dev_ioctl(g_ccfb_fd, 0x104, &address);
  subtitle_memory_put_handle(h);
  return 0;
}

int subtitle_display_update_ccfb(uint32_t paddr) {
  DisplayLock lock(g_display_mutex);
  static const char* fn = "subtitle_display_update_ccfb";
  if (paddr == 0) {
    std::printf("[%s] WARNING - Try to display NULL pointer\n", fn);
    return -1;
  }
  // Being switched off is an expected state, so this refusal is silent, unlike the ones around it.
  if (!g_enable) return -1;
  if (g_ccfb_fd < 0) {
    std::printf("[%s] ccfb_fd is not initialized yet!\n", fn);
    return -1;
  }
  kvo_dev_ioctl(g_ccfb_fd, 0x104, &paddr);
  return 0;
}

int subtitle_display_enable_ccfb(int on) {
  DisplayLock lock(g_display_mutex);
  if (g_ccfb_fd < 0) {
    std::printf("[%s] ccfb_fd is not initialized yet! enable(%d) \n",
                "subtitle_display_enable_ccfb", on);
    return -1;
  }
  // Any nonzero value counts as on. The g_enable flag is not touched here; subtitle_display_enable
  // sets it before calling.
  kvo_dev_ioctl(g_ccfb_fd, on ? 0x105 : 0x106, 0);
  return 0;
}

// ---- surface ----

namespace {

int no_open(int, int, int) { return 0; }
int no_op() { return 0; }
// This null is what makes subtitle_display_open_surface report an unregistered surface while the
// default hooks are in place.
void* no_buffer() { return nullptr; }
int no_update(int) { return 0; }
const subtitle_surface_hooks kNoSurface = {no_open, no_op, no_buffer, no_update, no_op};
const subtitle_surface_hooks* g_hooks = &kNoSurface;

// Two bytes per pixel, so 960 x 540 gives 1,036,800. The cast comes first so that the product is
// computed in size_t. It is 0 while no surface is open.
size_t surface_bytes() { return size_t(g_surface_w) * g_surface_h * 2; }

}  // namespace

// The caption device is opened for this back end too, so subtitle_display_get_state_ccfb works
// with either one. subtitle_display_close_surface closes it again.
int subtitle_display_init_surface(int, int, int) {
  DisplayLock lock(g_display_mutex);
  int fd = kvo_dev_open(kCcfb, O_RDWR);
  if (fd < 0) {  // 0 is a descriptor like any other
    std::printf("[%s] can't open '%s'", "subtitle_display_init_surface", kCcfb);
    return -1;
  }
  g_ccfb_fd = fd;
  return 0;
}

// Only the width and height reach the surface hook; the position, mode and remaining values are
// just logged.
int subtitle_display_open_surface(int lcdc, int x, int y, int w, int h, int mode, int pw, int ph) {
  DisplayLock lock(g_display_mutex);
  static const char* fn = "subtitle_display_open_surface";
  std::printf("[%s] %d, %d, %d, %d, %d, %d, %d, %d\n", fn, lcdc, x, y, w, h, mode, pw, ph);
  g_surface_fd = g_hooks->open(w, h, 2);
  // A failed open is logged and the sequence goes on, because the buffer decides the result.
  if (g_surface_fd == -1) std::printf("[%s] can't open fail\n", fn);
  g_hooks->init();
  g_surface_buffer = g_hooks->buffer();
  if (!g_surface_buffer) {
    std::printf("surface is not registered yet!");
    return -1;
  }
  // The size must be stored before the memset, since surface_bytes() is computed from it.
  g_surface_w = w;
  g_surface_h = h;
  std::memset(g_surface_buffer, 0, surface_bytes());
  return 0;
}

int subtitle_display_update_surface(uint32_t paddr) {
  DisplayLock lock(g_display_mutex);
  static const char* fn = "subtitle_display_update_surface";
  if (!g_enable) return -1;
  if (g_surface_fd < 0) {
    std::printf("[%s] surface_fd is not initialized yet!\n", fn);
    return -1;
  }
  if (!g_surface_buffer) {
    std::printf("surface is not opened yet!");
    return -1;
  }
  // The plane of that address, as much of it as the surface holds.
  for (int h = 0; h < subtitle_memory_get_count(); ++h) {
    // The table's update operation receives an address rather than a handle, so the plane is found
    // again by comparing addresses.
    if (subtitle_memory_get_paddr(h) != paddr) continue;
    const size_t plane = size_t(subtitle_memory_get_width()) * subtitle_memory_get_height() * 2;
    // A flat copy without a row step, so rows line up only when plane and surface have equal
    // widths. The smaller size wins: a 960 x 540 plane on a 960 x 480 surface copies 921,600
    // bytes.
    std::memcpy(g_surface_buffer, subtitle_memory_get_vaddr(h), std::min(plane, surface_bytes()));
    break;
  }
  // Runs even when no plane had that address; the buffer then keeps its earlier content.
  g_hooks->update(g_surface_fd);
  return 0;
}

int subtitle_display_clear_surface() {
  DisplayLock lock(g_display_mutex);
  if (!g_surface_buffer) {
    std::printf("[%s] surface_fd is not registered yet!\n", "subtitle_display_clear_surface");
    return -1;
  }
  std::memset(g_surface_buffer, 0, surface_bytes());
  g_hooks->update(g_surface_fd);
  return 0;
}

// The argument is ignored: on and off both blank the surface, and captions come back with the next
// update.
int subtitle_display_enable_surface(int) {
  DisplayLock lock(g_display_mutex);
  if (!g_surface_buffer) return -1;
  std::memset(g_surface_buffer, 0, surface_bytes());
  g_hooks->update(g_surface_fd);
  return 0;
}

int subtitle_display_close_surface() {
  DisplayLock lock(g_display_mutex);
  g_hooks->close();
  // The buffer came from the hooks, so it is forgotten here rather than freed.
  g_surface_buffer = nullptr;
  g_surface_fd = -1;
  g_surface_w = g_surface_h = 0;
  if (g_ccfb_fd >= 0) kvo_dev_close(g_ccfb_fd);
  g_ccfb_fd = -1;
  return 0;
}

extern "C" {

// The entries are positional: init, open, close, clear, update, enable. Both tables must keep the
// order of the structure.
const subtitle_display_ops subtitle_display_ccfb_ops = {
    subtitle_display_init_ccfb,  subtitle_display_open_ccfb,   subtitle_display_close_ccfb,
    subtitle_display_clear_ccfb, subtitle_display_update_ccfb, subtitle_display_enable_ccfb};
const subtitle_display_ops subtitle_display_surface_ops = {
    subtitle_display_init_surface,   subtitle_display_open_surface,
    subtitle_display_close_surface,  subtitle_display_clear_surface,
    subtitle_display_update_surface, subtitle_display_enable_surface};

// Null restores the no-op hooks, so g_hooks can be called without a test. The pointer itself is
// kept, so the caller's structure must outlive its use here.
void subtitle_display_set_surface_hooks(const subtitle_surface_hooks* hooks) {
  g_hooks = hooks ? hooks : &kNoSurface;
}

int subtitle_display_open(int arch) {
  DisplayLock lock(g_display_mutex);
  const subtitle_display_ops* ops =
      arch == 1 ? &subtitle_display_surface_ops : &subtitle_display_ccfb_ops;
  // Stored before init runs, so the table stays selected even if init fails.
  g_ops = ops;
  const int stb = subtitle_property_int("kvo.display.output.stb");
  const int output_mode = subtitle_property_int("persist.sys.output_mode");
  if (ops->init(arch, output_mode, stb) == -1) return -1;
  kvo_font_init();
  // Horizontal writing with shift mode 2, in which the y given to the cell functions is the bottom
  // of the cell.
  kvo_font_set_direction(0, 2);
  return 0;
}

// Releases the font only; the devices are closed by subtitle_display_call_hooks.
void subtitle_display_exit(void) { kvo_font_close(); }

int subtitle_display_open_device(int lcdc, int x, int y, int w, int h, int mode, int pw, int ph) {
  DisplayLock lock(g_display_mutex);
  const subtitle_display_ops* ops = g_ops;
  if (!ops) return -1;
  return ops->open(lcdc, x, y, w, h, mode, pw, ph) != 0 ? -1 : 0;
}

void subtitle_display_call_hooks(void) {
  DisplayLock lock(g_display_mutex);
  const subtitle_display_ops* ops = g_ops;
  if (!ops) return;
  // Disabling must come before closing, because the caption device needs its descriptor for the
  // request.
  ops->enable(0);
  ops->close();
}

int subtitle_display_clear(void) {
  DisplayLock lock(g_display_mutex);
  const subtitle_display_ops* ops = g_ops;
  return ops ? ops->clear() : -1;
}

int subtitle_display_show_plane(int handle) {
  DisplayLock lock(g_display_mutex);
  const subtitle_display_ops* ops = g_ops;
  if (!ops) return -1;
  // A negative handle becomes address 0, which the caption device back end rejects with a warning.
  return ops->update(handle < 0 ? 0 : subtitle_memory_get_paddr(handle));
}

void subtitle_display_enable(int on) {
  std::printf("[%s] enable(%d) \n", "subtitle_display_enable", on);
  DisplayLock lock(g_display_mutex);
  // Set even when no back end is selected yet, so the choice holds for later updates.
  g_enable = on;
  if (const subtitle_display_ops* ops = g_ops) ops->enable(on);
}

int subtitle_display_get_enable(void) { return g_enable; }
// Changes the flag alone. Nothing is sent to the display, so the effect shows at the next update.
void subtitle_display_set_enable(int on) { g_enable = on; }

int subtitle_display_get_state_ccfb(void) {
  DisplayLock lock(g_display_mutex);
  if (g_ccfb_fd < 0) {
    std::printf("[%s] ccfb_fd is not initialized yet!\n", "subtitle_display_get_state_ccfb");
    return -1;
  }
  uint32_t state = 0;
  if (kvo_dev_ioctl(g_ccfb_fd, 0x102, &state) < 0) return -1;
  return static_cast<int>(state);
}

// Opens and closes its own descriptor on each call and touches no shared state, so it needs no
// lock. The geometry code falls back to a default controller when it returns -1.
int subtitle_display_get_lcdnum(void) {
  static const char* fn = "subtitle_display_get_lcdnum";
  int fd = kvo_dev_open(kGraphicsFb, O_RDWR);
  if (fd < 0) {
    std::printf("[%s] can't open '%s'\n", fn, kGraphicsFb);
    return -1;
  }
  uint32_t n = 0;
  int result;
  if (kvo_dev_ioctl(fd, 0x5D, &n) < 0) {
    std::printf("[%s] can't get lcd num\n", fn);
    result = -1;
  } else {
    std::printf("[%s] lcd num is %d\n", fn, n);
    result = static_cast<int>(n);
  }
  kvo_dev_close(fd);
  return result;
}

const subtitle_display_ops* subtitle_display_get_ops(void) { return g_ops; }
int subtitle_display_get_ccfb_fd(void) {
  DisplayLock lock(g_display_mutex);
  return g_ccfb_fd;
}

void subtitle_display_close_graphic(void) {
  DisplayLock lock(g_display_mutex);
  if (g_graphic_fd >= 0) kvo_dev_close(g_graphic_fd);
  g_graphic_fd = -1;
}

int subtitle_display_get_surface_fd(void) {
  DisplayLock lock(g_display_mutex);
  return g_surface_fd;
}
// Must be paired with subtitle_display_unlock on the same thread. Display calls in between simply
// lock again, while other threads wait.
void subtitle_display_lock(void) { g_display_mutex.lock(); }
void subtitle_display_unlock(void) { g_display_mutex.unlock(); }

}  // extern "C"
