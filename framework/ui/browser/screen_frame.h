// The frame every screen module shares: the record head (window, container,
// semaphores, set-done timer and the settings snapshot the segment helpers
// read), the step function's sub-states, window creation with the expose wait,
// destruction, the one-shot set-done check, the common events, the
// full-seg/one-seg helpers and focus moves from step tables.
//
// Everything here runs on the GUI event thread, except the expose, destroy and
// timer callbacks, which run on the GTK main thread and touch only their
// semaphore, flag or timer.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <span>
#include <string>

#include "common/kvo_sem.h"
#include "framework/ui/gui_timer.h"
#include "framework/ui/kvo_gui_widget.h"

namespace kvo::ui {

// Sub-states of a module's step function.
enum : int32_t { kSubNone = 0, kSubCreate = 1, kSubEvents = 2, kSubSetDone = 3, kSubDestroy = 4 };
// Event-processing results besides a screen id.
inline constexpr int32_t kStayInEvents = 2;
inline constexpr int32_t kTuneRequested = 3;
inline constexpr int32_t kLeave = 4;

inline constexpr guint kSetDoneTimeoutMs = 5000;
// How long creation waits for the first expose before it goes on (a window
// that is never drawn would otherwise stop the event thread for good).
inline constexpr uint32_t kExposeWaitMs = 2000;

// The settings copies the segment helpers and common events use.
struct SegSnapshot {
  int32_t db_index = 0;  // 0 HOME, 1 AUTO
  int32_t seg_mode = 0;  // full-seg/one-seg mode
  int32_t audio_index = 0;
  int32_t dual_mono = 0;
  int32_t screen_mode = 0;
  int32_t caption_lang = 0;
  // Fills every field from the settings record.
  void load();
};

// Options of the full-seg/one-seg helpers: the timer they start after a tune
// (none for the EPG screens), the caption step after the set (default: captions
// hidden and the screen mode sent again while the UI state is 1 or 2), and a
// log switch.
struct SegSwitchOptions {
  std::function<void()> start_timer;
  std::function<void(const SegSnapshot&)> after_set;
  bool log = false;
};

class ScreenFrame;

// A module's own named callbacks, where it has them: the frame connects the
// container's "expose-event" and "destroy" signals to them (no data) and runs
// the timer callback when the set-done check timer expires. Each forwards to
// the frame's handling (ScreenFrame::expose_signal and the two after it).
struct ScreenCallbacks {
  gboolean (*expose)(GtkWidget*, GdkEventExpose*, gpointer) = nullptr;
  void (*destroy)(GtkObject*, gpointer) = nullptr;
  gboolean (*timer)(gpointer) = nullptr;  // FALSE: the timer fires once
};

// What a module adds to the frame.
struct ScreenOps {
  int (*draw_window)();
  int32_t (*event_process)(int32_t event);  // 2, 3 or a screen id
  int32_t (*setdone_check)(int32_t event);  // 3, 2 or 4
  int (*destroy_window)();
  int32_t leave_target;  // result of a set-done check that returns 4 (255: none)
};

class ScreenFrame {
 public:
  explicit ScreenFrame(const char* name);
  ScreenFrame(const ScreenFrame&) = delete;
  ScreenFrame& operator=(const ScreenFrame&) = delete;

  const char* name() const { return name_; }

  // Record life: allocation at event-thread start, freeing at shutdown. A
  // window still standing at the freeing is torn down first, by `teardown`
  // (the screen's own window destruction) or else by the destroy operation of
  // the last step: its images may draw from buffers the screen frees next.
  int alloc();
  void deinit(const std::function<void()>& teardown = {});
  bool allocated() const { return allocated_; }

  // The step function over the module's operations.
  int32_t step(const ScreenOps& ops, int32_t event);
  int32_t substate() const { return substate_; }
  void set_substate(int32_t s) { substate_ = s; }

  // Creation, first half: freeze, GDK lock, container with its signals, the
  // settings snapshot. The module builds its widgets after this, still under
  // the lock.
  void begin_window();
  // Creation, second half: show all, release the lock, wait for the first
  // expose (at most kExposeWaitMs, logged when it does not come), unfreeze.
  void end_window();
  // Destroy: timer off; under the lock, the module's widgets (callback), the
  // container, the destroy signal's count; the container pointer cleared.
  void destroy(const std::function<void()>& destroy_widgets);

  GtkWidget* fixed() const { return fixed_; }
  GtkWidget* main_window() const { return main_window_; }
  SegSnapshot& snapshot() { return snapshot_; }

  // The one-shot set-done check timer (kSetDoneTimeoutMs unless told).
  void timer_create(guint ms = kSetDoneTimeoutMs);
  void timer_remove();
  bool timer_running() { return timer_.running(); }

  // The set-done check: 3 to keep waiting, 2 when done; `leave` makes it 4.
  int32_t setdone_check(int32_t event, bool leave = false);

  // The common handling of a dual-channel change (0xD0CA) and of the on-air
  // database change (0xD0D0): 2 or 3; -1 for any other event.
  int32_t common_event(int32_t event);

  // The module's auto-switch: the segment helper over this record, with the
  // options below (the set-done timer unless a module changes them).
  int auto_switch(int32_t reason);
  SegSwitchOptions switch_options;

  // Leave-requested flag of the modules that leave after a set (cleared by destroy).
  int32_t leave_requested = 0;

  // The module's named callbacks; the frame's own handling where none is set.
  ScreenCallbacks callbacks;
  // The first expose after creation releases the waiting creation; FALSE, so
  // drawing goes on.
  gboolean expose_signal();
  // The container's "destroy" signal.
  void destroy_signal();
  // The set-done check timer has expired: posts the time-out event.
  void timer_expired();

 private:
  static gboolean on_expose(GtkWidget*, GdkEventExpose*, gpointer self);
  static void on_destroy(GtkObject*, gpointer self);

  const char* name_;
  bool allocated_ = false;
  int32_t substate_ = kSubNone;
  GtkWidget* main_window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  int (*last_destroy_window_)() = nullptr;  // of the last step's operations
  SegSnapshot snapshot_;
  Semaphore* destroy_sem_ = nullptr;
  Semaphore* expose_sem_ = nullptr;
  std::atomic<int32_t> expose_wait_{0};
  GuiTimer timer_;
};

// True when the main window exists and has the input focus.
bool main_window_is_active();

// Clears the current channel of the UI state: no remote key, no three-digit
// number, branch, channel, service or name.
void clear_current_channel();

// The broadcast clock as "hh:mm" when its hour or minute differs from the one
// drawn (`hour` and `minute`, then updated); empty when unchanged.
std::string clock_text_if_changed(int32_t& hour, int32_t& minute);

// Waits on a semaphore for at most `ms`; refuses (asserting in debug builds)
// when the calling thread holds the GDK lock. 1 when a count was taken.
int wait_without_gdk_lock(Semaphore* sem, uint32_t ms);

// The automatic switch when the dual-channel decision changes (reason 1) or to
// the other list (reason 0): 1 when a tune was requested, else 0.
int seg_auto_switch(const SegSnapshot& snap, int32_t reason, const SegSwitchOptions& options);
// The user's explicit choice: 1 when a tune was requested, 0 when nothing to
// do or no full-seg partner, -1 when no one-seg partner.
int seg_select(const SegSnapshot& snap, int32_t to_fullseg, const SegSwitchOptions& options);

// Partner numbers: the one-seg number tried first and its fall-back, and the
// full-seg ones.
int32_t oneseg_partner_number(int32_t remote, int32_t three_digit);
int32_t oneseg_fallback_number(int32_t remote);
int32_t fullseg_partner_number(int32_t remote, int32_t three_digit);
int32_t fullseg_fallback_number(int32_t remote);

// Focus moves from a step table: for one key, the signed step count per
// focused index (negative: backwards, 0: no move).
struct FocusKey {
  int32_t key;
  std::span<const int8_t> steps;
};
// Moves the focus of a menu table for `key` when the table names it, restyles
// the labels of the old and new item (kind, align) and, when `pictures`,
// redraws both pictures. Takes the GDK lock. True when the key was in the table.
bool menu_focus_key(std::span<const FocusKey> table, int32_t key, kvo_gui_menu_item_t* items,
                    uint32_t count, int32_t kind, int32_t align, bool pictures);
// The same over a text table (restyles the old and new item).
bool txt_focus_key(std::span<const FocusKey> table, int32_t key, kvo_gui_txt_item_t* items,
                   uint32_t count, int32_t kind, int32_t align);
// Sets the focus of a menu table, redraws the pictures of the old and the new
// item when `pictures`, restyles both labels (caller holds the GDK lock).
void menu_set_focus(kvo_gui_menu_item_t* items, uint32_t count, int32_t index, int32_t kind,
                    int32_t align, bool pictures);

// Keys the screens share.
inline constexpr int32_t kKeyLeft = 0xff51;
inline constexpr int32_t kKeyUp = 0xff52;
inline constexpr int32_t kKeyRight = 0xff53;
inline constexpr int32_t kKeyDown = 0xff54;
inline constexpr int32_t kKeyReturn = 0xff0d;
inline constexpr int32_t kKeyEscape = 0xff1b;
inline constexpr int32_t kKeyF4 = 0xffc1;

}  // namespace kvo::ui

extern "C" {
// The radio item chosen last on the current setting screen.
extern int32_t kvo_gui_radio_index;
}
