// The player's keys, channel selection and service events (sub-states 3 to 6).
#include <cstdio>

#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "avout/output/kvo_display_output.h"
#include "framework/ui/browser/display_area.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_resolution.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/browser/screen_db.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_popup.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"

using namespace kvo::ui;
using namespace kvo::ui::player;

namespace {

// These are popup indexes for kvo_gui_popup_show_index. Each notice also has a state field: 2
// means its popup is on screen, 1 means the condition is noted without a popup, and 0 means there
// is nothing to report.
constexpr int32_t kNoSignalPopup = 1;
constexpr int32_t kNoChannelPopup = 2;

constexpr int32_t kKeyKpAdd = 0xffab, kKeyKpSubtract = 0xffad, kKeyF2 = 0xffbf, kKeyF3 = 0xffc0,
                  kKeyF5 = 0xffc2, kKeyF6 = 0xffc3, kKeyF7 = 0xffc4, kKeyF8 = 0xffc5,
                  kKeyF9 = 0xffc6;

int32_t state() { return KVO_UI_ISDBT_Get_State(); }

// Gives 0 when both languages are 2, otherwise 1. With caption 2 and superimpose 0 the result is
// still 1, because one of the two texts remains to be shown.
int32_t caption_flag() {
  const Record& r = rec();
  return r.caption_lang == 2 && r.superimpose_lang == 2 ? 0 : 1;
}

void send_caption_and_screen_mode() {
  const int32_t s = state();
  // In states other than 1 and 2 nothing is sent. The values stay in the record, so a later call
  // can still send them.
  if (s == 1 || s == 2) {
    KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(caption_flag());
    KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(rec().screen_mode);
  }
}

// The last-channel setting of the record's database for a list type.
int32_t last_channel(int32_t type) {
  // Any index other than 1 counts as HOME, so an unexpected value falls back to the HOME settings.
  const bool home = rec().db_index != 1;
  if (type == 0)
    return home ? KVO_ISDBT_Setting_GetHomeFullsegIndex() : KVO_ISDBT_Setting_GetAutoFullsegIndex();
  return home ? KVO_ISDBT_Setting_GetHomeOnesegIndex() : KVO_ISDBT_Setting_GetAutoOnesegIndex();
}

// Changes the setting of the database that the record names at this moment, so db_index must be
// switched before the call. Callers follow up with KVO_ISDBT_Setting_Write, directly or through
// the save function.
void set_last_channel(int32_t type, int32_t i) {
  const bool home = rec().db_index != 1;
  if (type == 0) {
    if (home)
      KVO_ISDBT_Setting_SetHomeFullsegIndex(i);
    else
      KVO_ISDBT_Setting_SetAutoFullsegIndex(i);
  } else {
    if (home)
      KVO_ISDBT_Setting_SetHomeOnesegIndex(i);
    else
      KVO_ISDBT_Setting_SetAutoOnesegIndex(i);
  }
}

// Sets the row in the UI state, the counterpart of the stored setting in set_last_channel. The
// save function copies this row back into the setting, so a new row has to be set here before
// saving.
void set_list_index(int32_t type, int32_t i) {
  if (type == 0)
    KVO_UI_ISDBT_Set_FullSegListIndex(i);
  else
    KVO_UI_ISDBT_Set_OneSegListIndex(i);
}

// Goes with a return of 4: the wait handler stops this timer when tuning is done or the wait has
// timed out.
void start_tune_wait() { timers().tune_wait.start(5000); }

void show_popup(int32_t& state_field, int32_t item) {
  kvo_gui_popup_show_index(item);
  state_field = 2;
}

// The popup is closed if it is this notice that is open, but the state changes either way. Passing
// 1 keeps the condition noted, so signal_status can bring the popup back.
void close_notice(int32_t& state_field, int32_t becomes) {
  if (state_field == 2) kvo_gui_popup_close();
  state_field = becomes;
}

// Takes the GDK lock itself, so call it without holding that lock. The answer is a snapshot, as
// the lock is released before the caller acts on it.
bool banner_up() {
  gdk_threads_enter();
  const bool up = rec().banner != nullptr || rec().banner_shown;
  gdk_threads_leave();
  return up;
}

// The banner after a volume or mute change.
void show_volume() {
  timers().banner.remove();
  // No channel change: the caption, video and audio icons stay as they are.
  Record& r = rec();
  r.caption_drawn = KVO_UI_ISDBT_Get_ChannelInfo_Subtitle();
  r.video_drawn = KVO_UI_ISDBT_Get_ChannelInfo_VideoRes();
  r.audio_drawn = KVO_UI_ISDBT_Get_ChannelInfo_AudioChType();
  if (!banner_up()) {
    draw_banner();
    draw_status_icons();
  } else {
    // The banner is already up, so it is kept and its full display time starts again. The old
    // timer was removed above, so it cannot close the banner early.
    timers().banner.start(7000);
    draw_status_icons();
  }
  reshow_overlays();
}

SegSwitchOptions player_switch_options() {
  SegSwitchOptions o;
  o.start_timer = start_tune_wait;
  // The screen mode comes from the snapshot given to the callback, while the caption flag is
  // worked out from the live record. As in send_caption_and_screen_mode, only states 1 and 2 send
  // anything.
  o.after_set = [](const SegSnapshot& snap) {
    const int32_t s = state();
    if (s == 1 || s == 2) {
      KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(caption_flag());
      KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(snap.screen_mode);
    }
  };
  return o;
}

// Copies the fields by value, so the segment switch works on one set of values even if the record
// changes meanwhile.
SegSnapshot player_snapshot() {
  const Record& r = rec();
  SegSnapshot s;
  s.db_index = r.db_index;
  s.seg_mode = r.seg_mode;
  s.audio_index = r.audio_sel;
  s.dual_mono = r.dual_mono;
  s.screen_mode = r.screen_mode;
  s.caption_lang = r.caption_lang;
  return s;
}

// ---- opening screens ----

int32_t open_screen(int32_t id) {
  KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus(1);
  kvo_gui_set_key_block(1);
  if (g_nochannel_state == 2) close_notice(g_nochannel_state, 1);
  if (g_nosignal_state == 2) close_notice(g_nosignal_state, 1);
  KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(0);
  return id;
}

// Used while a station search runs (state 8): the search has to stop before the key can take
// effect. The code is kept in g_pending_leave, and 5 selects the sub-state whose handler finishes
// the action and unblocks the keys.
int32_t defer(int32_t code) {
  kvo_gui_set_key_block(1);
  g_pending_leave = code;
  KVO_PVL_VIDIRIZOZ_GUI_HandOverStop();
  return 5;
}

// Maps deferred codes 1 to 7 to screen ids; code 3 gives 259. Anything else gives 0, meaning no
// screen, so the volume and mute codes such as 0x2D (45) fall through to their own branch in the
// leave handler.
int32_t pending_screen(int32_t code) {
  static const int32_t kScreens[8] = {0, 269, 262, 259, 265, 270, 260, 261};
  return code >= 1 && code <= 7 ? kScreens[code] : 0;
}

// ---- channel up and down ----

int32_t step_channel(bool up) {
  static const char* const kName[2] = {"kvo_gui_vidirizoz_player_prev_action_func",
                                       "kvo_gui_vidirizoz_player_next_action_func"};
  const char* name = kName[up ? 1 : 0];
  Record& r = rec();
  kvo_gui_set_key_block(1);
  timers().banner.remove();
  g_bad_signal_count = 0;
  const int32_t o = KVO_UI_ISDBT_Get_CurrentListType();
  // Segment mode 0 steps through the full-seg list even if the one-seg list was current. This has
  // to come before the count and the list type are read, since both depend on the current list.
  if (r.seg_mode == 0) {
    KVO_UI_ISDBT_Set_CurrentListType(0);
    if (o == 1) std::printf("[%s] temp change to 1seg to fseg\n", name);
  }
  const int32_t n = KVO_UI_ISDBT_Get_CurrentChannelCount();
  const int32_t t = KVO_UI_ISDBT_Get_CurrentListType();
  const int32_t v = KVO_UI_ISDBT_Get_VideoPID();
  const int32_t c = KVO_UI_ISDBT_Get_ChannelNumber();
  bool changed = false;
  // A single row leaves nowhere to step, so the earlier list type is put back. The exception is
  // mode 2 in state 4, where playback has stopped and row 0 is tuned again.
  if (n == 1) {
    if (KVO_UI_ISDBT_Get_CurrentListType() != o) KVO_UI_ISDBT_Set_CurrentListType(o);
    if (r.seg_mode == 2 && state() == 4) {
      if (KVO_UI_ISDBT_Get_SegPartnerMissing() == 1) {
        KVO_UI_ISDBT_Set_OneSegListIndex(0);
        // The one-seg setting of the database in use (not always HOME's).
        set_last_channel(1, 0);
      }
      KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(0, r.audio_sel, r.dual_mono);
      kvo_gui_vidirizoz_player_save_channel_setting();
      KVO_UI_ISDBT_Set_SegPartnerMissing(0);
      send_caption_and_screen_mode();
      start_tune_wait();
      changed = true;
    }
  } else if (n >= 2) {
    int32_t cur = t == 0 ? KVO_UI_ISDBT_Get_FullSegListIndex() : KVO_UI_ISDBT_Get_OneSegListIndex();
    // Pretends to stand just past the end, so that stepping up lands on row 0 instead of skipping
    // it. With n = 5, cur becomes 5 and next(5) gives 0; from cur = 0 it would give 1. As 0
    // differs from 5, the tune below also goes ahead.
    if (up && r.seg_mode == 2 && state() == 4 && KVO_UI_ISDBT_Get_SegPartnerMissing() == 1 &&
        cur == 0)
      cur = n;
    // Wraps at both ends: with n = 5, up from 4 gives 0 and down from 0 gives 4.
    auto next = [&](int32_t i) {
      return up ? (i + 1 >= n ? 0 : i + 1) : (i - 1 < 0 ? n - 1 : i - 1);
    };
    int32_t i = next(cur);
    // Services that share a video PID and channel count as one stop. A row is taken if it differs
    // from the current pair and carries the lowest three-digit number of its own pair, so of 41,
    // 42 and 43 on one PID only 41 is chosen.
    if (kvo_gui_get_option_notskipsameprog() != 1) {
      for (int32_t tries = 0; tries < n; ++tries) {
        int32_t pid = 0, ch = 0, three = 0;
        bool take = false;
        if (screen_db_row(i, &pid, &ch, &three) == 0) {
          if (pid == v && ch == c) {
            std::printf("[%s] VIDEO PID SAME\n", name);
          } else {
            int32_t lowest = 0;
            if (screen_db_min_three_digit(&lowest, pid, ch) == 0) {
              std::printf(
                  "min threedigitnumber=%d, threedigitnumber=%d , videoPID=%d, channelNumber=%d \n",
                  lowest, three, pid, ch);
              if (three == lowest) {
                std::printf("[%s] VIDEO PID DIFF, min threedigitnumber\n", name);
                take = true;
              } else {
                std::printf("[%s] VIDEO PID DIFF, BUT not yet\n", name);
              }
            }
          }
        }
        // The walk looks at no more than n rows. From a real row with no match it comes back to
        // where it began: with n = 3 and cur = 1, going up visits 2, 0 and 1. Then i equals cur
        // and nothing is tuned.
        if (take || tries == n - 1) break;
        i = next(i);
      }
    }
    if (i != cur) {
      // The list index must be set before the save, because the save function reads it back and
      // writes it over the last-channel setting.
      set_list_index(t, i);
      set_last_channel(t, i);
      KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(i, r.audio_sel, r.dual_mono);
      kvo_gui_vidirizoz_player_save_channel_setting();
      send_caption_and_screen_mode();
      start_tune_wait();
      changed = true;
    }
  }
  int32_t result = 3;
  if (changed) {
    // The flag makes the wait handler request programme information once tuning has ended, and 4
    // moves to that handler.
    KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(1);
    result = 4;
  }
  kvo_gui_set_key_block(0);
  banner_refresh(false, !changed);
  return result;
}

// ---- remote numbers ----

int32_t remote_number(int32_t number) {
  Record& r = rec();
  kvo_gui_set_key_block(1);
  timers().banner.remove();
  // Starts at -1 so that an empty channel list ends in the same "not registered" notice as a
  // number the tuner rejects with -1. A result of 1 means a tune has begun; any other value stays
  // in sub-state 3.
  int32_t result_r = -1;
  if (KVO_UI_ISDBT_Get_CurrentChannelCount() >= 1) {
    result_r = KVO_PVL_VIDIRIZOZ_GUI_Set_byRemoteNum(number, r.audio_sel, r.dual_mono, r.seg_mode);
    kvo_gui_vidirizoz_player_save_channel_setting();
  }
  gdk_threads_enter();
  // An earlier notice is cleared before the outcome is shown, otherwise its flag would suppress
  // the new one below. Its timer goes first so it cannot fire on a destroyed notice.
  if (r.banner && r.notice_shown) {
    timers().notice.remove();
    banner().notice.destroy();
    r.notice_shown = 0;
  }
  gdk_threads_leave();
  banner_refresh(false, result_r < 1);
  kvo_gui_set_key_block(0);
  if (result_r == 1) {
    KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(1);
    start_tune_wait();
    return 4;
  }
  if (result_r == -1 && !r.notice_shown) show_not_registered();
  return 3;
}

// ---- volume and mute ----

int32_t volume_key(bool up) {
  Record& r = rec();
  kvo_gui_set_key_block(1);
  // Either volume key also ends mute, even when the volume is at its limit and does not move.
  if (r.mute == 1) {
    r.mute = 0;
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute(0);
    KVO_ISDBT_Setting_SetMute(0);
  }
  const int32_t before = r.volume;
  // The bounds keep a volume from 0 to 100 inside that range in steps of 5: 95 goes up to 100 and
  // 5 goes down to 0, while 96 does not rise and 4 does not fall.
  if (!up && r.volume > 4) r.volume -= 5;
  if (up && r.volume < 96) r.volume += 5;
  if (r.volume != before) {
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume(r.volume);
    KVO_ISDBT_Setting_SetVolume(r.volume);
    KVO_ISDBT_Setting_Write();
  }
  // The new volume is already in force here. What is deferred is the return to the channel and the
  // banner, since the search must stop first; 0x3D and 0x2D are the character codes of '=' and
  // '-'.
  if (state() == 8) return defer(up ? 0x3D : 0x2D);
  show_volume();
  kvo_gui_set_key_block(0);
  return 3;
}

int32_t mute_key() {
  Record& r = rec();
  kvo_gui_set_key_block(1);
  r.mute = r.mute == 0 ? 1 : 0;
  KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute(r.mute);
  KVO_ISDBT_Setting_SetMute(r.mute);
  KVO_ISDBT_Setting_Write();
  // The mute change is already applied and stored, so only the retune and the banner wait for the
  // search to stop. 0x20 is the code of the space key.
  if (state() == 8) return defer(0x20);
  show_volume();
  kvo_gui_set_key_block(0);
  return 3;
}

int32_t return_key() {
  // With the banner already up the key does nothing, and its running timer is left alone.
  if (banner_up()) return 3;
  timers().banner.remove();
  draw_banner();
  read_channel_info();
  draw_status_icons();
  reshow_overlays();
  return 3;
}

// ---- channel database and segment mode ----

int32_t database_key() {
  Record& r = rec();
  kvo_gui_set_key_block(1);
  timers().banner.remove();
  g_bad_signal_count = 0;
  if (g_nochannel_state == 2) close_notice(g_nochannel_state, 1);
  // The record is switched first, since set_last_channel and last_channel pick HOME or the other
  // database from it. The same index then goes to the player, the UI state and the settings, which
  // must agree.
  r.db_index = r.db_index == 0 ? 1 : 0;
  KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(r.db_index);
  KVO_UI_ISDBT_Set_ChannelDBIndex(r.db_index);
  KVO_ISDBT_Setting_SetChDBIndex(r.db_index);
  // Refreshes the count for the new database, so that the emptiness test below does not use the
  // old one.
  screen_db_update_channel_count(r.db_index);
  const int32_t t = KVO_UI_ISDBT_Get_CurrentListType();
  if (r.db_index == 1) KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated(0);
  const int32_t n = KVO_UI_ISDBT_Get_CurrentChannelCount();
  // An empty database stops playback and resets both last-channel rows of the new database to 0.
  // Returning 6 hands over to the handler that waits for the stop and then shows the no-channel
  // popup.
  if (n < 1) {
    KVO_PVL_VIDIRIZOZ_GUI_PlayStop();
    KVO_ISDBT_Setting_Write();
    set_last_channel(0, 0);
    set_last_channel(1, 0);
    KVO_ISDBT_Setting_Write();
    KVO_UI_ISDBT_Set_State(3);
    kvo_gui_set_key_block(0);
    return 6;
  }
  // The new list has channels, so a noted no-channel condition is dropped. Left at 1, it would
  // make signal_status open the popup again. A popup closed above has also become 1 and is covered
  // here.
  if (g_nochannel_state == 1) g_nochannel_state = 0;
  int32_t row = last_channel(t);
  // A stored row may lie outside a list that has since shrunk: a saved 6 with n = 4 becomes 0. The
  // corrected row is written back as well.
  if (row >= n || row < 0) row = 0;
  set_last_channel(t, row);
  set_list_index(t, row);
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(row, r.audio_sel, r.dual_mono);
  kvo_gui_vidirizoz_player_save_channel_setting();
  start_tune_wait();
  KVO_ISDBT_Setting_Write();
  send_caption_and_screen_mode();
  kvo_gui_set_key_block(0);
  KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(1);
  banner_refresh(false, false);
  return 4;
}

// Switches between automatic and fixed segment modes; ignored in states above 7. F8 cycles 0, 1, 2
// and back to 0, while 'i', 'j' and 'k' choose 0, 1 and 2 directly and do nothing if that mode is
// already set.
int32_t segment_key(int32_t key) {
  Record& r = rec();
  if (state() > 7) return 3;
  const int32_t old = KVO_ISDBT_Setting_GetSegMode();
  int32_t mode = 0;
  if (key == kKeyF8) {
    mode = old == 0 ? 1 : old == 1 ? 2 : 0;
  } else {
    mode = key == 'i' ? 0 : key == 'j' ? 1 : 2;
    if (mode == old) return 3;
  }
  r.seg_mode = mode;
  KVO_ISDBT_Setting_SetSegMode(mode);
  KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(mode == 0 ? 1 : 0);
  KVO_ISDBT_Setting_Write();
  kvo_gui_set_key_block(1);
  timers().banner.remove();
  int sel = 0;
  // Modes 0 and 1 reached by F8, and 'j', ask for full-seg. 'i' asks for it only when the one-seg
  // list is current, leaving sel at 0 otherwise. 'k' and F8 into mode 2 ask for one-seg.
  const bool to_full = (key == kKeyF8 && mode != 2) || key == 'j';
  if (to_full) {
    sel = kvo_gui_vidirizoz_player_fullsegoneseg_select(1);
  } else if (key == 'i') {
    if (KVO_UI_ISDBT_Get_CurrentListType() == 1)
      sel = kvo_gui_vidirizoz_player_fullsegoneseg_select(1);
  } else {
    sel = kvo_gui_vidirizoz_player_fullsegoneseg_select(0);
  }
  int32_t result = 3;
  if (sel == 1) {
    KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(1);
    KVO_UI_ISDBT_Set_SegPartnerMissing(0);
    result = 4;
  } else if (sel == -1) {
    KVO_PVL_VIDIRIZOZ_GUI_PlayStop();
    KVO_UI_ISDBT_Set_State(3);
    KVO_UI_ISDBT_Set_SegPartnerMissing(1);
    KVO_UI_ISDBT_Set_CurrentListType(1);
    KVO_UI_ISDBT_Set_ThreeDigitNo(-1);
    KVO_UI_ISDBT_Set_BranchID(0);
    KVO_UI_ISDBT_Set_ServiceID(0);
    KVO_UI_ISDBT_Set_CurrentChannelName();
    KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(0);
    KVO_UI_ISDBT_Clear_CurrentPresentInfo();
    if (key == kKeyF8) {
      KVO_UI_ISDBT_Set_RemoteID(0);
      KVO_UI_ISDBT_Set_ChannelNumber(0);
    }
  }
  kvo_gui_set_key_block(0);
  banner_refresh(true, key == kKeyF8 && mode == 1);
  return result;
}

// Resets the output resolution and carries the display position to the new size.
int32_t output_reset() {
  kvo_gui_set_key_block(1);
  KVO_ISDBT_Setting_SetResolutionIndex(0);
  kvo_gui_vidirizoz_resolution_set_output(0);
  const int32_t s = KVO_ISDBT_Setting_GetDisplaySize();
  const int32_t x = KVO_ISDBT_Setting_GetDisplayPosX();
  const int32_t y = KVO_ISDBT_Setting_GetDisplayPosY();
  const int32_t type = display_output_type(KVO_ExtendDisplay_GetOutputMode());
  int w = 0, h = 0;
  // Read after the output has been reset, so w and h are the new size. The picture size is reduced
  // from them, and the stored position is rescaled against the previous output size.
  KVO_ExtendDisplay_GetResolution(&w, &h);
  const int32_t dw = display_reduction(w, s);
  const int32_t dh = display_reduction(h, s);
  int32_t w0 = 0, h0 = 0;
  KVO_UI_ISDBT_Get_PreviousOutputSize(&w0, &h0);
  const int32_t nx = display_rescale_position(x, w, w0, dw, kDisplayXFallback);
  const int32_t ny = display_rescale_position(y, h, h0, dh, kDisplayYFallback);
  kvo_gui_display_set_resize(type, dw, dh, nx, ny);
  // The UI state and the settings receive the same rescaled position as the display, so that the
  // next rescale starts from where the picture really is.
  KVO_UI_ISDBT_Set_VideoWindow(s, nx, ny);
  KVO_ISDBT_Setting_SetDisplayPosX(nx);
  KVO_ISDBT_Setting_SetDisplayPosY(ny);
  KVO_ISDBT_Setting_Write();
  kvo_gui_set_key_block(0);
  return 3;
}

// ---- service events ----

int32_t seg_restore() {
  Record& r = rec();
  const int32_t n = KVO_UI_ISDBT_Get_CurrentChannelCount();
  if (n < 1) {
    // The no-channel notice takes precedence. An open no-signal popup is closed but stays noted as
    // 1, and one that was only noted is dropped to 0.
    if (g_nosignal_state == 2)
      close_notice(g_nosignal_state, 1);
    else if (g_nosignal_state == 1)
      g_nosignal_state = 0;
    show_popup(g_nochannel_state, kNoChannelPopup);
    return 0;
  }
  if (g_nochannel_state == 2) kvo_gui_popup_close();
  g_nochannel_state = 0;
  int32_t row = 0;
  // Modes 0 and 1 follow the current list; mode 2 works on the one-seg list. In each case a stored
  // row outside 0 to n - 1 becomes 0 before it is used.
  if (r.seg_mode == 0 || r.seg_mode == 1) {
    const int32_t t = KVO_UI_ISDBT_Get_CurrentListType();
    row = last_channel(t);
    if (row >= n || row < 0) row = 0;
    set_last_channel(t, row);
    set_list_index(t, row);
  } else if (r.seg_mode == 2) {
    if (KVO_UI_ISDBT_Get_SegPartnerMissing() == 1) return 0;
    row = last_channel(1);
    if (row >= n || row < 0) row = 0;
    set_last_channel(1, row);
    set_list_index(1, row);
  }
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(row, r.audio_sel, r.dual_mono);
  kvo_gui_vidirizoz_player_save_channel_setting();
  const int32_t s = state();
  if (s == 1 || s == 2) {
    // The record and the player number the languages differently: 0 becomes 1, 1 becomes 2 and
    // anything else becomes 0. The record's 2 thus means off, in line with caption_flag.
    auto map = [](int32_t lang) { return lang == 0 ? 1 : lang == 1 ? 2 : 0; };
    KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle(map(r.caption_lang));
    KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_SuperImpose(map(r.superimpose_lang));
    KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(caption_flag());
    KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(r.screen_mode);
  }
  start_tune_wait();
  return 1;
}

int32_t start_play() {
  kvo_gui_set_key_block(1);
  timers().start.remove();
  timers().banner.remove();
  int32_t result = 3;
  const int32_t s = state();
  // States 0, 4 and 6 have no playback running, so the last channel is tuned. In states 1 and 2
  // the channel is kept, and just the caption flag and any outstanding programme request are sent.
  if (s == 0 || s == 4 || s == 6) {
    if (kvo_gui_vidirizoz_player_seg_restore() == 1) {
      KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(1);
      result = 4;
    }
  } else if (s == 1 || s == 2) {
    KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(caption_flag());
    if (KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() == 1)
      KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(0, KVO_UI_ISDBT_Get_ChannelNumber(),
                                      KVO_UI_ISDBT_Get_ServiceID(), 1);
  }
  banner_refresh(false, true);
  kvo_gui_set_key_block(0);
  std::printf("%s %d> > KVO_GUI_EVENT_PLAY\n", "kvo_gui_vidirizoz_player_event_process", __LINE__);
  return result;
}

// Smooths the signal readings so that short dropouts do not flash the popup. Bad readings raise
// the counter by 1 up to 20, and the next bad one may open a popup. Good readings lower it by 4.
void signal_status() {
  Record& r = rec();
  gdk_threads_enter();
  if (!r.screen) {
    gdk_threads_leave();
    return;
  }
  gdk_threads_leave();
  draw_signal_icon();
  const int32_t s = KVO_UI_ISDBT_Get_SignalStrength();
  if (s > 0) {
    // Recovery is gradual: from 20, four good readings give 16, 12, 8 and 4, and the fifth clears
    // the counter and closes the popup.
    if (g_bad_signal_count > 4) {
      g_bad_signal_count -= 4;
      return;
    }
    if (g_nosignal_state == 2) kvo_gui_popup_close();
    g_nosignal_state = 0;
    g_bad_signal_count = 0;
    if (g_nochannel_state == 1) show_popup(g_nochannel_state, kNoChannelPopup);
    return;
  }
  if (g_bad_signal_count <= 19) {
    ++g_bad_signal_count;
    return;
  }
  // The no-channel popup wins over the no-signal one. show_popup sets the state to 2, so the next
  // test also catches a popup opened here and merely notes the missing signal as 1.
  if (g_nochannel_state == 1) show_popup(g_nochannel_state, kNoChannelPopup);
  if (g_nochannel_state == 2) {
    if (g_nosignal_state == 0) g_nosignal_state = 1;
    return;
  }
  // No popup is opened while a handover is under way, since its own message is on screen then.
  if (g_nosignal_state != 2 && KVO_UI_ISDBT_Get_HandOverStatus() == 0)
    show_popup(g_nosignal_state, kNoSignalPopup);
}

int32_t search_result() {
  Record& r = rec();
  kvo_gui_set_key_block(1);
  timers().banner.remove();
  r.db_index = KVO_UI_ISDBT_Get_ChannelDBIndex_OnHandOver();
  // Coming from state 8, the old channel is cleared and the found database is adopted. The state
  // becomes 11, so the check below lets this path through along with a repeated event that arrives
  // in state 11.
  if (state() == 8) {
    KVO_UI_ISDBT_Set_State(11);
    clear_current_channel();
    KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(0);
    KVO_UI_ISDBT_Clear_CurrentPresentInfo();
    KVO_UI_ISDBT_Set_ChannelDBIndex(r.db_index);
    KVO_ISDBT_Setting_SetChDBIndex(r.db_index);
    screen_db_update_channel_count(r.db_index);
    KVO_ISDBT_Setting_Write();
  }
  if (state() != 11) {
    kvo_gui_set_key_block(0);
    return 3;
  }
  r.remote_drawn = -1;
  const int32_t t = KVO_UI_ISDBT_Get_CurrentListType();
  const int32_t d = KVO_UI_ISDBT_Get_HandOverFoundChannel();
  const int32_t ch = KVO_UI_ISDBT_Get_HandOverProgressChannel();
  int32_t row = 0, remote = 0;
  // Looks up the found number together with its physical channel. If no row matches, nothing is
  // tuned or saved and the banner is simply refreshed.
  if (screen_db_find_three_digit_on(&row, &remote, d, ch) == 0) {
    KVO_UI_ISDBT_Set_CurrentListType(t);
    set_last_channel(t, row);
    set_list_index(t, row);
    KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(row, remote, ch, d, r.audio_sel, r.dual_mono);
    kvo_gui_vidirizoz_player_save_channel_setting();
  }
  banner_refresh(false, false);
  kvo_gui_set_key_block(0);
  return 3;
}

// Events handled alike in sub-states 3, 4 and 5; -1 for others.
int32_t common_events(int32_t event) {
  Record& r = rec();
  // The widget flags are read together under the lock, which is released before the drawing calls
  // below.
  gdk_threads_enter();
  const bool shown = r.screen != nullptr;
  const bool banner_shown = r.banner != nullptr && r.banner_shown;
  const bool minibar_shown = r.minibar != nullptr && r.minibar_shown;
  gdk_threads_leave();
  switch (event) {
    case KVO_GUI_EVENT_PVL_EWSTUNERFLAG:
      if (shown) {
        if (KVO_UI_ISDBT_Get_EWSTunerFlag() == 1)
          show_ews_title();
        else
          hide_ews_title();
      }
      return 3;
    case KVO_GUI_EVENT_PVL_EWSMESSAGE:
      if (shown) {
        if (KVO_UI_ISDBT_Get_EWSMessage_Status() == 1) {
          show_ews_bar();
          set_ews_texts();
        } else {
          hide_ews_bar();
        }
      }
      return 3;
    case KVO_GUI_EVENT_PVL_HANDOVERMESSAGE:
      if (shown) {
        // A handover search has begun: the no-signal notice and its counter are reset, since the
        // search replaces them. State 8 then makes the screen, volume and mute keys go through
        // defer.
        if (r.station_search == 0 && KVO_UI_ISDBT_Get_HandOverStatus() == 1) {
          if (g_nosignal_state == 2) kvo_gui_popup_close();
          g_nosignal_state = 0;
          g_bad_signal_count = 0;
          show_handover();
          KVO_UI_ISDBT_Set_State(8);
        } else {
          hide_handover();
        }
      }
      return 3;
    case KVO_GUI_EVENT_PVL_HANDOVERPROGRESS:
      if (shown) draw_handover_channel();
      return 3;
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: {
      const int32_t s = state();
      // Follows a database change made during playback. Clearing the flag afterwards keeps a
      // repeated event from applying the same change twice.
      if (shown && (s == 1 || s == 2) && KVO_UI_ISDBT_Get_ChannelDBUpdated_OnAirPlay() == 1) {
        r.db_index = KVO_UI_ISDBT_Get_OnAirChannelDBIndex();
        KVO_UI_ISDBT_Set_ChannelDBIndex(r.db_index);
        KVO_ISDBT_Setting_SetChDBIndex(r.db_index);
        screen_db_update_channel_count(r.db_index);
        KVO_UI_ISDBT_Set_ChannelDBUpdated_OnAirPlay(0);
      }
      return 3;
    }
    case KVO_GUI_EVENT_PVL_CHANNELINFOUPDATED:
      if (shown && banner_shown) redraw_channel_icons();
      return 3;
    case KVO_GUI_EVENT_PVL_LOGOUPDATED:
      if (shown) redraw_logo(banner_shown, minibar_shown);
      return 3;
    default: return -1;
  }
}

}  // namespace

namespace kvo::ui::player {
uint32_t bad_signal_count() { return g_bad_signal_count; }
}  // namespace kvo::ui::player

extern "C" {

// Stores the current row and also finds the matching row in the other list, so that a later
// segment switch has somewhere to go. Call it after the list type and row are set, as it reads
// both from the UI state.
void kvo_gui_vidirizoz_player_save_channel_setting(void) {
  Record& r = rec();
  const int32_t remote = KVO_UI_ISDBT_Get_RemoteID();
  const int32_t ch = KVO_UI_ISDBT_Get_ChannelNumber();
  const int32_t t = KVO_UI_ISDBT_Get_ThreeDigitNo();
  // Rebuilds the full-seg number from the remote id and the last digit: remote 4 with 42 or 642
  // gives 42. The one-seg partner is 600 higher, here 642.
  const int32_t f = remote * 10 + t % 10;
  (void)r;
  int32_t found = 0;
  if (KVO_UI_ISDBT_Get_CurrentListType() == 0) {
    set_last_channel(0, KVO_UI_ISDBT_Get_FullSegListIndex());
    // If the exact partner is absent, the first service of the same remote id is tried: 641 after
    // 642. If that fails too, row 0 is stored and the partner is marked missing, so the row alone
    // does not prove a match.
    const bool ok = screen_db_list_position(&found, ch, f + 600, 1) == 0 ||
                    screen_db_list_position(&found, ch, remote * 10 + 601, 1) == 0;
    if (!ok) found = 0;
    KVO_UI_ISDBT_Set_SegPartnerMissing(ok ? 0 : 1);
    set_last_channel(1, found);
    KVO_UI_ISDBT_Set_OneSegListIndex(found);
  } else {
    set_last_channel(1, KVO_UI_ISDBT_Get_OneSegListIndex());
    // The same search in the other direction: one-seg 642 looks for 42, then for 41, in the
    // full-seg list.
    const bool ok = screen_db_list_position(&found, ch, f, 0) == 0 ||
                    screen_db_list_position(&found, ch, remote * 10 + 1, 0) == 0;
    if (!ok) found = 0;
    KVO_UI_ISDBT_Set_SegPartnerMissing(ok ? 0 : 1);
    set_last_channel(0, found);
    KVO_UI_ISDBT_Set_FullSegListIndex(found);
  }
  KVO_ISDBT_Setting_Write();
}

int32_t kvo_gui_vidirizoz_player_next_action_func(void) { return step_channel(true); }
int32_t kvo_gui_vidirizoz_player_prev_action_func(void) { return step_channel(false); }
int32_t kvo_gui_vidirizoz_player_seg_restore(void) { return seg_restore(); }

int kvo_gui_vidirizoz_player_fullsegoneseg_select(int32_t to_fullseg) {
  return seg_select(player_snapshot(), to_fullseg, player_switch_options());
}

int kvo_gui_vidirizoz_player_fullsegoneseg_change_action(int32_t reason) {
  return seg_auto_switch(player_snapshot(), reason, player_switch_options());
}

// Handles events in sub-state 3. The result says where to go next: 3 stays, 4 waits for tuning, 5
// waits for the search to stop, 6 waits for playback to stop, and a larger value is the id of a
// screen to open.
int32_t kvo_gui_vidirizoz_player_event_process(int32_t event) {
  const int32_t common = common_events(event);
  if (common >= 0) return common;
  const bool searching = state() == 8;
  switch (event) {
    case KVO_GUI_EVENT_PLAY: return start_play();
    case KVO_GUI_EVENT_PVL_SIGNALSTATUS: signal_status(); return 3;
    case KVO_GUI_EVENT_PVL_EPGUPDATEDONE: redraw_programme(); return 3;
    case KVO_GUI_EVENT_PVL_EPGUPDATED:
      KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(0, KVO_UI_ISDBT_Get_ChannelNumber(),
                                      KVO_UI_ISDBT_Get_ServiceID(), 1);
      return 3;
    case KVO_GUI_EVENT_PVL_SERVICETIMEUPDATE:
      draw_datetime();
      draw_minibar_clock();
      return 3;
    // State 4 marks playback as stopped; start_play and the mode 2 branches of step_channel test
    // for it.
    case KVO_GUI_EVENT_PVL_STOPPLAYDONE: KVO_UI_ISDBT_Set_State(4); return 3;
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONHANDOVER: return search_result();
    case NOTIFY_CHANGE_DUAL_CHANNEL: {
      if (state() > 7) return 3;
      kvo_gui_set_key_block(1);
      timers().banner.remove();
      int32_t result = 3;
      // After a successful switch the keys stay blocked until the wait handler ends the tune.
      // Otherwise no wait follows, so they are released here.
      if (kvo_gui_vidirizoz_player_fullsegoneseg_change_action(1) == 1) {
        KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(1);
        result = 4;
      } else {
        kvo_gui_set_key_block(0);
      }
      banner_refresh(true, false);
      return result;
    }
    case kKeyUp:
    case kKeyKpAdd: return kvo_gui_vidirizoz_player_next_action_func();
    case kKeyDown:
    case kKeyKpSubtract: return kvo_gui_vidirizoz_player_prev_action_func();
    case kKeyLeft:
    case '-': return volume_key(false);
    case kKeyRight:
    case '=': return volume_key(true);
    case ' ': return mute_key();
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    // The character code is turned into its number, so '7' gives 7. Ten, eleven and twelve have no
    // single digit and use '0', 'g' and 'h'.
    case '9': return remote_number(event - '0');
    case '0': return remote_number(10);
    case 'g': return remote_number(11);
    case 'h': return remote_number(12);
    case kKeyReturn: return return_key();
    case kKeyF7: return database_key();
    case kKeyF8:
    case 'i':
    case 'j':
    case 'k': return segment_key(event);
    case 'o': return output_reset();
    case kKeyF2:
    // During a search the screen cannot open at once, so its pending_screen code is deferred
    // instead. 'd', 'l' and 'n' share code 4 with F4, so all four lead to the same screen once the
    // search has stopped.
    case 's': return searching ? defer(7) : open_screen(KVO_GUI_SCREEN_SCAN_PROGRESS);
    case kKeyF3: return searching ? defer(1) : open_screen(KVO_GUI_SCREEN_CHLIST);
    case kKeyF4: return searching ? defer(4) : open_screen(KVO_GUI_SCREEN_MAINMENU);
    case kKeyF5: return searching ? defer(3) : open_screen(KVO_GUI_SCREEN_CHINFO);
    case kKeyF6: return searching ? defer(2) : open_screen(KVO_GUI_SCREEN_EPGLIST);
    case kKeyF9: return searching ? defer(5) : open_screen(KVO_GUI_SCREEN_SIGNAL_CHANGE);
    case 'd': return searching ? defer(4) : open_screen(KVO_GUI_SCREEN_DUAL_AUDIO);
    case 'l': return searching ? defer(4) : open_screen(KVO_GUI_SCREEN_FACTORY_INIT);
    case 'n': return searching ? defer(4) : open_screen(KVO_GUI_SCREEN_CAPTION_LANG);
    case 'f':
      // Manual scan is available for database 0 alone; with the other one the key is ignored.
      if (rec().db_index != 0) return 3;
      return searching ? defer(6) : open_screen(KVO_GUI_SCREEN_MANUAL_SCAN);
    default: return 3;
  }
}

// Handles events in sub-state 4. Key presses are dropped here, and shared events are processed
// without ending the wait. Tuning done and a timeout both end it, set state 2 and release the
// keys.
int32_t kvo_gui_vidirizoz_player_wait_event_process(int32_t event) {
  if (common_events(event) >= 0) return 4;
  if (event == KVO_GUI_EVENT_PVL_SETDONE) KVO_UI_ISDBT_Set_State(2);
  if (event != KVO_GUI_EVENT_PVL_SETDONE && event != KVO_GUI_EVENT_WAIT_TIMEOUT) return 4;
  timers().tune_wait.remove();
  KVO_UI_ISDBT_Set_State(2);
  if (KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() == 1)
    KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(0, KVO_UI_ISDBT_Get_ChannelNumber(),
                                    KVO_UI_ISDBT_Get_ServiceID(), 1);
  kvo_gui_set_key_block(0);
  return 3;
}

// Handles events in sub-state 5, after defer has asked the search to stop. Three message events
// still update the display; then either the stop confirmation or a timeout carries out the pending
// action.
int32_t kvo_gui_vidirizoz_player_leave_event_process(int32_t event) {
  if (event == KVO_GUI_EVENT_PVL_EWSTUNERFLAG || event == KVO_GUI_EVENT_PVL_EWSMESSAGE ||
      event == KVO_GUI_EVENT_PVL_HANDOVERMESSAGE) {
    common_events(event);
    return 5;
  }
  if (event == KVO_GUI_EVENT_PVL_STOPHANDOVERDONE) KVO_UI_ISDBT_Set_State(10);
  if (event != KVO_GUI_EVENT_PVL_STOPHANDOVERDONE && event != KVO_GUI_EVENT_WAIT_TIMEOUT) return 5;
  Record& r = rec();
  timers().leave.remove();
  if (state() == 9 || state() == 10) KVO_UI_ISDBT_Set_State(0);
  kvo_gui_set_key_block(0);
  if (const int32_t screen = pending_screen(g_pending_leave)) return screen;
  // The deferred volume or mute change was applied when the key was pressed. What remains is to
  // tune the current three-digit number again, because the search had left that channel, and to
  // show the banner.
  if (g_pending_leave == 0x20 || g_pending_leave == 0x2D || g_pending_leave == 0x3D) {
    timers().banner.remove();
    KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus(0);
    g_pending_leave = 0;
    const int32_t three = KVO_UI_ISDBT_Get_ThreeDigitNo();
    int32_t row = 0, ch = 0, remote = 0;
    if (screen_db_find_three_digit(&row, &ch, &remote, three) == 0) {
      KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(row, remote, ch, three, r.audio_sel, r.dual_mono);
    } else {
      // Never tune unset values: row 0 of the current list instead.
      std::printf("[%s] number %d not in the list: row 0 is selected\n",
                  "kvo_gui_vidirizoz_player_leave_event_process", three);
      KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(0, r.audio_sel, r.dual_mono);
    }
    kvo_gui_vidirizoz_player_save_channel_setting();
    kvo_gui_set_key_block(0);
    show_volume();
    return 3;
  }
  return 5;
}

// Handles events in sub-state 6, entered when the database key meets an empty list. A stop
// confirmation and a timeout have the same effect: state 4, cleared channel details and released
// keys.
int32_t kvo_gui_vidirizoz_player_number_event_process(int32_t event) {
  if (event == KVO_GUI_EVENT_PVL_STOPPLAYDONE) KVO_UI_ISDBT_Set_State(4);
  if (event != KVO_GUI_EVENT_PVL_STOPPLAYDONE && event != KVO_GUI_EVENT_WAIT_TIMEOUT) return 6;
  Record& r = rec();
  clear_current_channel();
  r.remote_drawn = -1;
  r.logo_channel = -1;
  timers().stop_wait.remove();
  KVO_UI_ISDBT_Set_State(4);
  kvo_gui_set_key_block(0);
  if (KVO_UI_ISDBT_Get_CurrentChannelCount() == 0) {
    // The no-signal popup is closed first so that the two do not overlap. It stays noted as 1, and
    // the no-channel popup takes its place.
    if (g_nosignal_state == 2) close_notice(g_nosignal_state, 1);
    show_popup(g_nochannel_state, kNoChannelPopup);
  }
  banner_refresh(false, false);
  return 3;
}

}  // extern "C"
