// The display-output monitor thread.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_gui_api.h"
#include "common/kvo_thread.h"
#include "framework/ui/kvo_gui_display_output.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_isdbt_setting.h"

namespace {

// Runs one thread that picks and starts a display output, then polls the cable flags and turns
// changes into GUI events, with a resolution change when HDMI appears. The thread and its callers
// share g_monitor: clearing the run flag and signalling the condition variable cuts the thread's
// sleeps short, and a second mutex keeps create and stop apart. Create may be repeated while the
// thread runs, and after a stop the thread can be created again.
constexpr const char* kName = "kvo_gui_display_output_thread";
// In hdmi_start this mode is replaced by the stored detected one; in apply_hdmi it is set after
// the detected one.
constexpr int32_t kAutomaticMode = 125;

// The atomic fields are shared with callers on other threads. The fields composite and
// pending_mode are plain because only the monitor thread touches them.
struct Monitor {
  std::atomic<int> run{0};
  std::atomic<int32_t> enable{1};
  std::atomic<int32_t> hdmi{0};
  int32_t composite = 0;
  // The mode chosen while no HDMI display was plugged in, kept for apply_hdmi to set at the next
  // plug-in; -1 when there is none.
  int32_t pending_mode = -1;
  pthread_t thread{};
  bool started = false;
  std::mutex mutex;  // for the sleeps, so that a stop ends them at once
  std::condition_variable wake;
};

Monitor g_monitor;
// Guards the started flag and the thread handle. Stop holds it through the join, so a create at
// that moment waits and cannot overwrite a handle still being joined.
std::mutex g_start_mutex;

void say(const char* format, int a) {
  std::printf(format, kName, a);
  std::fflush(stdout);
}

// Sleeps `ms`, or less when the thread is being stopped. False once stopped.
bool pause_ms(int ms) {
  std::unique_lock<std::mutex> lock(g_monitor.mutex);
  // The condition is tested before the first wait too, so a stop that came earlier returns at
  // once, and a spurious wake-up goes back to waiting.
  g_monitor.wake.wait_for(lock, std::chrono::milliseconds(ms),
                          [] { return g_monitor.run.load() == 0; });
  return g_monitor.run.load() != 0;
}

void set_vout(int32_t vout) {
  kvo_gui_options_t o = *kvo_gui_get_options();
  o.vout = vout;
  kvo_gui_set_options(&o);
}

void current_size(int* width, int* height) {
  *width = 0;
  *height = 0;
  KVO_ExtendDisplay_GetResolution(width, height);
}

void composite_start() {
  KVO_ExtendDisplay_SelectOutputDefault(2);
  int w, h;
  current_size(&w, &h);
  KVO_PVL_VIDIRIZOZ_GUI_SetResolution(w, h, 0, 0);
}

// With a display present the wanted mode is set directly and nothing stays pending. Without one
// the output is still started, with the wanted mode or the last detected one, and the wanted mode
// is kept for the plug-in.
void hdmi_start() {
  const int32_t mode = kvo_gui_resolution_index_to_mode(KVO_ISDBT_Setting_GetResolutionIndex());
  int w, h;
  if (KVO_ExtendDisplay_ReadHotPlug() == 1) {
    g_monitor.hdmi = 1;
    g_monitor.pending_mode = -1;
    KVO_ExtendDisplay_SelectOutput(1, mode);
    pause_ms(200);
    current_size(&w, &h);
    KVO_PVL_VIDIRIZOZ_GUI_SetResolution(
        w, h, kvo_gui_resolution_mode_to_index(KVO_ExtendDisplay_GetHdmiResolution()),
        kvo_gui_resolution_mode_to_index(KVO_ExtendDisplay_GetHdmiDetectedRes()));
    std::printf("%s > HDMI_PLUG_IN (%d x %d) %d\n", kName, w, h, mode);
    std::fflush(stdout);
    return;
  }
  g_monitor.hdmi = 0;
  g_monitor.pending_mode = mode;
  int32_t selected = mode;
  if (mode == kAutomaticMode) {
    selected = KVO_ISDBT_Setting_GetHdmiDetectedRes();
    std::printf("%s > prev detected mode (%d -> %d)\n", kName, kAutomaticMode, selected);
    std::fflush(stdout);
  }
  KVO_ExtendDisplay_SelectOutput(1, selected);
  pause_ms(200);
  current_size(&w, &h);
  // With no display plugged in, the resolution index is derived from the current size and not
  // asked of the HDMI output.
  KVO_PVL_VIDIRIZOZ_GUI_SetResolution(w, h, kvo_gui_resolution_from_size(w, h), 0);
  std::printf("%s > HDMI_PLUG_OUT (%d x %d) %d\n", kName, w, h, g_monitor.pending_mode);
  std::fflush(stdout);
}

// The device's initial output mode decides first and is written back to the vout option; only for
// other values does the stored option choose.
void choose_output() {
  KVO_OutputCycle_InitDefault();
  const int m = kvo_display_extend_device_get_dispoutput_mode_init();
  if (m == 1 || m == 4 || m == 6) {
    set_vout(2);
    hdmi_start();
  } else if (m == 2 || m == 5) {
    set_vout(1);
    composite_start();
  } else {
    const int32_t vout = kvo_gui_get_option_vout();
    if (vout == 0)
      KVO_ExtendDisplay_SelectOutputDefault(0);
    else if (vout == 1)
      composite_start();
    else
      hdmi_start();
  }
}

// HDMI plugged in: captions off while the resolution changes, then the
// pending mode, or the detected one followed by automatic.
void apply_hdmi() {
  KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(0);
  KVO_PVL_VIDIRIZOZ_GUI_SetResolution(0, 0, 0, 0);
  // A false result means the thread is being stopped, so the remaining steps, captions included,
  // are dropped.
  if (!pause_ms(100)) return;
  if (g_monitor.pending_mode < 0) {
    const int m = KVO_ExtendDisplay_GetHdmiDetectedRes();
    KVO_ExtendDisplay_SetHdmiResolution(m);
    std::printf("%s > HDMI_PLUG_IN : %d -> %d\n", kName, m, kAutomaticMode);
    std::fflush(stdout);
    // The detected mode stays set for a second before automatic replaces it.
    if (!pause_ms(1000)) return;
    KVO_ExtendDisplay_SetHdmiResolution(kAutomaticMode);
  } else {
    say("%s > HDMI_PLUG_IN : %d\n", g_monitor.pending_mode);
    KVO_ExtendDisplay_SetHdmiResolution(g_monitor.pending_mode);
    // The pending mode is used once; later plug-ins follow the detected mode.
    g_monitor.pending_mode = -1;
  }
  if (!pause_ms(2000)) return;
  int w, h;
  current_size(&w, &h);
  KVO_PVL_VIDIRIZOZ_GUI_SetResolution(
      w, h, kvo_gui_resolution_mode_to_index(KVO_ExtendDisplay_GetHdmiResolution()),
      kvo_gui_resolution_mode_to_index(KVO_ExtendDisplay_GetHdmiDetectedRes()));
  KVO_ISDBT_Setting_SetHdmiDetectedRes(KVO_ExtendDisplay_GetHdmiDetectedRes());
  KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(1);
}

// Compares the cable flags with the remembered hdmi and composite states, so an event goes out on
// a change and not on every poll.
void watch_once() {
  const int32_t f = kvo_display_get_plug_flags();
  if (f == 0) {
    if (g_monitor.hdmi == 1) {
      kvo_gui_event_send(KVO_GUI_EVENT_HDMI_PLUG_OUT);
      g_monitor.hdmi = 0;
    }
    if (g_monitor.composite == 1) {
      kvo_gui_event_send(KVO_GUI_EVENT_CVBS_DETECT_OFF);
      g_monitor.composite = 0;
      say("%s > CVBS_PLUG_OUT  %d\n", 278);
    }
  }
  if ((f & 1) && g_monitor.hdmi == 0) {
    kvo_gui_event_send(KVO_GUI_EVENT_HDMI_PLUG_IN);
    g_monitor.hdmi = 1;
    // With no pending mode and a resolution index other than 0, only the event is sent and the
    // resolution stays as it is.
    if (g_monitor.pending_mode >= 0 || KVO_ISDBT_Setting_GetResolutionIndex() == 0) apply_hdmi();
  }
  if ((f & 2) && g_monitor.composite == 0) {
    kvo_gui_event_send(KVO_GUI_EVENT_CVBS_DETECT_ON);
    g_monitor.composite = 1;
    say("%s > CVBS_PLUG_OUT  %d\n", 264);
  }
}

void* kvo_gui_display_output_thread(void*) {
  pthread_setname_np(pthread_self(), "gui-display");
  g_monitor.hdmi = 0;
  g_monitor.composite = 0;
  g_monitor.enable = 1;
  g_monitor.pending_mode = -1;
  // Comes before the loop: a display that hdmi_start finds already sets hdmi to 1, so the first
  // poll sends no plug-in event for it.
  choose_output();
  while (g_monitor.run.load()) {
    // While disabled the thread keeps sleeping and the remembered states stand still, so a cable
    // change is compared only once monitoring is enabled again.
    if (g_monitor.enable.load()) watch_once();
    pause_ms(KVO_GUI_DISPLAY_OUTPUT_PERIOD_MS);
  }
  KVO_ExtendDisplay_Close();
  return nullptr;
}

}  // namespace

extern "C" {

// Bit 0 is HDMI and bit 1 composite, as watch_once reads them; both connected give 3.
int32_t kvo_display_get_plug_flags(void) {
  int32_t f = 0;
  if (KVO_ExtendDisplay_CableDetectIfMode(1)) f |= 1;
  if (KVO_ExtendDisplay_CableDetectIfMode(2)) f |= 2;
  return f;
}

int kvo_gui_display_output_thread_create(int priority) {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  if (g_monitor.started) return 0;
  g_monitor.run = 1;  // set before the start, so a stop right after it still ends the thread
  const int rc = kvo_pvl_thread_create_sched(&g_monitor.thread, kvo_gui_display_output_thread,
                                             nullptr, SCHED_RR, priority);
  if (rc != 0) {
    g_monitor.run = 0;
    std::printf("[%s] thread not started (%d)\n", "kvo_gui_display_output_thread_create", rc);
    std::fflush(stdout);
    return rc;
  }
  g_monitor.started = true;
  return 0;
}

int kvo_gui_display_output_init(void) {
  return kvo_gui_display_output_thread_create(KVO_GUI_DISPLAY_OUTPUT_PRIORITY);
}

void kvo_gui_display_output_set_monitor(int32_t flag) { g_monitor.enable.store(flag); }
int32_t kvo_gui_display_output_get_monitor(void) { return g_monitor.enable.load(); }
int32_t kvo_gui_display_output_get_hdmi_state(void) { return g_monitor.hdmi.load(); }

void kvo_gui_display_output_stop(void) {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  if (!g_monitor.started) return;
  {
    // Changing run under the sleep mutex keeps the change from falling between the sleeper's test
    // and its wait, where the notify would be lost and the sleep would last its full time.
    std::lock_guard<std::mutex> sleep_lock(g_monitor.mutex);
    g_monitor.run = 0;
  }
  g_monitor.wake.notify_all();
  // Must not be reached from the monitor thread itself, which cannot join itself.
  pthread_join(g_monitor.thread, nullptr);
  g_monitor.started = false;
}

}  // extern "C"
