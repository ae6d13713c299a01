// The user interface's settings: one 616-byte record in memory, stored behind
// its CRC in the 620-byte file "/kvo_data/isdbt_setting_file".
//
// Accessors and writes are serialised (the event thread and the display-output
// monitor thread share the record); a write stores a snapshot, so the CRC always
// matches the bytes written. Every write replaces the file atomically (temporary
// file in the same folder, flushed, renamed over the old one).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_SETTING_TEXT_SIZE 128
#define KVO_SETTING_RECORD_SIZE 616
#define KVO_SETTING_FILE_SIZE 620
#define KVO_SETTING_FILE_PATH "/kvo_data/isdbt_setting_file"
#define KVO_SETTING_FOLDER "/kvo_data"
#define KVO_SETTING_PARTITION "/dev/ndda1"
#define KVO_SETTING_APP_VERSION "R417K9020"
#define KVO_SETTING_MODEL_NAME "QRM41.K07.ZT512PX.2B.11"
#define KVO_SETTING_DEFAULT_PASSWORD "0000"

// The record as it lies in the file at offset 4 (all integers 32-bit
// little-endian there).
typedef struct kvo_isdbt_setting_t {
  int32_t audio_track;                             // 0x00
  int32_t dual_mono;                               // 0x04
  int32_t caption_lang;                            // 0x08
  int32_t superimpose;                             // 0x0C
  int32_t screen_mode;                             // 0x10
  int32_t home_fullseg_index;                      // 0x14
  int32_t home_oneseg_index;                       // 0x18
  int32_t auto_fullseg_index;                      // 0x1C
  int32_t auto_oneseg_index;                       // 0x20
  int32_t volume;                                  // 0x24
  int32_t mute;                                    // 0x28
  int32_t seg_mode;                                // 0x2C
  int32_t chdb_index;                              // 0x30
  int32_t scan_type;                               // 0x34
  int32_t station_search;                          // 0x38
  int32_t channel_info_display;                    // 0x3C
  int32_t option_40;                               // 0x40
  int32_t language;                                // 0x44
  int32_t area_index;                              // 0x48
  int32_t resolution_index;                        // 0x4C
  int32_t spare_a;                                 // 0x50
  int32_t spare_b;                                 // 0x54
  char password[KVO_SETTING_TEXT_SIZE];            // 0x58
  char bootloader_version[KVO_SETTING_TEXT_SIZE];  // 0xD8
  char kernel_version[KVO_SETTING_TEXT_SIZE];      // 0x158
  char app_version[KVO_SETTING_TEXT_SIZE];         // 0x1D8
  int32_t display_size;                            // 0x258
  int32_t display_pos_x;                           // 0x25C
  int32_t display_pos_y;                           // 0x260
  int32_t hdmi_detected_res;                       // 0x264
} kvo_isdbt_setting_t;

// Life cycle and file.
void KVO_ISDBT_Setting_Init(void);
int KVO_ISDBT_Setting_Read(void);       // 1 valid file read, 0 defaults written
int KVO_ISDBT_Setting_Write(void);      // 0 stored, -1 failed (logged)
int KVO_ISDBT_Setting_WriteTest(void);  // 0 writable, -1 remount requested
void KVO_ISDBT_Setting_SetDefault(void);
void KVO_ISDBT_Setting_ResetChannelInfo(void);
void KVO_ISDBT_Setting_InitVersions(void);
void KVO_ISDBT_Setting_UpdateVersions(void);
void KVO_ISDBT_Setting_GetCmdlineVersions(void);
// Factory reset: current versions again, defaults, versions, write.
int KVO_ISDBT_Setting_FactoryReset(void);
uint32_t KVO_ISDBT_Setting_CalcCRC(const void* data, size_t length);
// First line of a text file (at most 511 characters, no line end) into a
// 512-byte buffer: 1, -1 when the file cannot be opened, -2 for a null buffer.
int kvo_isdbt_setting_read_file(const char* path, char* buffer);

// Field accessors: setters change memory only; callers write when they want the
// change kept. Validating getters repair an out-of-range field and write.
int32_t KVO_ISDBT_Setting_GetField00(void);
void KVO_ISDBT_Setting_SetField00(int32_t v);
int32_t KVO_ISDBT_Setting_GetField04(void);
void KVO_ISDBT_Setting_SetField04(int32_t v);
int32_t KVO_ISDBT_Setting_GetCaptionLang(void);
void KVO_ISDBT_Setting_SetCaptionLang(int32_t v);
int32_t KVO_ISDBT_Setting_GetField0C(void);
void KVO_ISDBT_Setting_SetField0C(int32_t v);
int32_t KVO_ISDBT_Setting_GetScreenMode(void);
void KVO_ISDBT_Setting_SetScreenMode(int32_t v);
int32_t KVO_ISDBT_Setting_GetHomeFullsegIndex(void);
void KVO_ISDBT_Setting_SetHomeFullsegIndex(int32_t v);
int32_t KVO_ISDBT_Setting_GetHomeOnesegIndex(void);
void KVO_ISDBT_Setting_SetHomeOnesegIndex(int32_t v);
int32_t KVO_ISDBT_Setting_GetAutoFullsegIndex(void);
void KVO_ISDBT_Setting_SetAutoFullsegIndex(int32_t v);
int32_t KVO_ISDBT_Setting_GetAutoOnesegIndex(void);
void KVO_ISDBT_Setting_SetAutoOnesegIndex(int32_t v);
int32_t KVO_ISDBT_Setting_GetVolume(void);
void KVO_ISDBT_Setting_SetVolume(int32_t v);
int32_t KVO_ISDBT_Setting_GetMute(void);
void KVO_ISDBT_Setting_SetMute(int32_t v);
int32_t KVO_ISDBT_Setting_GetSegMode(void);
void KVO_ISDBT_Setting_SetSegMode(int32_t v);
int32_t KVO_ISDBT_Setting_GetChDBIndex(void);
void KVO_ISDBT_Setting_SetChDBIndex(int32_t v);
int32_t KVO_ISDBT_Setting_GetScanType(void);
void KVO_ISDBT_Setting_SetScanType(int32_t v);
int32_t KVO_ISDBT_Setting_GetField38(void);
void KVO_ISDBT_Setting_SetField38(int32_t v);
int32_t KVO_ISDBT_Setting_GetField3C(void);
void KVO_ISDBT_Setting_SetField3C(int32_t v);
int32_t KVO_ISDBT_Setting_GetField40(void);
void KVO_ISDBT_Setting_SetField40(int32_t v);
int32_t KVO_ISDBT_Setting_GetLanguage(void);
void KVO_ISDBT_Setting_SetLanguage(int32_t v);
int32_t KVO_ISDBT_Setting_GetAreaIndex(void);
void KVO_ISDBT_Setting_SetAreaIndex(int32_t v);
int32_t KVO_ISDBT_Setting_GetResolutionIndex(void);
void KVO_ISDBT_Setting_SetResolutionIndex(int32_t v);
int32_t KVO_ISDBT_Setting_GetField50(void);
void KVO_ISDBT_Setting_SetField50(int32_t v);
int32_t KVO_ISDBT_Setting_GetField54(void);
void KVO_ISDBT_Setting_SetField54(int32_t v);
const char* KVO_ISDBT_Setting_GetPassword(void);
void KVO_ISDBT_Setting_SetPassword(const char* text);
int32_t KVO_ISDBT_Setting_GetDisplaySize(void);
void KVO_ISDBT_Setting_SetDisplaySize(int32_t v);
int32_t KVO_ISDBT_Setting_GetDisplayPosX(void);
void KVO_ISDBT_Setting_SetDisplayPosX(int32_t v);
int32_t KVO_ISDBT_Setting_GetDisplayPosY(void);
void KVO_ISDBT_Setting_SetDisplayPosY(int32_t v);
int32_t KVO_ISDBT_Setting_GetHdmiDetectedRes(void);
void KVO_ISDBT_Setting_SetHdmiDetectedRes(int32_t v);

const char* KVO_ISDBT_Setting_GetModelName(void);
const char* KVO_ISDBT_Setting_GetModelName2(void);
const char* KVO_ISDBT_Setting_GetModelName3(void);
const char* KVO_ISDBT_Setting_GetAppVersion(void);
const char* KVO_ISDBT_Setting_GetKernelVersion(void);
const char* KVO_ISDBT_Setting_GetBootloaderVersion(void);
void KVO_ISDBT_Setting_SetAppVersion(const char* text);
void KVO_ISDBT_Setting_SetKernelVersion(const char* text);
void KVO_ISDBT_Setting_SetBootloaderVersion(const char* text);
// The versions read from "/proc/cmdline" at start-up (not stored).
const char* KVO_ISDBT_Setting_GetCurrentKernelVersion(void);
const char* KVO_ISDBT_Setting_GetCurrentBootloaderVersion(void);
kvo_isdbt_setting_t* KVO_ISDBT_Setting_GetRecord(void);
int32_t* KVO_ISDBT_Setting_GetVolumeAddr(void);

// The 616 file bytes of a record, and back (little-endian, field by field).
void kvo_isdbt_setting_serialise(const kvo_isdbt_setting_t* record,
                                 uint8_t out[KVO_SETTING_RECORD_SIZE]);
void kvo_isdbt_setting_deserialise(const uint8_t in[KVO_SETTING_RECORD_SIZE],
                                   kvo_isdbt_setting_t* record);

// Resolution tables and helpers.
#define KVO_RESOLUTION_MENU_COUNT 10
#define KVO_RESOLUTION_MODE_COUNT 22
#define KVO_RESOLUTION_ENTRY_COUNT 23
typedef struct kvo_gui_resolution_entry_t {
  int32_t code;
  int32_t width;
  int32_t height;
} kvo_gui_resolution_entry_t;
extern const int32_t kvo_gui_resolution_menu[KVO_RESOLUTION_MENU_COUNT];
extern const int32_t kvo_gui_resolution_modes[KVO_RESOLUTION_MODE_COUNT];
extern const kvo_gui_resolution_entry_t kvo_gui_resolution_entries[KVO_RESOLUTION_ENTRY_COUNT];
int32_t kvo_gui_resolution_index_to_mode(int32_t menu_index);
int32_t kvo_gui_resolution_mode_to_index(int32_t mode_index);
int32_t kvo_gui_resolution_from_size(int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif
