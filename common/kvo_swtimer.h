// Software timers: a table of 128 slots polled by their owner. Times come from
// a monotonic microsecond clock that does not wrap.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_SWTIMER_SLOTS 128

// Called on the polling thread with the slot's id.
typedef void (*KvoSwTimerCallback)(int id);

int KVO_SwTimer_Init(void);  // 1
void KVO_SwTimer_Deinit(void);
int KVO_SwTimer_Alloc(void);  // the lowest free slot's id, or -1
// periodic 0/1, interval in ms; 1, or -1 when the slot is not allocated.
int KVO_SwTimer_Start(int periodic, int interval_ms, int slot, KvoSwTimerCallback callback);
void KVO_SwTimer_Free(int slot);
// Fires every running slot whose interval has passed, in slot order: a
// periodic one restarts from now, a one-shot one stops.
void KVO_SwTimer_Poll(void);
// The same at a given clock reading (microseconds of KVO_SwTimer_NowUs).
void KVO_SwTimer_PollAt(int64_t now_us);
int64_t KVO_SwTimer_NowUs(void);

#ifdef __cplusplus
}
#endif
