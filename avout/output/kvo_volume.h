// Volume and mute of the audio output, through the ALSA mixer of the control
// device "default" and an optional mute pin. Three values: the user volume
// (0..100), the user mute and the output enable (the sink-level mute). Every
// operation updates its value and writes the mixer under one lock, so a user
// command and the sink cannot interleave into an audible disabled output.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void KVO_Init_Volume(void);
void KVO_Init_Mute_GPIO(int pin, int polarity);
void KVO_Set_Volume(int volume);
void KVO_Set_Mute(int on);
void KVO_Apply_Mute(int on);
void KVO_Set_Output_Enable(int on);
int KVO_Drive_Mute_GPIO(int mute);
int KVO_Get_Volume(void);
int KVO_Get_Mute(void);
int KVO_Get_Output_Enable(void);
int KVO_Volume_To_Mixer_Value(int volume);

// Writes value to every channel of the control with that numid (zeros for a
// control that is not an integer); the ALSA result.
int KVO_Write_Mixer_Value(int value, int numid);
// The numid of the element "kvovol", or -1 (or the ALSA error).
int KVO_Find_Volume_Control(void);
int KVO_Set_Volume_Control(int value);
// Writes value to numids 1 and 17.
int KVO_Write_Mixer_Pair(int value);
// Sets the boolean "Mute" element.
void KVO_Set_Mute_Switch(int on);
// Writes the stored volume's mixer value to numid 1, then steps to target
// (+1 up, -2 down per step).
void KVO_Ramp_Volume(int target);

#ifdef __cplusplus
}
#endif
