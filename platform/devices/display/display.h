// The display stand-in: one device behind "/dev/fb0" (and "/dev/graphics/fb0",
// reachable before the system makes that link), "/dev/ccfb", "/dev/overlay",
// "/dev/composite" and "/dev/hpd", with the kernel files "/proc/dispoutmode"
// and "/proc/pmap" written under the platform root.
//
// Planes, all in the shared physical memory of the "/dev/mem" stand-in:
// - graphics: fb0's own memory (region "fb"), 32-bit pixels, mmap at offset 0;
// - video: frames queued with request 98 from the video decoder's memory
//   (region "vpu"): planar 4:2:0, Y rows `frame width` bytes apart, Cb and Cr
//   rows (frame width + 1) / 2 bytes apart, each plane at its own address;
//   a 60 Hz vsync thread puts them on screen at their time (it runs while
//   vsync mode is on or frames are queued, and while the plane files below
//   are published);
// - caption: 16-bit ARGB 4:4:4:4 planes in region "cc_ui", shown with ccfb
//   request 0x104 in the window of request 0x103 (mode word bit 0 doubles the
//   width, bit 4 the height).
// The screen is composed only when asked for (snapshot() here, or a request
// through a plane file, see plane_files.h): background colour, the shown
// video frame scaled into its rectangle (BT.601 limited range), the caption
// window over it; that picture then shrunk and placed as fb0 request 0x44
// last asked (black around it).
//
// Output state (mode, size, hot-plug, composite standard, LCD number, ...)
// lives in the settings file "<root>/standin/display/settings" (key=value
// lines), shared by every process of the platform root: the display-extension
// library and tests change it there, and the device re-reads it when it changes.
//
// To add requests of your own, see requests.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::platform::display {

// The output state, as kept in the settings file.
struct Settings {
  int output_mode = 1;  // "/proc/dispoutmode": 0 none, 1 HDMI, 2 composite, 3 component, 4, 5
  int width = 1920;     // output size (fb0 request 23, the screen)
  int height = 1080;
  int info_word = 60;       // third word of request 23: the output's frame rate
  int hdmi_hotplug = 1;     // the word "/dev/hpd" reads
  int composite_cable = 0;  // cable detection of the other outputs
  int component_cable = 0;
  int composite_standard = 0;  // 0 NTSC, 1 PAL, 2 PAL_N, 3 PAL_M
  int composite_enable = 1;    // word 0 of fb0's composite record
  int lcd_number = 0;          // fb0 request 0x5D
  int overlay_width = 800;     // "/dev/overlay" request 0x14 (the LCD panel)
  int overlay_height = 480;
  int graphics_width = 1920;  // fb0's graphics plane
  int graphics_height = 1080;
  int graphics_virtual_height = 1080;
  // The picture's place on the output (fb0 request 0x44): the video and
  // caption planes shrunk by the reductions (pixels narrower and lower than
  // the output) and placed at x, y; all 0 is the whole output.
  int picture_x = 0;
  int picture_y = 0;
  int picture_h_reduction = 0;
  int picture_v_reduction = 0;
};

// Reads the settings file (defaults for what it lacks or cannot parse).
Settings load_settings();
// Writes the settings file atomically and "/proc/dispoutmode" from it.
bool save_settings(const Settings& s);

// Registers every node of the device, lays out the regions "fb", "camera",
// "cc_ui" and "vpu" in "/proc/pmap" (the "vpu" range that of
// "/proc/kvo/vcodec_addr" and "vcodec_size", written when missing) and writes
// "/proc/dispoutmode". Safe to call more than once.
void install();
// Stops the vsync thread, unregisters the nodes and forgets everything the
// device held or recorded (planes, queued frames, the request log, caption
// shows and the capture folder), as a new process would have it; install()
// makes it ready again (for tests: each case starts with a new device).
void uninstall();

// One request as the device saw it: the node ("fb0", "ccfb", "overlay",
// "composite"), the request and the argument (the value of a request that
// takes one, else the first words of its record, at most 32).
struct LoggedRequest {
  std::string node;
  unsigned long request = 0;
  std::vector<uint32_t> words;
};
// The requests since install (or the last clear) but the frequent 99, the
// latest few thousand; every one is also appended to
// "<root>/standin/display/requests.log", one line each.
std::vector<LoggedRequest> request_log();
void clear_request_log();

// fb0 and ccfb map the device's memory as the device does: a page becomes
// resident in the process when it is first touched. A harness that maps the
// caption pool again and again may ask for every page of a mapping at once
// (one fault for the mapping instead of one per page); the setting holds until
// changed, across uninstall().
void populate_framebuffer_mappings(bool on);

// Video plane state (for tests).
int queued_frames();
uint32_t shown_sequence();  // 0 before the first frame
// Wake-ups of the vsync thread and pictures composed since the process
// started (for tests: a screen with video on it costs one wake-up per period
// and no composition; with nothing shown the thread does not wake).
uint64_t vsync_wakeups();
uint64_t compositions();
// Whether the vsync thread runs: not before the first request that shows
// something or publishes the plane files (opening the nodes starts nothing).
bool vsync_thread_running();

enum class Plane { kScreen, kVideo, kCaption, kGraphics };

// A picture in 8-bit RGBA, rows width * 4 bytes apart.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Composes one plane or the whole screen now.
Picture snapshot(Plane plane);

const char* plane_name(Plane plane);

}  // namespace kvo::platform::display
