// Display output control: the external output (none, HDMI, composite,
// component and the combined modes), its settings kept in the system
// properties, the composite colour standard, hot-plug and output size, and
// the output cycle of the service's output path selection. Linked into both
// programs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_display_output_settings {
  int32_t
      output_mode;  // 0 none, 1 HDMI, 2 composite, 3 component, 4 HDMI+composite, 5 composite+component
  int32_t composite_standard;  // 0 NTSC, 1 PAL, 2 PAL_N, 3 PAL_M
  int32_t hdmi_resolution;     // the display driver's index; 125 automatic
  int32_t spdif_setting;
  int32_t sampling_rate;  // audio sampling-rate setting
} kvo_display_output_settings;

// The process's settings record (for tests and diagnostics).
kvo_display_output_settings* KVO_ExtendDisplay_Settings(void);

// State readers.
int KVO_ExtendDisplay_GetOutputMode(void);
int KVO_ExtendDisplay_GetHdmiResolution(void);
int KVO_ExtendDisplay_GetHdmiDetectedRes(void);
int KVO_ExtendDisplay_CableDetect(void);
int KVO_ExtendDisplay_CableDetectIfMode(int mode);
int KVO_ExtendDisplay_IsHdmiConnected(void);
int KVO_ExtendDisplay_ReadHotPlug(void);
int KVO_ExtendDisplay_GetHdmiFbSize(int* width, int* height, int* third);
int KVO_ExtendDisplay_GetResolution(int* width, int* height);

// Changing the outputs.
int KVO_ExtendDisplay_Init(kvo_display_output_settings* settings);
int KVO_ExtendDisplay_UpdateProperties(kvo_display_output_settings* settings);
int KVO_ExtendDisplay_RefreshFb(void);
int KVO_ExtendDisplay_SetCompositeMode(int standard);
int KVO_ExtendDisplay_SetHdmiResolution(int index);
int KVO_ExtendDisplay_SetOutputMode(int mode, int standard);
int KVO_ExtendDisplay_SetAudioOutput(int sampling_rate, int spdif);
int KVO_ExtendDisplay_SelectOutput(int mode, int hdmi_resolution);
int KVO_ExtendDisplay_SelectOutputDefault(int mode);
int KVO_ExtendDisplay_Deinit(void);
int KVO_ExtendDisplay_Close(void);

// Output mode of the kernel's "/proc/dispoutmode" (read at start-up) and the
// composite standard of the devices.
int kvo_display_extend_device_get_dispoutput_mode_init(void);
int kvo_display_extend_device_get_dispoutput_mode(void);
int kvo_display_extend_device_get_composite_mode(void);
int kvo_display_extend_device_change_composite_mode(int code);
int kvo_display_extend_device_set_composite_mode(int code);
// The current composite standard of the display state (for tests).
int kvo_display_extend_device_current_composite(void);

// Name of an output mode ("unknown" outside 0..5) and of a standard.
const char* kvo_display_output_mode_name(int mode);
const char* kvo_display_composite_name(int standard);

// Output cycle: 0 panel, 1 HDMI, 2 composite NTSC, 3 composite PAL.
int KVO_OutputCycle_SelectPanel(void);
int KVO_OutputCycle_SelectHdmi(void);
int KVO_OutputCycle_SelectCompositeNtsc(void);
int KVO_OutputCycle_SelectCompositePal(void);
int KVO_OutputCycle_Next(void);
void KVO_OutputCycle_Reset(void);
void KVO_OutputCycle_InitDefault(void);
void KVO_OutputCycle_SetState(int state);
int KVO_OutputCycle_GetState(void);
void KVO_OutputCycle_SetResolution(int width, int height);
void KVO_OutputCycle_GetResolution(int* width, int* height);
int KVO_OutputCycle_SetHdmiFormat(int index);
int KVO_OutputCycle_GetHdmiFormat(void);
int KVO_OutputCycle_SetCompositeFormat(int index);
int KVO_OutputCycle_GetCompositeFormat(void);

#ifdef __cplusplus
}
#endif
