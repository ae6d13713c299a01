// The error mute ramp: attenuates 16-bit stereo frames in steps down to
// silence while frames are flagged erroneous, holds the silence, and fades
// back in when good frames return (longer mutes get longer fades). One ramp
// for the whole service; the samples come as two channel buffers and are
// changed in place.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void DAB_Mute_Ctrl_Init(void);
int DAB_Mute_Ctrl_Reset(void);  // 1

// Each setter resets the ramp.
void DAB_Mute_Ctrl_SetPreset(int preset);  // 1..5; any other value selects 3
void DAB_Mute_Ctrl_SetLowThreshold(int value);
void DAB_Mute_Ctrl_SetHighThreshold(int value);
void DAB_Mute_Ctrl_SetAverage(int divisor);
void DAB_Mute_Ctrl_SetAttackStep(int step);  // below 3 becomes 3
void DAB_Mute_Ctrl_SetFadeStep(int step);    // below 3 becomes 3
void DAB_Mute_Ctrl_SetFadeIn(int enable);
void DAB_Mute_Ctrl_SetMode(int mode);  // 0 step ramp, other level-driven ramp
void DAB_Mute_Ctrl_Config(int unused, int mode, int fade_in_enable, int fade_in_step,
                          int attack_step, int average, int low_threshold, int high_threshold);

// error: 0 good frame, 1 erroneous after a debounce, 2 or more erroneous at once.
void DAB_Mute_Ctrl_Process(int16_t* left, int16_t* right, int error, int level, int samples);
void DAB_Mute_Ctrl_ProcessAlt(int16_t* left, int16_t* right, int error, int level, int samples);
// The processing function the mode selects.
void DAB_Mute_Ctrl_Run(int16_t* left, int16_t* right, int error, int level, int samples);
// One step of the separate fade-in: 1 when there is nothing (more) to do.
int DAB_Mute_Ctrl_FadeIn(int16_t* left, int16_t* right, int samples);

// For tests: the ramp state (0 normal, 1 attenuating, 2 muted, 3 fading in),
// the fade-in table length and the two thresholds.
int DAB_Mute_Ctrl_GetState(void);
int DAB_Mute_Ctrl_GetFadeLength(void);
void DAB_Mute_Ctrl_GetThresholds(int* high, int* low);

#ifdef __cplusplus
}
#endif
