// The player screen (258): record, sub-states, creation, first draw with the
// first-start set-up and display area, exit and destroy, time-outs.
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"

#include <unistd.h>

#include <cstdio>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"
#include "framework/ui/browser/display_area.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_areacode.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/browser/screen_db.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_logo.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_popup.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"

namespace kvo::ui::player {

namespace {

// Runs the player screen as a state machine that keeps its sub-state between calls. A call to
// process moves from one sub-state to the next until one has to wait, stores that number and
// returns; leaving tears the window down and resets the sub-state, so a later call creates it
// again. Six of the nine timers only post a time-out event, which process then reads according to
// the sub-state it is in. The settings are copied into one record, allocated by init and freed by
// deinit, and the first draw passes them on to the service.
Record* g_record = nullptr;

bool post_timeout() {
  // The timers built with this callback share one event, so a time-out left running would be taken
  // for that of a later sub-state. False makes it fire once.
  kvo_gui_event_send(KVO_GUI_EVENT_WAIT_TIMEOUT);
  return false;
}

}  // namespace

// 0 stands for no window; process treats it like 1 and creates one.
int32_t g_substate = 0;
// Cleared on creation; when it is nonzero at exit, exit_player() also notifies the service, closes
// an open popup and turns the subtitle display off.
int32_t g_pending_leave = 0;
int32_t g_nochannel_state = 0;
int32_t g_nosignal_state = 0;
uint32_t g_bad_signal_count = 0;

Timers::Timers()
    : start(post_timeout),
      reserved(post_timeout),
      banner(banner_timeout_action),
      tune_wait(post_timeout),
      stop_wait(post_timeout),
      notice(notice_timeout_action),
      leave(post_timeout),
      animation(animation_timeout_action),
      remote_key(post_timeout) {}

void Timers::stop_all() {
  // Lists each member of Timers by hand; a timer added there must be added here too, or it would
  // go on running after the window is destroyed.
  for (GuiTimer* t : {&start, &reserved, &banner, &tune_wait, &stop_wait, &notice, &leave,
                      &animation, &remote_key})
    t->remove();
}

Record& rec() {
  static Record fallback;  // before allocation and after freeing
  // Callers get a valid reference even without an allocated record; what they write to the
  // fallback is not carried into a record allocated later.
  return g_record ? *g_record : fallback;
}
Timers& timers() {
  static Timers t;
  return t;
}
bool allocated() { return g_record != nullptr; }

}  // namespace kvo::ui::player

using namespace kvo::ui;
using namespace kvo::ui::player;

namespace {

void restart(GuiTimer& t, guint ms) {
  t.remove();
  t.start(ms);
}

// Creation (sub-state 1).
void create() {
  Record& r = rec();
  kvo_gui_set_key_block(1);
  kvo_gui_logo_set_state(2);
  g_pending_leave = 0;
  kvo_gui_vidirizoz_player_load_settings();
  r.main_window = kvo_gui_get_main_window();
  kvo_gui_vidirizoz_player_draw_overlays();
  kvo_gui_set_key_block(0);
  // Has to come after the settings are loaded, because loading stops the timers. Its time-out lets
  // the first draw go ahead after three seconds if the service has not reported alive before.
  restart(timers().start, 3000);
}

bool first_start() {
  const int32_t prev = kvo_gui_get_prev_screen();
  return KVO_UI_ISDBT_Get_State() == 0 &&
         (prev == KVO_GUI_SCREEN_STAY || prev == KVO_GUI_SCREEN_FACTORY_INIT);
}

void exit_player() {
  Record& r = rec();
  if (g_pending_leave != 0) {
    KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus(1);
    kvo_gui_set_key_block(1);
    // State 2 marks an open popup in either variable; after closing it the state drops to 1.
    if (g_nochannel_state == 2 || g_nosignal_state == 2) {
      kvo_gui_popup_close();
      if (g_nochannel_state == 2) g_nochannel_state = 1;
      if (g_nosignal_state == 2) g_nosignal_state = 1;
    }
    KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(0);
  }
  (void)r;
  kvo_gui_vidirizoz_player_destroy_window();
  kvo_gui_set_key_block(0);
}

}  // namespace

extern "C" {

int kvo_gui_vidirizoz_player_init(void) {
  g_substate = 1;
  kvo_gui_screen_set_idle_check(KVO_GUI_SCREEN_PLAYER, kvo_gui_vidirizoz_player_idle);
  return kvo_gui_vidirizoz_player_alloc();
}

// Once its window exists, every sub-state of the player waits for an event
// (a key, a notification, or one of its timers' time-outs): a call with 0
// changes nothing. Before that the next call creates the window.
int kvo_gui_vidirizoz_player_idle(void) { return !allocated() || g_substate >= 2 ? 1 : 0; }

int kvo_gui_vidirizoz_player_alloc(void) {
  // A second call keeps the existing record and reports success.
  if (g_record) return 0;
  auto* r = new Record();
  r->destroy_sem = static_cast<Semaphore*>(KVO_malloc(sizeof(Semaphore)));
  r->expose_sem = static_cast<Semaphore*>(KVO_malloc(sizeof(Semaphore)));
  // If either allocation fails, whatever was obtained is given back and g_record stays null.
  if (!r->destroy_sem || !r->expose_sem) {
    std::printf("[%s] no memory for the semaphores\n", "kvo_gui_vidirizoz_player_alloc");
    if (r->destroy_sem) KVO_free(r->destroy_sem);
    if (r->expose_sem) KVO_free(r->expose_sem);
    delete r;
    return -1;
  }
  kvo_pvl_sem_init(r->destroy_sem, 0);
  kvo_pvl_sem_init(r->expose_sem, 0);
  // Published only once both semaphores are initialised, as allocated() and rec() go by this
  // pointer.
  g_record = r;
  KVO_UI_ISDBT_Set_State(0);
  return 0;
}

void kvo_gui_vidirizoz_player_deinit(void) {
  if (!g_record) return;
  // Stopped before the record is freed, so that no time-out is left to run without it.
  timers().stop_all();
  kvo_pvl_sem_deinit(g_record->destroy_sem);
  kvo_pvl_sem_deinit(g_record->expose_sem);
  KVO_free(g_record->destroy_sem);
  KVO_free(g_record->expose_sem);
  delete g_record;
  g_record = nullptr;
}

int32_t kvo_gui_vidirizoz_player_get_substate(void) { return g_substate; }

void kvo_gui_vidirizoz_player_load_settings(void) {
  Record& r = rec();
  r.info_display = KVO_ISDBT_Setting_GetField3C();
  r.db_index = KVO_ISDBT_Setting_GetChDBIndex();
  KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(r.db_index);
  KVO_UI_ISDBT_Set_ChannelDBIndex(r.db_index);
  r.seg_mode = KVO_ISDBT_Setting_GetSegMode();
  // Modes 0 and 1 give list type 0, modes from 2 up give 1.
  r.start_list_type = r.seg_mode >= 2 ? 1 : 0;
  const int32_t state = KVO_UI_ISDBT_Get_State();
  // In other states the list type already in use is kept.
  if (state == 0 || state == 6) KVO_UI_ISDBT_Set_CurrentListType(r.start_list_type);
  r.volume = KVO_ISDBT_Setting_GetVolume();
  r.mute = KVO_ISDBT_Setting_GetMute();
  r.caption_lang = KVO_ISDBT_Setting_GetCaptionLang();
  r.screen_mode = KVO_ISDBT_Setting_GetScreenMode();
  r.audio_sel = KVO_ISDBT_Setting_GetField00();
  r.dual_mono = KVO_ISDBT_Setting_GetField04();
  r.area_index = KVO_ISDBT_Setting_GetAreaIndex();
  r.superimpose_lang = KVO_ISDBT_Setting_GetField0C();
  r.station_search = KVO_ISDBT_Setting_GetField38();
  r.handover_shown = r.ews_bar_shown = r.ews_title_shown = 0;
  r.banner_shown = r.minibar_shown = r.notice_shown = 0;
  // Ends whatever an earlier window left running, which is why creation starts its own timer only
  // afterwards.
  timers().stop_all();
  r.search_step = -1;
  r.signal_drawn = r.logo_channel = r.remote_drawn = r.minute_drawn = -1;
  r.caption_drawn = r.video_drawn = r.audio_drawn = -1;
  r.logo_drawn = 0;
}

void kvo_gui_vidirizoz_player_set_display_area(void) {
  const int32_t s = KVO_ISDBT_Setting_GetDisplaySize();
  const int32_t x = KVO_ISDBT_Setting_GetDisplayPosX();
  const int32_t y = KVO_ISDBT_Setting_GetDisplayPosY();
  const int32_t type = display_output_type(KVO_ExtendDisplay_GetOutputMode());
  usleep(200 * 1000);
  int w = 0, h = 0;
  KVO_ExtendDisplay_GetResolution(&w, &h);
  KVO_UI_ISDBT_Set_PreviousOutputSize(w, h);
  // Width and height are reduced separately from the same size setting, while the stored position
  // is used unchanged.
  kvo_gui_display_set_resize(type, display_reduction(w, s), display_reduction(h, s), x, y);
  KVO_UI_ISDBT_Set_VideoWindow(s, x, y);
}

int32_t kvo_gui_vidirizoz_player_draw_window(int32_t event) {
  // 2 keeps the player waiting in its sub-state; 3, at the end, lets it go on to normal events.
  if (event != KVO_GUI_EVENT_WAIT_TIMEOUT && event != KVO_GUI_EVENT_PVL_SERVICEALIVE) return 2;
  Record& r = rec();
  kvo_gui_set_key_block(1);
  // When the service reports alive first, the start timer is still pending and its time-out would
  // reach a later sub-state.
  timers().start.remove();
  // The stored caption language is renumbered for the service: 2 becomes 0, 0 becomes 1 and the
  // rest become 2.
  KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle(r.caption_lang == 2 ? 0 : r.caption_lang == 0 ? 1 : 2);
  KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute(r.mute);
  KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(r.screen_mode);
  // Taken once before the service calls, so both blocks below act on the same answer.
  const bool first = first_start();
  if (first) KVO_PVL_VIDIRIZOZ_GUI_GetCountryCodeInfo(0);
  KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus(0);
  if (first) {
    KVO_UI_ISDBT_Set_ChannelDBIndex(r.db_index);
    KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(r.db_index);
    KVO_UI_ISDBT_Set_CurrentListType(r.start_list_type);
    KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(r.seg_mode == 0 ? 1 : 0);
    KVO_UI_ISDBT_Set_AreaPrefecture_RegionID(
        kvo_gui_vidirizoz_areacode_get_region_id(r.area_index));
    KVO_PVL_VIDIRIZOZ_GUI_HandOver(r.station_search == 0 ? 1 : 0);
    screen_db_update_channel_count(r.db_index);
    kvo_gui_vidirizoz_player_set_display_area();
    const int32_t count = KVO_UI_ISDBT_Get_CurrentChannelCount();
    // An empty channel list also counts; only a negative count skips the sound set-up.
    if (count >= 0) {
      r.mute = KVO_ISDBT_Setting_GetMute();
      // A mute stored from an earlier run is lifted and the change saved, so the first start plays
      // with sound.
      if (r.mute == 1) {
        r.mute = 0;
        KVO_ISDBT_Setting_SetMute(0);
        KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute(0);
        KVO_ISDBT_Setting_Write();
      } else {
        KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute(r.mute);
      }
      r.volume = KVO_ISDBT_Setting_GetVolume();
      KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume(r.volume);
    }
  }
  kvo_gui_set_key_block(0);
  return 3;
}

int32_t kvo_gui_vidirizoz_player_reserved_event_process(int32_t event) {
  if (event == KVO_GUI_EVENT_WAIT_TIMEOUT) {
    timers().reserved.remove();
    kvo_gui_set_key_block(0);
  }
  return 7;
}

void kvo_gui_vidirizoz_player_tune_wait_timer_create(void) { timers().tune_wait.start(5000); }

int kvo_gui_vidirizoz_player_destroy_window(void) {
  Record& r = rec();
  kvo_gui_set_key_block(1);
  // Stopped before the widgets go, so that no timer is left to draw on them.
  timers().stop_all();
  r.search_step = -1;
  gdk_threads_enter();
  destroy_all_widgets();
  gdk_threads_leave();
  return 0;
}

int32_t kvo_gui_vidirizoz_player_process(int32_t event) {
  if (!allocated()) return KVO_GUI_SCREEN_STAY;
  int32_t s = g_substate == 0 ? 1 : g_substate;
  int32_t result = KVO_GUI_SCREEN_STAY;
  // A continue enters the next sub-state within the same call; a return happens only where one has
  // to wait or the screen is left.
  for (;;) {
    switch (s) {
      case 1:
        create();
        s = 2;
        // The event that triggered creation is dropped: drawing then sees 0, answers 2, and the
        // player waits in sub-state 2.
        event = 0;
        continue;
      case 2: {
        const int32_t r = kvo_gui_vidirizoz_player_draw_window(event);
        if (r == 2) {
          g_substate = 2;
          return KVO_GUI_SCREEN_STAY;
        }
        kvo_gui_set_key_block(0);
        s = 3;
        // Normal event handling begins with a play event made here, not with the time-out or alive
        // event that ended the wait.
        event = KVO_GUI_EVENT_PLAY;
        continue;
      }
      case 3: {
        const int32_t r = kvo_gui_vidirizoz_player_event_process(event);
        // Cleared so that a sub-state entered from here does not handle the same event again.
        event = 0;
        switch (r) {
          case 3: g_substate = 3; return KVO_GUI_SCREEN_STAY;
          case 4:
            // Each waiting sub-state gets its timer before it is entered: 5 s here, 2 s for 5, 3 s
            // for 6 and 7 s for 7.
            timers().tune_wait.start(5000);
            s = 4;
            continue;
          case 5:
            restart(timers().leave, 2000);
            s = 5;
            continue;
          case 6:
            timers().stop_wait.start(3000);
            s = 6;
            continue;
          case 7:
            timers().reserved.start(7000);
            s = 7;
            continue;
          default:
            // Other values are taken as the screen to go to and are returned once the exit is
            // done.
            result = r;
            s = 8;
            continue;
        }
      }
      case 4:
      case 6: {
        // The tune wait and the stop wait: stay, or back to events (or out).
        const int32_t r = s == 4 ? kvo_gui_vidirizoz_player_wait_event_process(event)
                                 : kvo_gui_vidirizoz_player_number_event_process(event);
        // A handler that returns its own sub-state number asks to stay; here 8 leaves the screen
        // and other values go back to normal events.
        if (r == s) {
          g_substate = s;
          return KVO_GUI_SCREEN_STAY;
        }
        kvo_gui_set_key_block(0);
        event = 0;
        if (r == 8) {
          result = KVO_GUI_SCREEN_STAY;
          s = 8;
        } else {
          s = 3;
        }
        continue;
      }
      case 5: {
        const int32_t r = kvo_gui_vidirizoz_player_leave_event_process(event);
        event = 0;
        if (r == 5) {
          g_substate = 5;
          return KVO_GUI_SCREEN_STAY;
        }
        if (r == 3 || r == 8) {
          kvo_gui_set_key_block(0);
          // With 8 the result is still KVO_GUI_SCREEN_STAY from the start of the call; values
          // other than 3, 5 and 8 name the next screen.
          s = r;
        } else {
          result = r;
          s = 8;
        }
        continue;
      }
      case 7:
        kvo_gui_vidirizoz_player_reserved_event_process(event);
        g_substate = 7;
        return KVO_GUI_SCREEN_STAY;
      default:  // 8: exit
        exit_player();
        // The next call starts from creation again; the record itself stays until deinit.
        g_substate = 0;
        return result;
    }
  }
}

void kvo_gui_vidirizoz_player_draw_overlays(void) { draw_overlays(); }

}  // extern "C"
