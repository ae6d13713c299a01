// The channel and EPG database readers that the UI state and the GUI command
// API call, reached through one table that the readers' module fills
// (KVO_UI_ISDBT_SetDbReaders). Each entry has the reader's own arguments,
// out-parameters first, and result (0 found, -1 not). Until a table is set,
// every lookup reports "not found" and the channel name stays empty.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvoUiDbReaders {
  // Name of (channel, three-digit number) into a zeroed 256-byte buffer.
  int (*channel_name)(char* dest, int32_t channel, int32_t three_digit);
  // Row n of the current list.
  int (*channel_no_by_index)(int32_t* channel, int32_t n);
  int (*three_digit_by_index)(int32_t* three_digit, int32_t* branch, int32_t* remote, int32_t n);
  int (*service_id_by_chinfo)(int32_t* service_id, int32_t* video_pid, int32_t three_digit,
                              int32_t branch, int32_t remote, int32_t channel);
  // Branch id (last argument, out) of a service of the current list.
  int (*fourth_digit_by_chinfo)(int32_t channel, int32_t three_digit, int32_t remote,
                                int32_t* branch);
  // First valid service of a remote number in the full-seg (0) or one-seg list.
  int (*channel_no_by_remote)(int32_t* channel, int32_t remote, int32_t oneseg);
  int (*three_digit_by_remote)(int32_t* three_digit, int32_t remote, int32_t oneseg);
  // List position and branch id of (channel, three-digit number); on a miss the
  // position is the number of rows walked.
  int (*db_index_by_chinfo)(int32_t* position, int32_t* branch, int32_t channel,
                            int32_t three_digit);
  // Re-reads the present event of the current channel and service id into the
  // UI state (KVO_UI_ISDBT_Set_CurrentEPGInfo).
  int (*set_current_epg_info)(void);
} KvoUiDbReaders;

void KVO_UI_ISDBT_SetDbReaders(const KvoUiDbReaders* readers);
const KvoUiDbReaders* KVO_UI_ISDBT_GetDbReaders(void);

#ifdef __cplusplus
}
#endif
