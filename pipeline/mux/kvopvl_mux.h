// Recording: one process-wide recording through the TS muxer, with the
// free-space rule that stops it before the file system fills up.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Below this many free KB a write is refused with -2.
#define KVOPVLMUX_MIN_FREE_KB 51200u
// A stream is recorded when its marker is at most this value.
#define KVOPVLMUX_MAX_MARKER 8190u

int KVOPVLMUX_Open(const char* path, uint32_t video_type, uint32_t audio_type,
                   uint32_t video_marker, uint32_t audio_marker);
// audio 0: video unit, 1: audio unit. The time is the unit's 90 kHz
// presentation time (two 32-bit halves, low first).
int KVOPVLMUX_Write(int audio, const uint8_t* data, uint32_t length, uint32_t unused,
                    uint32_t time_low, uint32_t time_high);
int KVOPVLMUX_WritePCR(uint32_t pcr_base_low, uint32_t pcr_base_high, uint32_t pcr_extension);
int KVOPVLMUX_Stop(void);
int KVOPVLMUX_DeInit(void);
int32_t KVOPVLMUX_GetLastError(void* handle);

// Thin entries onto tsm_api, one per operation (1 success, 0 failure; the
// open returns the handle or null).
void* KVOPVLMUX_CreateMuxer(void* open_record, void* open_output);
int32_t KVOPVLMUX_CloseMuxer(void* handle);
int32_t KVOPVLMUX_WriteFrame(void* handle, void* write_record, void* write_output);
int32_t KVOPVLMUX_WritePCRFrame(void* handle, void* pcr_record, void* write_output);
int32_t KVOPVLMUX_GetProgram(void* handle, void* index_output);
int32_t KVOPVLMUX_AddStream(void* handle, void* stream_record, void* index_output);

// Free space of the file system that holds the recording path.
int KVOPVLMUX_DiskStat_Open(const char* path);
int KVOPVLMUX_DiskStat_Close(void);
uint32_t KVOPVLMUX_DiskStat_GetFreeKB(void);

typedef struct diskstat diskstat;
struct diskstat {
  void* mounts;     // the open mount table ("/proc/mounts")
  char device[80];  // of the last looked-up entry
  char mount_point[80];
  char fs_type[12];
  uint32_t total_kb;
  uint32_t free_kb;
};

diskstat* diskstat_open(void);
void diskstat_close(diskstat* ds);
diskstat* diskstat_get(diskstat* ds, const char* path);
// which 0 "/nand1", 1 "/mnt/SD0", other: the first block-device entry.
diskstat* diskstat_get_fixed(diskstat* ds, int which);

#ifdef __cplusplus
}
#endif
