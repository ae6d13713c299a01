// One poster per command code. Payloads are allocated zeroed, so the spare
// result word and the words no handler reads never carry stale heap bytes.
#include <cstdio>
#include <initializer_list>

#include "client/kvo_cmd_process.h"
#include "common/kvo_memory.h"

namespace {

struct PosterSize {
  int32_t code;
  int32_t size;
};

constexpr PosterSize kSizes[] = {
    {7, 4},    {16, 20},  {49, 24},  {50, 24},  {65, 4},   {144, 4}, {145, 16}, {146, 8}, {147, 0},
    {148, 4},  {149, 20}, {150, 8},  {151, 4},  {152, 16}, {153, 8}, {154, 8},  {155, 8}, {156, 8},
    {157, 8},  {158, 4},  {159, 8},  {160, 8},  {161, 8},  {162, 8}, {163, 8},  {164, 8}, {166, 8},
    {168, 32}, {170, 8},  {171, 4},  {172, 8},  {173, 8},  {174, 8}, {175, 4},  {176, 8}, {177, 8},
    {178, 24}, {179, 12}, {182, 16}, {183, 24}, {184, 8},
};

// Allocates the poster's payload, copies the words in order (the rest stays
// zero), and posts a class-1 message that owns it.
int32_t post(int32_t dest, int32_t code, std::initializer_list<int32_t> words) {
  const int32_t size = kvo_cmd_payload_size(code);
  int32_t* payload = nullptr;
  if (size > 0) {
    payload = static_cast<int32_t*>(KVO_calloc(1, static_cast<size_t>(size)));
    if (!payload) return -1;
    int32_t i = 0;
    for (int32_t w : words) {
      if (i * 4 >= size) break;
      payload[i++] = w;
    }
  }
  CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NewMessage(code, KVO_CMD_CLASS_COMMAND, 1, size,
                                                               payload, nullptr);
  if (!m) {
    if (payload) KVO_free(payload);
    return -1;
  }
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PostMessage(dest, m);
}

}  // namespace

extern "C" int32_t kvo_cmd_payload_size(int32_t code) {
  for (const PosterSize& s : kSizes)
    if (s.code == code) return s.size;
  return -1;
}

extern "C" {

int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PlayStop(int32_t dest) { return post(dest, 7, {}); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Scan(int32_t dest, int32_t scan_type, int32_t country,
                                           int32_t area_code, int32_t band_code) {
  return post(dest, 16, {scan_type, country, area_code, band_code});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set(int32_t dest, int32_t channel, int32_t three_digit,
                                          int32_t audio_index, int32_t dual_mono, int32_t reset) {
  return post(dest, 49, {channel, three_digit, audio_index, dual_mono, reset});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set2(int32_t dest, int32_t channel, int32_t service_id,
                                           int32_t audio_index, int32_t dual_mono, int32_t reset) {
  return post(dest, 50, {channel, service_id, audio_index, dual_mono, reset});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit(int32_t dest) { return post(dest, 65, {}); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop(int32_t dest) {
  std::printf("[%s:%d] ScanStop\n", "KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop", 109);
  std::fflush(stdout);
  return post(dest, 144, {1});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle(int32_t dest, int32_t channel, int32_t tune_only,
                                                 int32_t clear_db) {
  std::printf("[%s:%d] ch(%d) onlytune(%d) clearDB(%d) \n",
              "KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle", 143, channel, tune_only, clear_db);
  std::fflush(stdout);
  return post(dest, 145, {channel, tune_only, clear_db});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Preset(int32_t dest, int32_t area_code) {
  return post(dest, 146, {area_code});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Show(int32_t dest) { return post(dest, 147, {}); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Info(int32_t dest) { return post(dest, 148, {1}); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EPGUpdate(int32_t dest, int32_t day_offset, int32_t channel,
                                                int32_t service_id, int32_t flags) {
  return post(dest, 149, {day_offset, channel, service_id, flags});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOver(int32_t dest, int32_t on) {
  return post(dest, 150, {on});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOverStop(int32_t dest) { return post(dest, 151, {}); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE(int32_t dest, int32_t on, int32_t subtitle_lang,
                                                  int32_t superimpose_lang) {
  return post(dest, 152, {on, subtitle_lang, superimpose_lang});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Display(int32_t dest, int32_t on) {
  return post(dest, 153, {on});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Subtitle(int32_t dest, int32_t lang) {
  return post(dest, 154, {lang});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_SuperImpose(int32_t dest, int32_t lang) {
  return post(dest, 155, {lang});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EnableDualChannel(int32_t dest, int32_t enable) {
  return post(dest, 156, {enable});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetDualChannel(int32_t dest, int32_t sub) {
  return post(dest, 157, {sub});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetSignalStrength(int32_t dest) {
  return post(dest, 158, {});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetChannelDBIndex(int32_t dest, int32_t index) {
  return post(dest, 159, {index});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoOutputPath(int32_t dest, int32_t path) {
  return post(dest, 160, {path});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetScreenMode(int32_t dest, int32_t mode) {
  return post(dest, 161, {mode});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioTrack(int32_t dest, int32_t track) {
  return post(dest, 162, {track});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMode(int32_t dest, int32_t mode) {
  return post(dest, 163, {mode});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioVolume(int32_t dest, int32_t volume) {
  return post(dest, 164, {volume});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMute(int32_t dest, int32_t mute) {
  return post(dest, 166, {mute});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetServiceTimeInfo(int32_t dest) {
  return post(dest, 168, {});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCountryCodeInfo(int32_t dest) {
  return post(dest, 170, {});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ClearFB(int32_t dest) { return post(dest, 171, {}); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetParentalLock(int32_t dest, int32_t on) {
  return post(dest, 172, {on});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAgeRateForParentalLock(int32_t dest, int32_t age_rate) {
  return post(dest, 173, {age_rate});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAreaPrefectureRegionID(int32_t dest, int32_t region_id) {
  return post(dest, 174, {region_id});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteAllDB(int32_t dest) { return post(dest, 175, {}); }
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteChannelDB(int32_t dest, int32_t db_index) {
  return post(dest, 176, {db_index});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NotifyGUIStatus(int32_t dest, int32_t menu_mode) {
  return post(dest, 177, {menu_mode});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HookMallocInfo(int32_t dest, int32_t mode, int32_t v1,
                                                     int32_t v2, int32_t v3, int32_t v4) {
  return post(dest, 178, {mode, v1, v2, v3, v4});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_LogSignalStatus(int32_t dest, int32_t start, int32_t stop,
                                                      int32_t debug) {
  return post(dest, 179, {start, stop, debug});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoDisplayConfig(int32_t dest, int32_t v1, int32_t v2,
                                                            int32_t v3) {
  return post(dest, 182, {v1, v2, v3});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetResolution(int32_t dest, int32_t output, int32_t width,
                                                    int32_t height, int32_t hdmi_index,
                                                    int32_t detected) {
  return post(dest, 183, {output, width, height, hdmi_index, detected});
}
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetTunerPower(int32_t dest, int32_t on) {
  return post(dest, 184, {on});
}

}  // extern "C"
