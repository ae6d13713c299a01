// The screen module frame: sub-states, window life, set-done check, common
// events, segment helpers and focus moves.
#include "framework/ui/browser/screen_frame.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"
#include "framework/ui/browser/screen_db.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_gdk_lock.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_isdbt_setting.h"

extern "C" {
// Runs a screen as a small state machine and holds the full-seg/one-seg switch and the
// table-driven focus moves that screens use. Each step call carries one event: the first draws the
// window, later ones reach the screen's event handler, and a tune request leads to a wait that
// ends on set-done or on the timer. Window drawing and destruction are matched to GTK's signals
// through two semaphores, so alloc must come before begin_window. The GDK lock taken in
// begin_window is released in end_window, so the two must be called as a pair.
int32_t kvo_gui_radio_index = 0;
}

namespace kvo::ui {

// begin_window calls this, so the copy is as old as the window. A database change while the window
// is shown is patched into db_index by common_event.
void SegSnapshot::load() {
  db_index = KVO_ISDBT_Setting_GetChDBIndex();
  seg_mode = KVO_ISDBT_Setting_GetSegMode();
  audio_index = KVO_ISDBT_Setting_GetField00();
  dual_mono = KVO_ISDBT_Setting_GetField04();
  screen_mode = KVO_ISDBT_Setting_GetScreenMode();
  caption_lang = KVO_ISDBT_Setting_GetCaptionLang();
}

bool main_window_is_active() {
  GtkWidget* w = kvo_gui_get_main_window();
  return w && GTK_IS_WINDOW(w) && gtk_window_is_active(GTK_WINDOW(w));
}

void clear_current_channel() {
  KVO_UI_ISDBT_Set_RemoteID(0);
  KVO_UI_ISDBT_Set_ThreeDigitNo(-1);
  KVO_UI_ISDBT_Set_BranchID(0);
  KVO_UI_ISDBT_Set_ChannelNumber(0);
  KVO_UI_ISDBT_Set_ServiceID(0);
  KVO_UI_ISDBT_Set_CurrentChannelName();
}

// The caller keeps hour and minute between calls; an empty result means the text already shown
// still holds. Starting them at a value no clock gives, such as -1, forces the first text.
std::string clock_text_if_changed(int32_t& hour, int32_t& minute) {
  const int32_t h = KVO_UI_ISDBT_Get_ServiceTime_Hour(), m = KVO_UI_ISDBT_Get_ServiceTime_Minute();
  if (h == hour && m == minute) return {};
  hour = h;
  minute = m;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", h, m);
  return buf;
}

// The expose and destroy handlers that post the semaphores run under the GDK lock, so a wait that
// held it would block the very thread it waits for. A null semaphore and a refusal both give 0,
// which end_window treats like a timeout.
int wait_without_gdk_lock(Semaphore* sem, uint32_t ms) {
  if (!sem) return 0;
  if (kvo_gui_gdk_lock_held()) {
    std::printf("[%s] refused: the GDK lock is held\n", "wait_without_gdk_lock");
    assert(!"semaphore wait while holding the GDK lock");
    return 0;
  }
  return kvo_pvl_sem_down_timewait(sem, ms);
}

// Both lambdas capture this, so the frame must stay at one address for as long as the timer or the
// switch options can be used.
ScreenFrame::ScreenFrame(const char* name)
    : name_(name), timer_([this] {
        // A screen's own timer callback replaces timer_expired, and its return value decides
        // whether the timer goes on.
        if (callbacks.timer) return callbacks.timer(nullptr) != FALSE;
        timer_expired();
        return false;  // one shot
      }) {
  switch_options.start_timer = [this] { timer_create(); };
}

int ScreenFrame::auto_switch(int32_t reason) {
  return seg_auto_switch(snapshot_, reason, switch_options);
}

// Returns 0 without touching anything when already allocated, so a second call cannot reset a
// shown window. If either semaphore cannot be had, the other is freed and the frame stays
// unallocated.
int ScreenFrame::alloc() {
  if (allocated_) return 0;
  destroy_sem_ = static_cast<Semaphore*>(KVO_malloc(sizeof(Semaphore)));
  expose_sem_ = static_cast<Semaphore*>(KVO_malloc(sizeof(Semaphore)));
  if (!destroy_sem_ || !expose_sem_) {
    std::printf("[%s_alloc] no memory for the semaphores\n", name_);
    if (destroy_sem_) KVO_free(destroy_sem_);
    if (expose_sem_) KVO_free(expose_sem_);
    destroy_sem_ = expose_sem_ = nullptr;
    return -1;
  }
  kvo_pvl_sem_init(destroy_sem_, 0);
  kvo_pvl_sem_init(expose_sem_, 0);
  main_window_ = nullptr;
  fixed_ = nullptr;
  snapshot_ = SegSnapshot{};
  expose_wait_ = 0;
  leave_requested = 0;
  substate_ = kSubCreate;
  allocated_ = true;
  return 0;
}

// Ends the frame even if its window is still up. The window has to go first, because its destroy
// handler posts a semaphore that is freed below.
void ScreenFrame::deinit(const std::function<void()>& teardown) {
  if (!allocated_) return;
  timer_.remove();
  // The given teardown is preferred; without one, the destroy_window kept from the last step is
  // used.
  if (fixed_) {
    if (teardown)
      teardown();
    else if (last_destroy_window_)
      last_destroy_window_();
    if (fixed_) destroy(nullptr);  // at least no image is drawn any more
  }
  kvo_pvl_sem_deinit(destroy_sem_);
  kvo_pvl_sem_deinit(expose_sem_);
  KVO_free(destroy_sem_);
  KVO_free(expose_sem_);
  destroy_sem_ = expose_sem_ = nullptr;
  last_destroy_window_ = nullptr;
  allocated_ = false;
}

// Handles one event and returns either KVO_GUI_SCREEN_STAY or the screen's result once its window
// is destroyed. Several sub-states can pass in one call: a tune request from the event handler
// goes straight to the set-done check with the same event, and when that check ends, the event
// handler runs again with event 0.
int32_t ScreenFrame::step(const ScreenOps& ops, int32_t event) {
  // Kept so that deinit can still destroy the window when it is called between two steps.
  last_destroy_window_ = ops.destroy_window;
  // After a screen has left, its sub-state is kSubNone, so the next step draws it anew.
  int32_t s = substate_ == kSubNone ? kSubCreate : substate_;
  int32_t result = KVO_GUI_SCREEN_STAY;
  int32_t r = 0;
  bool run_events = false;
  if (s == kSubCreate) {
    kvo_gui_set_key_block(1);
    ops.draw_window();
    kvo_gui_set_key_block(0);
    // The event that opened the screen is not meant for it: the handler's first run gets 0.
    event = 0;
    run_events = true;
  } else if (s == kSubEvents) {
    run_events = true;
  }
  for (;;) {
    if (run_events) {
      r = ops.event_process(event);
      if (r == kStayInEvents) {
        substate_ = kSubEvents;
        return KVO_GUI_SCREEN_STAY;
      }
      if (r == kTuneRequested) {
        // Bounds the wait: if set-done does not come, the timer's event ends it.
        timer_create();
        s = kSubSetDone;
      } else {
        // Any other value from the handler is the screen's result, returned after the window is
        // destroyed.
        result = r;
        s = kSubDestroy;
      }
      run_events = false;
    }
    if (s != kSubSetDone) break;
    r = ops.setdone_check(event);
    // Still waiting: the next step comes back to the check, not to the event handler.
    if (r == kTuneRequested) {
      substate_ = kSubSetDone;
      return KVO_GUI_SCREEN_STAY;
    }
    // The wait is over, so keys blocked for the tuning are let through again, whichever way the
    // loop goes on.
    kvo_gui_set_key_block(0);
    event = 0;
    if (r == kLeave) {
      result = ops.leave_target;
      s = kSubDestroy;
      break;
    }
    run_events = true;
  }
  // kSubDestroy
  ops.destroy_window();
  kvo_gui_set_key_block(0);
  substate_ = kSubNone;
  return result;
}

// Posts at most once per window: exchange clears the flag, so later exposes find 0 and leave no
// stray count for the next window's wait. Returning FALSE lets GTK go on with its other handlers.
gboolean ScreenFrame::expose_signal() {
  if (expose_wait_.exchange(0) == 1) kvo_pvl_sem_up(expose_sem_);
  return FALSE;
}

void ScreenFrame::destroy_signal() { kvo_pvl_sem_up(destroy_sem_); }

void ScreenFrame::timer_expired() { kvo_gui_event_send(KVO_GUI_EVENT_WAIT_TIMEOUT); }

gboolean ScreenFrame::on_expose(GtkWidget*, GdkEventExpose*, gpointer self_ptr) {
  return static_cast<ScreenFrame*>(self_ptr)->expose_signal();
}

void ScreenFrame::on_destroy(GtkObject*, gpointer self_ptr) {
  static_cast<ScreenFrame*>(self_ptr)->destroy_signal();
}

// Takes the GDK lock and keeps it on return, so the screen can add its widgets before end_window
// shows them and lets go.
void ScreenFrame::begin_window() {
  kvo_gui_fb_freeze(480, 0);
  gdk_threads_enter();
  GtkWidget* fixed = gtk_fixed_new();
  kvo_gui_set_screen_fixed(fixed);
  fixed_ = kvo_gui_get_screen_fixed();
  main_window_ = kvo_gui_get_main_window();
  if (main_window_) gtk_container_add(GTK_CONTAINER(main_window_), fixed_);
  // A screen's own handler takes the place of the frame's, so it has to call destroy_signal
  // itself, or destroy finds no count. The same holds for expose and expose_signal.
  if (callbacks.destroy)
    g_signal_connect(fixed_, "destroy", G_CALLBACK(callbacks.destroy), nullptr);
  else
    g_signal_connect(fixed_, "destroy", G_CALLBACK(on_destroy), this);
  if (callbacks.expose)
    g_signal_connect_after(fixed_, "expose-event", G_CALLBACK(callbacks.expose), nullptr);
  else
    g_signal_connect_after(fixed_, "expose-event", G_CALLBACK(on_expose), this);
  snapshot_.load();
}

void ScreenFrame::end_window() {
  if (main_window_) gtk_widget_show_all(main_window_);
  // Set while the lock is still held, so the handler cannot see an expose of this window before
  // the flag is up.
  expose_wait_ = 1;
  gdk_threads_leave();
  if (!wait_without_gdk_lock(expose_sem_, kExposeWaitMs)) {
    // Decides the race between timeout and expose. If the flag is still 1, it is taken back and a
    // late expose posts nothing; if it is 0, the handler has claimed it and its post must be
    // consumed, or the next window's wait would end at once.
    if (expose_wait_.exchange(0) == 1) {
      std::printf("[%s_draw_window] the window was not drawn within %u ms: going on\n", name_,
                  kExposeWaitMs);
    } else {
      kvo_pvl_sem_down_timewait(expose_sem_, 100);  // the expose came just now: take its count
    }
  }
  kvo_gui_fb_freeze(0, 0);
}

// Takes the GDK lock itself. Without a container only the timer is removed, so a second call does
// no harm to the semaphore count.
void ScreenFrame::destroy(const std::function<void()>& destroy_widgets) {
  timer_.remove();
  gdk_threads_enter();
  if (fixed_) {
    // The screen's widgets go first, while the container that holds them still exists.
    if (destroy_widgets) destroy_widgets();
    gtk_object_destroy(GTK_OBJECT(fixed_));
    // The "destroy" handler has posted during the call: take that count
    // without waiting (no wait is made while holding the GDK lock).
    if (!kvo_pvl_sem_down_timewait(destroy_sem_, 0))
      std::printf("[%s_destroy_window] no destroy signal from the container\n", name_);
    // Cleared only if it is still this frame's container, so another screen's container set in the
    // meantime is kept.
    if (kvo_gui_get_screen_fixed() == fixed_) kvo_gui_set_screen_fixed(nullptr);
    fixed_ = nullptr;
    leave_requested = 0;
  }
  gdk_threads_leave();
}

void ScreenFrame::timer_create(guint ms) { timer_.start(ms); }
void ScreenFrame::timer_remove() { timer_.remove(); }

// kTuneRequested means keep waiting; kLeave and kStayInEvents end the wait. Events not listed here
// are dropped while the tuning runs.
int32_t ScreenFrame::setdone_check(int32_t event, bool leave) {
  switch (event) {
    // Set-done records state 2 and then ends the wait as the timeout does; a timeout leaves the
    // state as it was.
    case KVO_GUI_EVENT_PVL_SETDONE: KVO_UI_ISDBT_Set_State(2); [[fallthrough]];
    case KVO_GUI_EVENT_WAIT_TIMEOUT:
      timer_.remove();
      // common_event raises this flag on an automatic switch, and the programme data is asked for
      // here because only now is the tuning over.
      if (KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() == 1)
        KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(0, KVO_UI_ISDBT_Get_ChannelNumber(),
                                        KVO_UI_ISDBT_Get_ServiceID(), 1);
      kvo_gui_set_key_block(0);
      return leave ? kLeave : kStayInEvents;
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: common_event(event); return kTuneRequested;
    default: return kTuneRequested;
  }
}

// Returns -1 for an event it does not handle, so a screen can try it here and then go on with its
// own cases.
int32_t ScreenFrame::common_event(int32_t event) {
  if (event == NOTIFY_CHANGE_DUAL_CHANNEL) {
    kvo_gui_set_key_block(1);
    if (auto_switch(1) == 1) {
      KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(1);
      return kTuneRequested;  // keys stay blocked until the set-done check ends
    }
    kvo_gui_set_key_block(0);
    return kStayInEvents;
  }
  if (event == KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY) {
    const int32_t state = KVO_UI_ISDBT_Get_State();
    // Acts only with a window up, in state 1 or 2, and with the update flag set. The flag is
    // cleared at the end, so a repeated event changes nothing.
    if (fixed_ && (state == 1 || state == 2) &&
        KVO_UI_ISDBT_Get_ChannelDBUpdated_OnAirPlay() == 1) {
      const int32_t i = KVO_UI_ISDBT_Get_OnAirChannelDBIndex();
      // The snapshot has to follow, since the segment switches use its db_index to choose which
      // stored list index to write.
      snapshot_.db_index = i;
      KVO_UI_ISDBT_Set_ChannelDBIndex(i);
      KVO_ISDBT_Setting_SetChDBIndex(i);
      screen_db_update_channel_count(i);
      KVO_UI_ISDBT_Set_ChannelDBUpdated_OnAirPlay(0);
    }
    return kStayInEvents;
  }
  return -1;
}

// ---- segment helpers ----

int32_t oneseg_partner_number(int32_t remote, int32_t three_digit) {
  // Remote 4 with number 42 gives 40 + 2 + 600 = 642, and the fall-back gives 641. The other way,
  // 642 gives 42 and then 41.
  return remote * 10 + three_digit % 10 + 600;
}
int32_t oneseg_fallback_number(int32_t remote) { return remote * 10 + 601; }
int32_t fullseg_partner_number(int32_t remote, int32_t three_digit) {
  return remote * 10 + three_digit % 10;
}
int32_t fullseg_fallback_number(int32_t remote) { return remote * 10 + 1; }

namespace {

// Database 1 has its own stored index and any other value uses the home one, so switching in one
// does not overwrite the place kept for the other.
void store_fullseg_index(const SegSnapshot& snap, int32_t i) {
  if (snap.db_index == 1)
    KVO_ISDBT_Setting_SetAutoFullsegIndex(i);
  else
    KVO_ISDBT_Setting_SetHomeFullsegIndex(i);
}

void store_oneseg_index(const SegSnapshot& snap, int32_t i) {
  if (snap.db_index == 1)
    KVO_ISDBT_Setting_SetAutoOnesegIndex(i);
  else
    KVO_ISDBT_Setting_SetHomeOnesegIndex(i);
}

// Position of the partner in the one-seg (oneseg 1) or full-seg list: the
// first number, then the fall-back. The number found goes to *number.
bool find_partner(int32_t channel, int32_t first, int32_t fallback, int32_t oneseg,
                  int32_t* position, int32_t* number, bool log) {
  // The fall-back is looked up only when the first number is missing. On failure position and
  // number are left as the caller set them.
  for (int32_t t : {first, fallback}) {
    int32_t i = -1;
    const bool found = screen_db_list_position(&i, channel, t, oneseg) == 0;
    if (log)
      std::printf("[%s] channel %d number %d in the %s list: %s\n", "fullsegoneseg_change_action",
                  channel, t, oneseg ? "one-seg" : "full-seg", found ? "found" : "not found");
    if (found) {
      *position = i;
      *number = t;
      return true;
    }
  }
  return false;
}

// Last step of a successful switch; its 1 tells the caller that a tune is under way. An after_set
// callback replaces the subtitle and screen mode calls and does not add to them.
int finish(const SegSnapshot& snap, const SegSwitchOptions& options) {
  if (options.start_timer) options.start_timer();
  if (options.after_set) {
    options.after_set(snap);
  } else {
    const int32_t state = KVO_UI_ISDBT_Get_State();
    if (state == 1 || state == 2) {
      KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(0);
      KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(snap.screen_mode);
    }
  }
  return 1;
}

}  // namespace

// Returns 1 when it has switched and 0 when nothing was tuned. Reason 0 goes to the list not in
// use, reason 1 follows the dual channel state (0 one-seg, 1 full-seg).
int seg_auto_switch(const SegSnapshot& snap, int32_t reason, const SegSwitchOptions& options) {
  const int32_t r = KVO_UI_ISDBT_Get_RemoteID();
  const int32_t c = KVO_UI_ISDBT_Get_ChannelNumber();
  const int32_t t = KVO_UI_ISDBT_Get_ThreeDigitNo();
  // With an empty list there is no partner to look for, and the stored indexes stay as they are.
  if (KVO_UI_ISDBT_Get_CurrentChannelCount() == 0) return 0;
  bool to_oneseg;
  if (reason == 0) {
    to_oneseg = KVO_UI_ISDBT_Get_CurrentListType() == 0;
  } else if (reason == 1) {
    const int32_t dual = KVO_UI_ISDBT_Get_DualChannelState();
    if (dual != 0 && dual != 1) return 0;
    to_oneseg = dual == 0;
  } else {
    return 0;
  }
  if (options.log)
    std::printf("[%s] reason %d: remote %d channel %d number %d to %s\n",
                "fullsegoneseg_change_action", reason, r, c, t, to_oneseg ? "one-seg" : "full-seg");
  if (to_oneseg) {
    int32_t i = 0, t1 = 0;
    if (!find_partner(c, oneseg_partner_number(r, t), oneseg_fallback_number(r), 1, &i, &t1,
                      options.log)) {
      // No partner: the one-seg index goes back to 0 and is saved, but the list type is unchanged,
      // so the current list stays in use.
      store_oneseg_index(snap, 0);
      KVO_UI_ISDBT_Set_OneSegListIndex(0);
      KVO_ISDBT_Setting_Write();
      return 0;
    }
    KVO_UI_ISDBT_Set_CurrentListType(1);
    store_oneseg_index(snap, i);
    KVO_UI_ISDBT_Set_OneSegListIndex(i);
    KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(i, r, c, t1, snap.audio_index, snap.dual_mono);
    KVO_ISDBT_Setting_Write();
    return finish(snap, options);
  }
  int32_t i = KVO_UI_ISDBT_Get_FullSegListIndex();
  // An index other than -1 is used as it stands; the database is searched only when none is known.
  if (i == -1) {
    int32_t t0 = 0;
    if (!find_partner(c, fullseg_partner_number(r, t), fullseg_fallback_number(r), 0, &i, &t0,
                      options.log)) {
      store_fullseg_index(snap, 0);
      KVO_UI_ISDBT_Set_FullSegListIndex(0);
      KVO_ISDBT_Setting_Write();
      return 0;
    }
  }
  KVO_UI_ISDBT_Set_CurrentListType(0);
  store_fullseg_index(snap, i);
  KVO_UI_ISDBT_Set_FullSegListIndex(i);
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(i, snap.audio_index, snap.dual_mono);
  KVO_ISDBT_Setting_Write();
  return finish(snap, options);
}

// Switch to a named list, where seg_auto_switch works out the direction. Being in that list
// already gives 0. A missing partner leaves the stored indexes alone and gives 0 for full-seg and
// -1 for one-seg.
int seg_select(const SegSnapshot& snap, int32_t to_fullseg, const SegSwitchOptions& options) {
  const int32_t r = KVO_UI_ISDBT_Get_RemoteID();
  const int32_t c = KVO_UI_ISDBT_Get_ChannelNumber();
  const int32_t t = KVO_UI_ISDBT_Get_ThreeDigitNo();
  if (KVO_UI_ISDBT_Get_CurrentChannelCount() == 0) return 0;
  if (to_fullseg == 1) {
    if (KVO_UI_ISDBT_Get_CurrentListType() == 0) return 0;
    int32_t i = KVO_UI_ISDBT_Get_FullSegListIndex();
    if (i == -1) {
      int32_t t0 = 0;
      if (!find_partner(c, fullseg_partner_number(r, t), fullseg_fallback_number(r), 0, &i, &t0,
                        options.log))
        return 0;
    }
    // Reached only with a valid partner, so the list type, the missing-partner mark and the index
    // change together.
    KVO_UI_ISDBT_Set_CurrentListType(0);
    KVO_UI_ISDBT_Set_SegPartnerMissing(0);
    store_fullseg_index(snap, i);
    KVO_UI_ISDBT_Set_FullSegListIndex(i);
    KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(i, snap.audio_index, snap.dual_mono);
  } else if (to_fullseg == 0) {
    if (KVO_UI_ISDBT_Get_CurrentListType() != 0) return 0;
    int32_t i = 0, t1 = 0;
    if (!find_partner(c, oneseg_partner_number(r, t), oneseg_fallback_number(r), 1, &i, &t1,
                      options.log))
      return -1;
    KVO_UI_ISDBT_Set_CurrentListType(1);
    store_oneseg_index(snap, i);
    KVO_UI_ISDBT_Set_OneSegListIndex(i);
    KVO_UI_ISDBT_Set_SegPartnerMissing(0);
    KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(i, r, c, t1, snap.audio_index, snap.dual_mono);
  } else {
    return 0;
  }
  KVO_ISDBT_Setting_Write();
  return finish(snap, options);
}

// ---- focus ----

namespace {

const FocusKey* find_key(std::span<const FocusKey> table, int32_t key) {
  for (const FocusKey& k : table)
    if (k.key == key) return &k;
  return nullptr;
}

}  // namespace

// Unlike menu_focus_key, takes no GDK lock of its own. Both the old and the new entry are redrawn,
// since one loses the focus look and the other gains it.
void menu_set_focus(kvo_gui_menu_item_t* items, uint32_t count, int32_t index, int32_t kind,
                    int32_t align, bool pictures) {
  const int32_t old = kvo_gui_menu_get_focus_index(items, count);
  kvo_gui_menu_set_focus_index(items, count, index);
  for (int32_t i : {old, index}) {
    // The old index is negative when no entry had the focus; an index past the table is skipped
    // too.
    if (i < 0 || static_cast<uint32_t>(i) >= count) continue;
    if (pictures) {
      items[i].changed = 1;
      kvo_gui_redraw_widget_for_file(&items[i], 1);
    }
    kvo_gui_draw_txt_widget_all_list_menu_by_index(items, i, kind, align);
  }
}

// True means the key is in the table, even if the focus did not move; false leaves the key to the
// caller.
bool menu_focus_key(std::span<const FocusKey> table, int32_t key, kvo_gui_menu_item_t* items,
                    uint32_t count, int32_t kind, int32_t align, bool pictures) {
  const FocusKey* k = find_key(table, key);
  if (!k) return false;
  gdk_threads_enter();
  const int32_t old = kvo_gui_menu_get_focus_index(items, count);
  // Without a focused entry, or with one the key has no step for, nothing moves or is redrawn.
  if (old >= 0 && static_cast<size_t>(old) < k->steps.size()) {
    // A signed count of moves from the focused entry: -2 calls focus_prev twice, 1 calls
    // focus_next once, and 0 stays but still redraws.
    const int n = k->steps[old];
    for (int j = 0; j < std::abs(n); ++j) {
      if (n < 0)
        kvo_gui_menu_focus_prev(items, count);
      else
        kvo_gui_menu_focus_next(items, count);
    }
    const int32_t now = kvo_gui_menu_get_focus_index(items, count);
    for (int32_t i : {old, now}) {
      if (i < 0) continue;
      if (pictures) {
        items[i].changed = 1;
        kvo_gui_redraw_widget_for_file(&items[i], 1);
      }
      kvo_gui_draw_txt_widget_all_list_menu_by_index(items, i, kind, align);
    }
  }
  gdk_threads_leave();
  return true;
}

// The same walk as menu_focus_key for a table of text entries, which have no pictures to redraw.
bool txt_focus_key(std::span<const FocusKey> table, int32_t key, kvo_gui_txt_item_t* items,
                   uint32_t count, int32_t kind, int32_t align) {
  const FocusKey* k = find_key(table, key);
  if (!k) return false;
  gdk_threads_enter();
  const int32_t old = kvo_gui_txt_get_focus_index(items, count);
  if (old >= 0 && static_cast<size_t>(old) < k->steps.size()) {
    const int n = k->steps[old];
    for (int j = 0; j < std::abs(n); ++j) {
      if (n < 0)
        kvo_gui_txt_focus_prev(items, count);
      else
        kvo_gui_txt_focus_next(items, count);
    }
    const int32_t now = kvo_gui_txt_get_focus_index(items, count);
    for (int32_t i : {old, now})
      if (i >= 0) kvo_gui_draw_txt_widget_all_list_text_by_index(items, i, kind, align);
  }
  gdk_threads_leave();
  return true;
}

}  // namespace kvo::ui
