// The user interface's GUI-event hook: which event each notification and reply
// becomes on which screen, the user interface's own log lines, and the values
// it keeps beyond the client library.
#include <cstdio>

#include "common/kvo_log_repeat.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

// Turns service messages into GUI events, depending on the message code and on the screen being
// shown. The hook registered with the client library reads the current screen once, prints the log
// line of a notification, and then posts at most one event. Replies and notifications are told
// apart by `kind`, and a few codes need their payload as well as the mapping. Payload words are
// read with a length check, so a short message gives zeros instead of stray memory.
bool between(int32_t screen, int32_t low, int32_t high) { return screen >= low && screen <= high; }

// Word i of the payload, or 0 when the payload does not hold it.
int32_t word(const int32_t* payload, int32_t length, int32_t i) {
  // `length` counts bytes: with 8 bytes, words 0 and 1 are present, and word 2 would need 12, so
  // it reads as 0.
  return payload && length >= (i + 1) * 4 ? payload[i] : 0;
}

// Event 0 means that nothing is to be sent, so callers can pass the result of the mapping straight
// in.
void post(int32_t event) {
  if (event != 0) kvo_gui_event_send(event);
}

void line(const char* text) {
  std::fputs(text, stdout);
  // Flushed for each line so that the text appears at once even when stdout is a file or a pipe.
  std::fflush(stdout);
}

// Reply 170: the tuner's channel plan follows the service's country, so the
// channel-plan lookups and the first and last channel index are the service's.
void follow_country(int32_t country) {
  // Only 0 and 1 are accepted; any other value is logged and the plan in use is kept.
  if (country != 0 && country != 1) {
    std::printf("[%s] country %d unknown: the channel plan stays\n",
                "KVO_PVL_VIDIRIZOZ_UI_GetCountryCodeInfo", country);
    std::fflush(stdout);
    return;
  }
  SetCountry(country);
  std::fflush(stdout);
}

// Notification 127: the event and the EPG service id only for the service
// being shown by the player or the channel banner.
void epg_updated(int32_t screen, const int32_t* payload, int32_t length) {
  if (screen != KVO_GUI_SCREEN_PLAYER && screen != KVO_GUI_SCREEN_CHINFO) return;
  // Two words are compared below, so fewer than 8 bytes cannot identify a service.
  if (length < 8) return;
  // Both the channel number and the service id must match; an update for another service on the
  // same channel is ignored.
  if (payload[0] != KVO_UI_ISDBT_Get_ChannelNumber() || payload[1] != KVO_UI_ISDBT_Get_ServiceID())
    return;
  // Stored before the event is posted, so whoever handles the event finds the new id.
  KVO_UI_ISDBT_Set_CurrentEPGInfo_ServiceID(payload[1]);
  post(KVO_GUI_EVENT_PVL_EPGUPDATED);
}

// A flood of one notification prints at most this many of its lines a second,
// then the count of the others.
constexpr unsigned kNotificationLinesASecond = 50;

// The repeat limit of the lines of notifications 132 to 142.
KvoLogRepeat& repeats_of(int32_t code) {
  // The position in this array is the code minus 132, so the order must follow the codes. Code
  // 136, for example, uses entry 4. The entries for 135 and 141 are not used by print_lines, but
  // they hold their places; removing one would shift every later code to the wrong limit. Being
  // static, the limits keep their counts between calls.
  static KvoLogRepeat limits[] = {
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyChangeDualChannel]", kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyEWSTunerFlag]", kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERMessage]", kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERProgressMessage]",
                   kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERFoundChannel]", kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnHandOver]",
                   kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnAirPlay]",
                   kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyChannelInfoUpdated]", kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyChannelAudioTotalChanged]",
                   kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyServiceAlive]", kNotificationLinesASecond),
      KvoLogRepeat("[KVO_PVL_VIDIRIZOZ_UI_NotifyEWSMessage]", kNotificationLinesASecond),
  };
  // There is no range check: a code outside 132 to 142 would index past the array. print_lines
  // keeps to this by returning early for codes it has no text for.
  return limits[code - 132];
}

// The lines the user interface prints for a notification (the client library
// prints those of 119, 128 and 135).
void print_lines(int32_t code, const int32_t* p, int32_t n) {
  // snprintf cuts a longer line to fit and still ends it with a zero byte.
  char text[256];
  switch (code) {
    case 132:
      std::snprintf(text, sizeof text, "[%s:%d] state(%d) \n",
                    "KVO_PVL_VIDIRIZOZ_UI_NotifyChangeDualChannel", 666, word(p, n, 0));
      break;
    case 133:
      // A missing payload reads as 0 and so prints the OFF form.
      if (word(p, n, 0) != 0)
        std::snprintf(text, sizeof text, "[%s:%d] NotifyEWSTunerFlag ON \n",
                      "KVO_PVL_VIDIRIZOZ_UI_NotifyEWSTunerFlag", 680);
      else
        std::snprintf(text, sizeof text, "[%s:%d] NotifyEWSTunerFlag OFF \n",
                      "KVO_PVL_VIDIRIZOZ_UI_NotifyEWSTunerFlag", 684);
      break;
    case 134:
      if (word(p, n, 0) != 0)
        std::snprintf(text, sizeof text, "[%s:%d] NotifyHANDOVERMessage ON last_channel(%03d) \n",
                      "KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERMessage", 730, word(p, n, 1));
      else
        std::snprintf(text, sizeof text, "[%s:%d] NotifyHANDOVERMessage OFF last_channel(%03d) \n",
                      "KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERMessage", 734, word(p, n, 1));
      break;
    case 136:
      std::snprintf(text, sizeof text, "[%s:%d] ChannelNo(%d) ThreeDigitNo(%03d) \n",
                    "KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERFoundChannel", 765, word(p, n, 0),
                    word(p, n, 1));
      break;
    case 137:
      std::snprintf(text, sizeof text,
                    "[%s:%d] ChannelDBUpdated_OnHandOver channel_db_index = %d \n",
                    "KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnHandOver", 777, word(p, n, 0));
      break;
    case 138:
      std::snprintf(text, sizeof text,
                    "[%s:%d] ChannelDBUpdated_OnAirPlay channel_db_index = %d \n",
                    "KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnAirPlay", 794, word(p, n, 0));
      break;
    case 139:
      std::snprintf(text, sizeof text,
                    "[%s:%d] subtitle(%d) video_RES(%d) video_DAR(%d) audio_ch_type(%d) \n",
                    "KVO_PVL_VIDIRIZOZ_UI_NotifyChannelInfoUpdated", 810, word(p, n, 0),
                    word(p, n, 1), word(p, n, 2), word(p, n, 3));
      break;
    case 140:
      std::snprintf(text, sizeof text, "[%s:%d] CHANNELAUDIOTRACKCHANGED Total = %d \n",
                    "KVO_PVL_VIDIRIZOZ_UI_NotifyChannelAudioTotalChanged", 828, word(p, n, 0));
      break;
    case 142:
      // A nonzero first word selects the START form with six payload words; 0 selects STOP, which
      // prints only that word.
      if (word(p, n, 0) != 0)
        std::snprintf(text, sizeof text,
                      "[%s:%d] NotifyEWSMessage START(%d) count(%d) 0x%X-0x%X-%d-%d \n",
                      "KVO_PVL_VIDIRIZOZ_UI_NotifyEWSMessage", 704, word(p, n, 0), word(p, n, 1),
                      static_cast<unsigned>(word(p, n, 2)), static_cast<unsigned>(word(p, n, 3)),
                      word(p, n, 4), word(p, n, 5));
      else
        std::snprintf(text, sizeof text, "[%s:%d] NotifyEWSMessage STOP(%d) \n",
                      "KVO_PVL_VIDIRIZOZ_UI_NotifyEWSMessage", 712, word(p, n, 0));
      break;
    // Returns before `text` is used, as it has not been filled for these codes.
    default: return;
  }
  // The limit is kept per code, so the ON and OFF lines of one notification share the same
  // allowance.
  if (repeats_of(code).allow()) line(text);
}

}  // namespace

extern "C" {

// Pure mapping from code, kind and screen `s` to an event, with 0 for none. It reads no payload
// and changes no state. Kind 2 is a reply and kind 3 a notification; any other kind gives 0.
int32_t kvo_gui_service_event_for(int32_t code, int32_t kind, int32_t s) {
  if (kind == 2)
    return code == 168 && (s == 262 || s == 263) ? KVO_GUI_EVENT_PVL_SERVICETIMEINFO_DONE : 0;
  if (kind != 3) return 0;
  switch (code) {
    // Codes without a test on `s` are passed on whatever screen is shown; the others are dropped
    // unless the screen is listed.
    case 116: return KVO_GUI_EVENT_PVL_SEARCHINGDONE;
    case 117: return s == 260 || s == 261 ? KVO_GUI_EVENT_PVL_SEARCHINGSINGLEDONE : 0;
    case 119: return s == 260 || s == 261 ? KVO_GUI_EVENT_PVL_SEARCHPROGRESS : 0;
    // Both ends of these ranges are included: screens 258 and 288 get the event, 257 and 289 do
    // not.
    case 120: return between(s, 258, 288) ? KVO_GUI_EVENT_PVL_SETDONE : 0;
    case 121: return KVO_GUI_EVENT_PVL_STOPPLAYDONE;
    case 122: return KVO_GUI_EVENT_PVL_STOPHANDOVERDONE;
    case 123: return s == 288 ? KVO_GUI_EVENT_PVL_DELETEALLDBDONE : 0;
    case 124: return s == 288 ? KVO_GUI_EVENT_PVL_DELETECHANNELDBDONE : 0;
    case 125: return between(s, 258, 261) ? KVO_GUI_EVENT_PVL_SIGNALSTATUS : 0;
    case 126: return between(s, 258, 262) ? KVO_GUI_EVENT_PVL_EPGUPDATEDONE : 0;
    case 128: return s == 258 || s == 259 ? KVO_GUI_EVENT_PVL_LOGOUPDATED : 0;
    case 130: return between(s, 258, 263) ? KVO_GUI_EVENT_PVL_SERVICETIMEUPDATE : 0;
    case 132: return NOTIFY_CHANGE_DUAL_CHANNEL;
    case 133: return s == 258 ? KVO_GUI_EVENT_PVL_EWSTUNERFLAG : 0;
    case 134: return s == 258 ? KVO_GUI_EVENT_PVL_HANDOVERMESSAGE : 0;
    case 135: return s == 258 ? KVO_GUI_EVENT_PVL_HANDOVERPROGRESS : 0;
    case 137: return s == 258 ? KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONHANDOVER : 0;
    // The one case written as an exclusion: every screen but 262 and 263 gets it.
    case 138: return s != 262 && s != 263 ? KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY : 0;
    case 139: return s == 258 || s == 259 ? KVO_GUI_EVENT_PVL_CHANNELINFOUPDATED : 0;
    case 141: return s == 258 ? KVO_GUI_EVENT_PVL_SERVICEALIVE : 0;
    case 142: return s == 258 ? KVO_GUI_EVENT_PVL_EWSMESSAGE : 0;
    default: return 0;  // 118, 127 (see epg_updated), 131, 136, 140, 143
  }
}

void kvo_gui_service_event_hook(int32_t code, int32_t kind, const int32_t* payload,
                                int32_t length) {
  // One length of 0 stands for both a null payload and a negative length, so the later length
  // checks cover these cases without testing the pointer again.
  if (!payload || length < 0) length = 0;
  // The current screen as a plain word: a screen change at this moment only
  // decides whether one event is posted.
  const int32_t screen = kvo_gui_get_cur_screen();
  if (kind == 2) {
    // The country is applied before any event is considered, and a reply shorter than one word is
    // ignored.
    if (code == 170 && length >= 4) follow_country(payload[0]);
    post(kvo_gui_service_event_for(code, kind, screen));
    return;
  }
  if (kind != 3) return;
  // Printed before the screen is considered, so a notification that posts no event can still leave
  // its log line.
  print_lines(code, payload, length);
  // Handled apart because the decision depends on the payload, which the mapping function does not
  // receive; the mapping gives 0 for this code.
  if (code == 127) {
    epg_updated(screen, payload, length);
    return;
  }
  post(kvo_gui_service_event_for(code, kind, screen));
}

// Until this has run, the client library has not been given this hook, so its messages do not
// reach the screens through it.
void kvo_gui_service_link_init(void) { KVO_UI_ISDBT_SetGuiEventHook(kvo_gui_service_event_hook); }

}  // extern "C"
