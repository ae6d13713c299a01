// Shared by the files of the display stand-in; not for the rest of the system.
#pragma once

#include <cerrno>
#include <mutex>

#include "platform/devices/display/display.h"
#include "platform/devices/display/requests.h"

namespace kvo::platform::display {

// A request's failure: errno set, -1 returned (what the device's callers see).
inline int fail(int error) {
  errno = error;
  return -1;
}

// The one lock of the device and the state it guards.
std::mutex& device_mutex();
State& device_state();

// Re-reads the settings file when it changed (device lock held).
void refresh_settings_locked();

// The vsync thread (video_plane.cpp): started by the first request that has
// something for it (wake_vsync_thread, then start_wanted_vsync_thread once the
// device lock is released), stopped by uninstall. A process that only opens
// the nodes and draws on the graphics plane, as the user interface does until
// it shows video or captions, never starts it. Each period it puts due frames
// on screen and serves snapshot requests made through the plane files. It runs
// only while vsync mode is on, frames are queued or this process publishes the
// plane files; otherwise it sleeps until wake_vsync_thread (which a request
// handler may call with the device lock held).
// False when the thread cannot start (one line says so).
bool start_vsync_thread();
void stop_vsync_thread();
void wake_vsync_thread();
// Starts the thread when a wake-up asked for it and it is not running; never
// called with the device lock held. False when the wanted thread cannot start.
bool start_wanted_vsync_thread();

// fb0's FBIO_WAITFORVSYNC (video_plane.cpp), never with the device lock held:
// returns 0 after the vsync thread's next period (the frames due by then are
// on screen; a sleeping thread is woken and keeps its period while someone
// waits), or -1 with ETIMEDOUT when none comes within 100 ms (no thread).
int wait_for_vsync();

// Composition (compose.cpp), device lock held.
Picture compose_locked(Plane plane);

// fb0's screen information write (put: the record is written back) and pan
// (fb_requests.cpp): only the vertical offset moves, within the virtual
// height; -1 with errno set on a bad request.
int pan_screen(State& s, void* arg, bool put);

// "/dev/ccfb" 0x104 (caption_requests.cpp): shows the caption plane at the
// physical address in *arg, which must lie inside "cc_ui"; -1 with errno set
// on a bad request. The capture (caption_capture.cpp) records each show.
int show_caption_plane(State& s, void* arg);

// Plane files (plane_files.cpp): claims them for this process (first caller
// of the platform root wins; the claim is made by the vsync thread, which it
// wakes) and serves pending requests; serving answers true while this process
// publishes them.
void claim_plane_files();
bool serve_plane_files();
void release_plane_files();

}  // namespace kvo::platform::display
