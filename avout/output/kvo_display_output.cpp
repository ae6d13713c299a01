/*
 * Drives the external video output from one settings record: the setters change fields of it,
 * publish the record to system properties, re-initialise the display for the HDMI modes and pan
 * the framebuffer so the change takes effect. The mode and resolution getters read the properties
 * back rather than the record. The colour-standard functions instead branch on the kernel's output
 * mode, which is read once and cached, so kvo_display_extend_device_get_dispoutput_mode_init has
 * to run before them. The output cycle is a small state machine on top, stepping between HDMI and
 * the two composite standards through the same setters.
 */
#include "avout/output/kvo_display_output.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/device_seam.h"
#include "platform/kvo_extend_display.h"
#include "platform/platform_root.h"

namespace {

constexpr const char* kDispOutMode = "/proc/dispoutmode";
constexpr const char* kFb = "/dev/fb0";
constexpr const char* kComposite = "/dev/composite";
constexpr const char* kHpd = "/dev/hpd";

// The kFb requests are issued on /dev/fb0 and the kComposite ones on /dev/composite. The two
// devices use different record layouts, so a request must be paired with its own record type.
constexpr unsigned long kFbOutputInfo = 23;
constexpr unsigned long kFbCompositeGuard = 33;
constexpr unsigned long kFbCompositeWrite = 1030;
constexpr unsigned long kFbCompositeRead = 1031;
constexpr unsigned long kCompositeRead = 70;
constexpr unsigned long kCompositeStop = 30;
constexpr unsigned long kCompositeWrite = 10;

// Starts zeroed, meaning output none and NTSC. A setter publishes every field, so those it does
// not touch go out with whatever value they last had.
kvo_display_output_settings g_settings{};
// Written only by the start-up reader. Selecting another output through
// KVO_ExtendDisplay_SetOutputMode does not change it, so the composite functions keep following
// the mode the kernel reported.
int g_dispoutmode = 0;        // read at start-up
int g_composite_current = 0;  // the standard last set

// Only state steers the display. The size and the two formats are stored and handed back by their
// accessors without being applied to a device.
struct OutputCycle {
  int state = 0;
  int width = 1920, height = 1080;
  int hdmi_format = 0, composite_format = 0;
} g_cycle;

// A 32-byte record of the combined output (word 0 enable, word 1 standard).
struct CompositeRecord {
  uint32_t words[8];
};
// The composite device's record (byte 1 the standard).
struct CompositeDeviceRecord {
  uint8_t bytes[16];
};

// Text that does not start with a number parses as 0, so such a property reads as the first value
// of its setting, for example output mode none.
int int_property(const char* name) {
  char value[KVO_PROPERTY_VALUE_MAX] = {};
  property_get(name, value, "");
  return static_cast<int>(std::strtol(value, nullptr, 10));
}

// Callers' codes are not the standards of the settings record: code 0 gives 3 (PAL_M), code 1
// gives 2 (PAL_N) and any other code gives 0 (NTSC).
int target_standard(int code) { return code == 0 ? 3 : (code == 1 ? 2 : 0); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// "/dev/graphics/fb0", a link to "/dev/fb0", made when "/dev/graphics" is
// missing: with the system calls, under the platform root, the link relative
// so that it names the root's own fb0.
void make_graphics_link() {
  std::string dir = kvo::platform::path("/dev/graphics");
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return;
  if (!kvo::platform::make_dirs("/dev/graphics")) {
    std::printf("[%s] mkdir %s failed (%s)\n", "KVO_ExtendDisplay_Init", "/dev/graphics",
                std::strerror(errno));
    return;
  }
  // The target resolves from the directory that holds the link, so graphics/../fb0 lands on the
  // fb0 beside "graphics". A failure is printed and initialisation goes on.
  if (::symlink("../fb0", (dir + "/fb0").c_str()) != 0)
    std::printf("[%s] ln -s %s %s/%s failed (%s)\n", "KVO_ExtendDisplay_Init", kFb, "/dev/graphics",
                "fb0", std::strerror(errno));
}

}  // namespace

extern "C" {

// Hands out the live record, not a copy. A value written through the pointer reaches the
// properties with the next setter or update that publishes the record.
kvo_display_output_settings* KVO_ExtendDisplay_Settings(void) { return &g_settings; }

const char* kvo_display_output_mode_name(int mode) {
  static const char* const names[] = {"none",      "HDMI",           "COMPOSITE",
                                      "COMPONENT", "HDMI+COMPOSITE", "COMPOSITE+COMPONENT"};
  return mode >= 0 && mode <= 5 ? names[mode] : "unknown";
}

const char* kvo_display_composite_name(int standard) {
  static const char* const names[] = {"NTSC", "PAL", "PAL_N", "PAL_M"};
  return standard >= 0 && standard <= 3 ? names[standard] : "none";
}

int KVO_ExtendDisplay_GetOutputMode(void) { return int_property("persist.sys.output_mode"); }
int KVO_ExtendDisplay_GetHdmiResolution(void) {
  return int_property("persist.sys.hdmi_resolution");
}
int KVO_ExtendDisplay_GetHdmiDetectedRes(void) {
  return int_property("persist.sys.hdmi_detected_res");
}

int KVO_ExtendDisplay_CableDetect(void) {
  return extend_display_CableDetect(KVO_ExtendDisplay_GetOutputMode());
}

// A result of 0 means either that another mode is selected or that no cable was found for this
// one.
int KVO_ExtendDisplay_CableDetectIfMode(int mode) {
  return mode == KVO_ExtendDisplay_GetOutputMode() ? KVO_ExtendDisplay_CableDetect() : 0;
}

// Counts only the plain HDMI mode; in HDMI+composite (4) the answer is 0 whatever the cable state.
int KVO_ExtendDisplay_IsHdmiConnected(void) {
  return KVO_ExtendDisplay_GetOutputMode() == 1 && extend_display_CableDetect(1) ? 1 : 0;
}

// Returns -1 when the device cannot be opened. A short or failed read is reported as state 0, so a
// partly filled value never gets out.
int KVO_ExtendDisplay_ReadHotPlug(void) {
  int fd = kvo_dev_open(kHpd, O_RDONLY);
  if (fd < 0) {
    std::printf("Can't open %s!\n", kHpd);
    return -1;
  }
  int32_t state = 0;
  if (kvo_dev_read(fd, &state, sizeof state) != static_cast<ssize_t>(sizeof state)) state = 0;
  kvo_dev_close(fd);
  return state;
}

// Works only in mode 1. The output pointers may each be null and are written only after the driver
// call succeeds, so on -1 the caller's values are unchanged.
int KVO_ExtendDisplay_GetHdmiFbSize(int* width, int* height, int* third) {
  if (KVO_ExtendDisplay_GetOutputMode() != 1) return -1;
  int fd = kvo_dev_open(kFb, O_RDWR);
  if (fd < 0) return -1;
  uint32_t info[3] = {};
  int rc = kvo_dev_ioctl(fd, kFbOutputInfo, info);
  kvo_dev_close(fd);
  if (rc < 0) return -1;
  if (width) *width = static_cast<int>(info[0]);
  if (height) *height = static_cast<int>(info[1]);
  if (third) *third = static_cast<int>(info[2]);
  return 0;
}

// HDMI asks the framebuffer driver for its size, while composite derives it from the stored
// standard: composite_mode 2 (PAL_N) gives 720x576. Other modes and unknown standards return -1
// with the outputs untouched.
int KVO_ExtendDisplay_GetResolution(int* width, int* height) {
  int mode = KVO_ExtendDisplay_GetOutputMode();
  if (mode == 1) {
    int w = 0, h = 0;
    if (KVO_ExtendDisplay_GetHdmiFbSize(&w, &h, nullptr) != 0) return -1;
    if (width) *width = w;
    if (height) *height = h;
    return 0;
  }
  if (mode == 2) {
    int standard = int_property("persist.sys.composite_mode");
    int lines;
    // PAL_M goes with NTSC because both are 525-line systems with 480 visible lines; PAL and PAL_N
    // are 625-line systems with 576.
    if (standard == 0 || standard == 3)
      lines = 480;
    else if (standard == 1 || standard == 2)
      lines = 576;
    else
      return -1;
    if (width) *width = 720;
    if (height) *height = lines;
    return 0;
  }
  std::printf("%s %d error~~~~\n", "KVO_ExtendDisplay_GetResolution", 143);
  return -1;
}

// Pans to the position the driver has just reported, so the display is refreshed without altering
// geometry or offset. If the read fails no pan is attempted, as the zeroed record would describe
// no real screen.
int KVO_ExtendDisplay_RefreshFb(void) {
  int fd = kvo_dev_open(kFb, O_RDWR);
  if (fd < 0) return -1;
  fb_var_screeninfo var{};
  int rc = kvo_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var);
  if (rc == 0) rc = kvo_dev_ioctl(fd, FBIOPAN_DISPLAY, &var);
  kvo_dev_close(fd);
  return rc < 0 ? -1 : 0;
}

// The properties are written before extend_display_init because the display takes its settings
// from them. With an output selected the result is that of the framebuffer refresh; with mode 0 it
// is that of extend_display_init.
int KVO_ExtendDisplay_Init(kvo_display_output_settings* s) {
  if (!s) return -1;
  make_graphics_link();
  prop_set("persist.sys.output_mode", s->output_mode);
  prop_set("persist.sys.composite_mode", s->composite_standard);
  // The resize, auto-select and detection properties are cleared only here;
  // KVO_ExtendDisplay_UpdateProperties leaves them as they are.
  prop_set("persist.sys.composite_resize", 0);
  prop_set("persist.sys.composite_detected", 0);
  prop_set("persist.sys.hdmi_resolution", s->hdmi_resolution);
  prop_set("persist.sys.hdmi_auto_select", 0);
  prop_set("persist.sys.hdmi_resize", 0);
  prop_set("persist.sys.hdmi_detected", 0);
  prop_set("persist.sys.component_detected", 0);
  prop_set("persist.sys.spdif_setting", s->spdif_setting);
  prop_set("kvo.hdmi.720p.fixed", 0);
  prop_set("kvo.alsa.sampling_rate", s->sampling_rate);
  int rc = extend_display_init();
  if (s->output_mode != 0) return KVO_ExtendDisplay_RefreshFb();
  return rc;
}

int KVO_ExtendDisplay_UpdateProperties(kvo_display_output_settings* s) {
  if (!s) return -1;
  prop_set("persist.sys.output_mode", s->output_mode);
  prop_set("persist.sys.composite_mode", s->composite_standard);
  prop_set("persist.sys.hdmi_resolution", s->hdmi_resolution);
  prop_set("persist.sys.spdif_setting", s->spdif_setting);
  prop_set("kvo.alsa.sampling_rate", s->sampling_rate);
  // An HDMI output takes the resolution just written here. The property alone
  // is no order to the display: the service also records in it the resolution
  // row the user interface reports, which is not an output-mode index.
  if (s->output_mode == 1 || s->output_mode == 4) extend_display_init();
  if (s->output_mode != 0) return KVO_ExtendDisplay_RefreshFb();
  return 0;
}

// Like the setters below, it changes its own fields and republishes the whole record, which also
// refreshes the framebuffer when an output is selected.
int KVO_ExtendDisplay_SetCompositeMode(int standard) {
  g_settings.composite_standard = standard;
  return KVO_ExtendDisplay_UpdateProperties(&g_settings);
}

// The new index is applied to the display at once only in modes 1 and 4; in other modes it waits
// in the property.
int KVO_ExtendDisplay_SetHdmiResolution(int index) {
  g_settings.hdmi_resolution = index;
  return KVO_ExtendDisplay_UpdateProperties(&g_settings);
}

int KVO_ExtendDisplay_SetOutputMode(int mode, int standard) {
  g_settings.output_mode = mode;
  g_settings.composite_standard = standard;
  return KVO_ExtendDisplay_UpdateProperties(&g_settings);
}

// While an HDMI mode is selected this also re-initialises the display, since the shared update
// does so whichever field changed.
int KVO_ExtendDisplay_SetAudioOutput(int sampling_rate, int spdif) {
  g_settings.sampling_rate = sampling_rate;
  g_settings.spdif_setting = spdif;
  return KVO_ExtendDisplay_UpdateProperties(&g_settings);
}

// Overwrites all five settings, so earlier audio or resolution choices are lost. The resolution
// argument counts only for mode 1: (1, 5) stores 5, while (2, 5) stores 125, automatic. The
// standard is read from the device and is 0 unless the kernel mode is 2 or 4.
int KVO_ExtendDisplay_SelectOutput(int mode, int hdmi_resolution) {
  g_settings.sampling_rate = 1;
  g_settings.output_mode = mode;
  g_settings.composite_standard = kvo_display_extend_device_get_composite_mode();
  g_settings.hdmi_resolution = mode == 1 ? hdmi_resolution : 125;
  g_settings.spdif_setting = 0;
  return KVO_ExtendDisplay_Init(&g_settings);
}

int KVO_ExtendDisplay_SelectOutputDefault(int mode) {
  g_settings.sampling_rate = 1;
  g_settings.output_mode = mode;
  g_settings.composite_standard = kvo_display_extend_device_get_composite_mode();
  g_settings.hdmi_resolution = 125;
  g_settings.spdif_setting = 0;
  return KVO_ExtendDisplay_Init(&g_settings);
}

int KVO_ExtendDisplay_Deinit(void) { return extend_display_deinit(); }
int KVO_ExtendDisplay_Close(void) { return extend_display_deinit(); }

// Resets both cached values first, so a failed open leaves mode 0 and the composite functions then
// touch no device.
int kvo_display_extend_device_get_dispoutput_mode_init(void) {
  g_dispoutmode = 0;
  g_composite_current = 0;
  int fd = kvo_dev_open(kDispOutMode, O_RDONLY);
  if (fd < 0) {
    std::printf("%s> %s file open fail\n", "kvo_display_extend_device_get_dispoutput_mode_init",
                kDispOutMode);
    return 0;
  }
  // Five bytes for a read of at most four leave room for the terminator at text[n]. The text "4"
  // followed by a newline parses to 4.
  char text[5] = {};
  ssize_t n = kvo_dev_read(fd, text, 4);
  kvo_dev_close(fd);
  if (n > 0) {
    text[n] = '\0';
    g_dispoutmode = static_cast<int>(std::strtol(text, nullptr, 10));
  }
  std::printf("[%s] Dispoutput / %s mode [%d]\n",
              "kvo_display_extend_device_get_dispoutput_mode_init",
              kvo_display_output_mode_name(g_dispoutmode), g_dispoutmode);
  return g_dispoutmode;
}

int kvo_display_extend_device_get_dispoutput_mode(void) {
  std::printf("[%s] Dispoutput / %s mode [%d]\n", "kvo_display_extend_device_get_dispoutput_mode",
              kvo_display_output_mode_name(g_dispoutmode), g_dispoutmode);
  return g_dispoutmode;
}

int kvo_display_extend_device_current_composite(void) { return g_composite_current; }

// The source depends on the cached kernel mode: the composite device in mode 2, the framebuffer in
// mode 4. Other modes and failures return 0, which is also the code for NTSC, so the caller cannot
// tell them apart. The cached standard changes only after a successful read.
int kvo_display_extend_device_get_composite_mode(void) {
  const char* self = "kvo_display_extend_device_get_composite_mode";
  if (g_dispoutmode == 2) {
    int fd = kvo_dev_open(kComposite, O_RDWR);
    if (fd < 0) return 0;
    CompositeDeviceRecord r{};
    int rc = kvo_dev_ioctl(fd, kCompositeRead, &r);
    kvo_dev_close(fd);
    if (rc < 0) return 0;
    g_composite_current = r.bytes[1];
    std::printf("[%s] COMPOSITE / %s mode [%d]\n", self,
                kvo_display_composite_name(g_composite_current), g_composite_current);
    return g_composite_current;
  }
  if (g_dispoutmode == 4) {
    int fd = kvo_dev_open(kFb, O_RDWR);
    if (fd < 0) return 0;
    CompositeRecord r{};
    int rc = kvo_dev_ioctl(fd, kFbCompositeRead, &r);
    kvo_dev_close(fd);
    if (rc < 0) return 0;
    g_composite_current = static_cast<int>(r.words[1]);
    std::printf("[%s] HDMI+COMPOSITE / %s mode [%d]\n", self,
                kvo_display_composite_name(g_composite_current), g_composite_current);
    return g_composite_current;
  }
  return 0;
}

int kvo_display_extend_device_change_composite_mode(int code) {
  const char* self = "kvo_display_extend_device_change_composite_mode";
  int t = target_standard(code);
  std::printf("[%s] change %s mode [%d => %d]\n", self, kvo_display_composite_name(t), code, t);
  // The comparison is with the cached standard, not with the device. Code 1 becomes 2, and if 2 is
  // already cached nothing is opened or written.
  if (t == g_composite_current) {
    std::printf("[%s] change mode is same!! (%d = %d)\n\n", self, g_composite_current, t);
    return 0;
  }
  g_composite_current = t;
  if (g_dispoutmode == 4) {
    int fd = kvo_dev_open(kFb, O_RDWR);
    if (fd < 0) {
      std::printf("[%s] %s open fail!!!\n\n", self, kFb);
      return -1;
    }
    // The record is read first so that the words not changed below go back to the driver with
    // their present values.
    CompositeRecord r{};
    kvo_dev_ioctl(fd, kFbCompositeRead, &r);
    std::printf("[%s] HDMI+COMPOSITE change %d => ", self, static_cast<int>(r.words[1]));
    r.words[1] = static_cast<uint32_t>(t);
    // The new standard is written with the output disabled, and the output is enabled again after
    // a one-second pause, so the switch happens while it is off.
    r.words[0] = 0;
    kvo_dev_ioctl(fd, kFbCompositeWrite, &r);
    sleep_ms(1000);
    r.words[0] = 1;
    kvo_dev_ioctl(fd, kFbCompositeWrite, &r);
    std::printf("%d [%s]\n", t, kvo_display_composite_name(t));
    kvo_dev_close(fd);
    // Brings the settings record and the property in line with the device, and refreshes the
    // framebuffer once the descriptor above has been closed.
    KVO_ExtendDisplay_SetCompositeMode(t);
    return 0;
  }
  if (g_dispoutmode == 2) {
    int fb = kvo_dev_open(kFb, O_RDWR);
    if (fb < 0) {
      std::printf("[%s] %s open fail!!!\n\n", self, kFb);
      return -1;
    }
    // Both devices are opened before either is changed, so a failed open leaves the running output
    // as it was; the framebuffer descriptor is then closed here.
    int comp = kvo_dev_open(kComposite, O_RDWR);
    if (comp < 0) {
      std::printf("[%s] %s open fail!!!\n\n", self, kComposite);
      kvo_dev_close(fb);
      return -1;
    }
    CompositeDeviceRecord r{};
    kvo_dev_ioctl(comp, kCompositeRead, &r);
    std::printf("[%s] COMPOSITE change %d => ", self, r.bytes[1]);
    r.bytes[1] = static_cast<uint8_t>(t);
    // The order matters: the framebuffer guard goes to 0, composite output is stopped, and after
    // the pause the new standard is written before the guard returns to 1.
    uint32_t guard = 0;
    kvo_dev_ioctl(fb, kFbCompositeGuard, &guard);
    kvo_dev_ioctl(comp, kCompositeStop, reinterpret_cast<void*>(uintptr_t{0}));
    sleep_ms(1000);
    kvo_dev_ioctl(comp, kCompositeWrite, &r);
    guard = 1;
    kvo_dev_ioctl(fb, kFbCompositeGuard, &guard);
    // Read again so that the line printed shows what the device reports, not what was requested.
    kvo_dev_ioctl(comp, kCompositeRead, &r);
    std::printf("%d [%s]\n", r.bytes[1], kvo_display_composite_name(r.bytes[1]));
    kvo_dev_close(comp);
    kvo_dev_close(fb);
    KVO_ExtendDisplay_SetCompositeMode(t);
    return 0;
  }
  // In the remaining modes only the cached standard has changed; no device, setting or property is
  // touched.
  return 0;
}

// Unlike the change function, it compares with the standard read from the driver, does not pause
// between disabling and enabling, and leaves the settings record and properties alone. Outside
// mode 4 it only caches the standard.
int kvo_display_extend_device_set_composite_mode(int code) {
  const char* self = "kvo_display_extend_device_set_composite_mode";
  int t = target_standard(code);
  g_composite_current = t;
  std::printf("[%s] %s mode [%d]\n", self, kvo_display_composite_name(t), t);
  if (g_dispoutmode != 4) return 0;
  int fd = kvo_dev_open(kFb, O_RDWR);
  if (fd < 0) {
    std::printf("[%s] %s open fail!!!\n\n", self, kFb);
    return -1;
  }
  CompositeRecord r{};
  kvo_dev_ioctl(fd, kFbCompositeRead, &r);
  if (static_cast<int>(r.words[1]) != t) {
    std::printf("[%s] HDMI+COMPOSITE change %d => ", self, static_cast<int>(r.words[1]));
    r.words[1] = static_cast<uint32_t>(t);
    r.words[0] = 0;
    kvo_dev_ioctl(fd, kFbCompositeWrite, &r);
    r.words[0] = 1;
    kvo_dev_ioctl(fd, kFbCompositeWrite, &r);
    std::printf("%d [%s]\n", t, kvo_display_composite_name(t));
  }
  kvo_dev_close(fd);
  return 0;
}

// The cycle state is set before the output is switched, here and in the selectors below, so it
// moves on even when the switch returns an error.
int KVO_OutputCycle_SelectPanel(void) {
  g_cycle.state = 0;
  return KVO_ExtendDisplay_SetOutputMode(0, 1);
}
int KVO_OutputCycle_SelectHdmi(void) {
  g_cycle.state = 1;
  return KVO_ExtendDisplay_SetOutputMode(1, 0);
}
int KVO_OutputCycle_SelectCompositeNtsc(void) {
  g_cycle.state = 2;
  return KVO_ExtendDisplay_SetOutputMode(2, 0);
}
int KVO_OutputCycle_SelectCompositePal(void) {
  g_cycle.state = 3;
  return KVO_ExtendDisplay_SetOutputMode(2, 1);
}

// From the panel the order is 0, 1, 2, 3, then 1 again, so stepping does not return to the panel.
// The default case takes state 3 and any unknown value given to KVO_OutputCycle_SetState. The
// result is the new state, not the outcome of the switch.
int KVO_OutputCycle_Next(void) {
  switch (g_cycle.state) {
    case 0: KVO_OutputCycle_SelectHdmi(); break;
    case 1: KVO_OutputCycle_SelectCompositeNtsc(); break;
    case 2: KVO_OutputCycle_SelectCompositePal(); break;
    default: KVO_OutputCycle_SelectHdmi(); break;
  }
  return g_cycle.state;
}

// Changes the stored cycle only; the display stays on its present output until a selector or
// KVO_OutputCycle_Next is called.
void KVO_OutputCycle_Reset(void) { g_cycle = OutputCycle{0, 1920, 1080, 0, 0}; }
// Starts in the HDMI state without switching to it, so the next step goes to composite NTSC.
void KVO_OutputCycle_InitDefault(void) { g_cycle = OutputCycle{1, 1920, 1080, 1, 7}; }
void KVO_OutputCycle_SetState(int state) { g_cycle.state = state; }
int KVO_OutputCycle_GetState(void) { return g_cycle.state; }

void KVO_OutputCycle_SetResolution(int width, int height) {
  g_cycle.width = width;
  g_cycle.height = height;
}

void KVO_OutputCycle_GetResolution(int* width, int* height) {
  if (width) *width = g_cycle.width;
  if (height) *height = g_cycle.height;
}

// Accepts 0 to 5 and 12, while the composite setter takes 6 to 11 and 13, so an index belongs to
// one kind only. A rejected index returns -1 and keeps the earlier format.
int KVO_OutputCycle_SetHdmiFormat(int index) {
  if (!((index >= 0 && index <= 5) || index == 12)) return -1;
  g_cycle.hdmi_format = index;
  return index;
}
int KVO_OutputCycle_GetHdmiFormat(void) { return g_cycle.hdmi_format; }

int KVO_OutputCycle_SetCompositeFormat(int index) {
  if (!((index >= 6 && index <= 11) || index == 13)) return -1;
  g_cycle.composite_format = index;
  return index;
}
// A result of 0 lies outside the range the setter accepts, so it comes from the initial values or
// from a reset.
int KVO_OutputCycle_GetCompositeFormat(void) { return g_cycle.composite_format; }

}  // extern "C"
