// One poster per command code. Payloads are allocated zeroed, so the spare
// result word and the words no handler reads never carry stale heap bytes.
#include <algorithm>
#include <array>
#include <cstdio>

#include "client/cmd_table.h"
#include "client/kvo_cmd_process.h"
#include "common/kvo_memory.h"

namespace {

// Allocates the payload of the code's row, copies the words in order (the
// rest stays zero), and posts a class-1 message that owns it. A code without
// a row, or more words than its row's payload, does not compile.
template <int32_t Code, typename... Words>
int32_t post(int32_t dest, Words... words) {
  // Looked up at compile time, so an unknown code stops at the assertion below with a readable
  // message and posting involves no table search at run time.
  constexpr int index = kvo::cmd::index_of(Code);
  static_assert(index >= 0, "a poster's code has no row in the command table");
  constexpr int32_t words_in_row = kvo::cmd::kCommands[index].words;
  static_assert(sizeof...(Words) <= static_cast<size_t>(words_in_row),
                "a poster writes more words than its command's payload");
  // Sized by the table row and not by the number of arguments. A three-word row takes 12 bytes; a
  // poster passing one word fills the first 4 and leaves 8 zero bytes.
  constexpr int32_t size = words_in_row * 4;
  int32_t* payload = nullptr;
  // A row without words gets no allocation: the message carries a null payload and size 0. The
  // assertion above has then already ensured that no words were passed.
  if constexpr (size > 0) {
    payload = static_cast<int32_t*>(KVO_calloc(1, static_cast<size_t>(size)));
    if (!payload) return -1;
    // Converts every argument to a 32-bit word, in argument order. With no arguments the array is
    // empty and the copy does nothing, leaving an all-zero payload.
    const std::array<int32_t, sizeof...(Words)> values{static_cast<int32_t>(words)...};
    std::copy(values.begin(), values.end(), payload);
  }
  CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NewMessage(Code, KVO_CMD_CLASS_COMMAND, 1, size,
                                                               payload, nullptr);
  if (!m) {
    // Without a message nothing has taken over the payload, so it is still owned here and must be
    // released before returning. It is null for commands without words.
    if (payload) KVO_free(payload);
    return -1;
  }
  // The message is not touched again after this call, and the result of the call becomes the
  // poster's own. A caller can also get -1 from either allocation step above.
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PostMessage(dest, m);
}

}  // namespace

// Asks the same command table namespace that post takes its rows from, so no second list of sizes
// has to be kept in step here.
extern "C" int32_t kvo_cmd_payload_size(int32_t code) { return kvo::cmd::payload_bytes(code); }

extern "C" {

// Passes no words, so the code alone carries the request. If the table row does have payload
// words, they arrive as zeros.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PlayStop(int32_t dest) {
  return post<KVO_CMD_PLAYSTOP>(dest);
}
// The arguments after dest become payload words 0 to 3 by position. They all have the same type,
// so swapping two of them still compiles but changes what the receiver reads.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Scan(int32_t dest, int32_t scan_type, int32_t country,
                                           int32_t area_code, int32_t band_code) {
  return post<KVO_CMD_SCAN>(dest, scan_type, country, area_code, band_code);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set(int32_t dest, int32_t channel, int32_t three_digit,
                                          int32_t audio_index, int32_t dual_mono, int32_t reset) {
  return post<KVO_CMD_SET>(dest, channel, three_digit, audio_index, dual_mono, reset);
}
// Sends as many words as Set, but word 1 is service_id instead of three_digit. A receiver has to
// choose the layout by the command code, not by the payload size.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set2(int32_t dest, int32_t channel, int32_t service_id,
                                           int32_t audio_index, int32_t dual_mono, int32_t reset) {
  return post<KVO_CMD_SET2>(dest, channel, service_id, audio_index, dual_mono, reset);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit(int32_t dest) { return post<KVO_CMD_EXIT>(dest); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop(int32_t dest) {
  std::printf("[%s:%d] ScanStop\n", "KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop", 109);
  // Flushed before posting, so the line appears even if stdout is a buffered pipe or the post then
  // fails. The name and number in it are literals and do not follow edits to the code.
  std::fflush(stdout);
  // Word 0 is a constant 1 and not a caller's value, so the table row must have at least one word.
  return post<KVO_CMD_SCANSTOP>(dest, 1);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle(int32_t dest, int32_t channel, int32_t tune_only,
                                                 int32_t clear_db) {
  std::printf("[%s:%d] ch(%d) onlytune(%d) clearDB(%d) \n",
              "KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle", 143, channel, tune_only, clear_db);
  std::fflush(stdout);
  return post<KVO_CMD_SCANSINGLE>(dest, channel, tune_only, clear_db);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Preset(int32_t dest, int32_t area_code) {
  return post<KVO_CMD_PRESET>(dest, area_code);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Show(int32_t dest) { return post<KVO_CMD_SHOW>(dest); }
// Like ScanStop, sends a constant 1 in word 0, which keeps it distinct from a zeroed payload.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Info(int32_t dest) { return post<KVO_CMD_INFO>(dest, 1); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EPGUpdate(int32_t dest, int32_t day_offset, int32_t channel,
                                                int32_t service_id, int32_t flags) {
  return post<KVO_CMD_EPGUPDATE>(dest, day_offset, channel, service_id, flags);
}
// A value of 0 is still posted under KVO_CMD_HANDOVER; it is not turned into the separate stop
// command below.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOver(int32_t dest, int32_t on) {
  return post<KVO_CMD_HANDOVER>(dest, on);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOverStop(int32_t dest) {
  return post<KVO_CMD_HANDOVERSTOP>(dest);
}
// Carries the switch and both languages in one message. The three posters after it send one word
// each under their own codes, so changing everything through them takes three separate posts.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE(int32_t dest, int32_t on, int32_t subtitle_lang,
                                                  int32_t superimpose_lang) {
  return post<KVO_CMD_SETSUBTITLE>(dest, on, subtitle_lang, superimpose_lang);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Display(int32_t dest, int32_t on) {
  return post<KVO_CMD_SETSUBTITLE_DISPLAY>(dest, on);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Subtitle(int32_t dest, int32_t lang) {
  return post<KVO_CMD_SETSUBTITLE_SUBTITLE>(dest, lang);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_SuperImpose(int32_t dest, int32_t lang) {
  return post<KVO_CMD_SETSUBTITLE_SUPERIMPOSE>(dest, lang);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EnableDualChannel(int32_t dest, int32_t enable) {
  return post<KVO_CMD_ENABLEDUALCHANNEL>(dest, enable);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetDualChannel(int32_t dest, int32_t sub) {
  return post<KVO_CMD_SETDUALCHANNEL>(dest, sub);
}
// The return value is the status of posting, not a signal reading. With no output parameter
// either, the answer has to reach the caller some other way; the same holds for the other Get
// posters.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetSignalStrength(int32_t dest) {
  return post<KVO_CMD_GETSIGNALSTRENGTH>(dest);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetChannelDBIndex(int32_t dest, int32_t index) {
  return post<KVO_CMD_SETCHANNELDBINDEX>(dest, index);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoOutputPath(int32_t dest, int32_t path) {
  return post<KVO_CMD_SETVIDEOOUTPUTPATH>(dest, path);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetScreenMode(int32_t dest, int32_t mode) {
  return post<KVO_CMD_SETSCREENMODE>(dest, mode);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioTrack(int32_t dest, int32_t track) {
  return post<KVO_CMD_SETAUDIOTRACK>(dest, track);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMode(int32_t dest, int32_t mode) {
  return post<KVO_CMD_SETAUDIOMODE>(dest, mode);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioVolume(int32_t dest, int32_t volume) {
  return post<KVO_CMD_SETAUDIOVOLUME>(dest, volume);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMute(int32_t dest, int32_t mute) {
  return post<KVO_CMD_SETAUDIOMUTE>(dest, mute);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetServiceTimeInfo(int32_t dest) {
  return post<KVO_CMD_GETSERVICETIMEINFO>(dest);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCountryCodeInfo(int32_t dest) {
  return post<KVO_CMD_GETCOUNTRYCODEINFO>(dest);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ClearFB(int32_t dest) { return post<KVO_CMD_CLEARFB>(dest); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetParentalLock(int32_t dest, int32_t on) {
  return post<KVO_CMD_SETPARENTALLOCK>(dest, on);
}
// The command constant has a shorter name than the poster, so search for KVO_CMD_SETAGERATE to
// find where it is used.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAgeRateForParentalLock(int32_t dest, int32_t age_rate) {
  return post<KVO_CMD_SETAGERATE>(dest, age_rate);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAreaPrefectureRegionID(int32_t dest, int32_t region_id) {
  return post<KVO_CMD_SETAREAPREFECTUREREGIONID>(dest, region_id);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteAllDB(int32_t dest) {
  return post<KVO_CMD_DELETEALLDB>(dest);
}
// The index is forwarded unchecked, and no value of it selects the delete-all command, which has
// its own code.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteChannelDB(int32_t dest, int32_t db_index) {
  return post<KVO_CMD_DELETECHANNELDB>(dest, db_index);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NotifyGUIStatus(int32_t dest, int32_t menu_mode) {
  return post<KVO_CMD_NOTIFYGUISTATUS>(dest, menu_mode);
}
// All five words are sent whatever the mode, so values that do not matter for a mode still arrive
// as the caller gave them.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HookMallocInfo(int32_t dest, int32_t mode, int32_t v1,
                                                     int32_t v2, int32_t v3, int32_t v4) {
  return post<KVO_CMD_HOOKMALLOCINFO>(dest, mode, v1, v2, v3, v4);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_LogSignalStatus(int32_t dest, int32_t start, int32_t stop,
                                                      int32_t debug) {
  return post<KVO_CMD_LOGSIGNALSTATUS>(dest, start, stop, debug);
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoDisplayConfig(int32_t dest, int32_t v1, int32_t v2,
                                                            int32_t v3) {
  return post<KVO_CMD_SETVIDEODISPLAYCONFIG>(dest, v1, v2, v3);
}
// Five words need a row of at least 20 bytes. For 1920 x 1080, the width is at byte offset 4 and
// the height at offset 8, after output.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetResolution(int32_t dest, int32_t output, int32_t width,
                                                    int32_t height, int32_t hdmi_index,
                                                    int32_t detected) {
  return post<KVO_CMD_SETRESOLUTION>(dest, output, width, height, hdmi_index, detected);
}
// The value goes out unchanged and is not reduced to 0 or 1, so a caller's 2 arrives as 2.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetTunerPower(int32_t dest, int32_t on) {
  return post<KVO_CMD_SETTUNERPOWER>(dest, on);
}

}  // extern "C"
