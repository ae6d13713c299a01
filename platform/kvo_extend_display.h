// The display-extension library libkvoextenddisplay.so: the system property
// store and the control of the external outputs. Both programs link it. On
// the receiver it is the board's library; on a PC platform/extenddisplay/
// implements it over the platform root (properties as files) and the display
// stand-in, so there it always goes with kvo_platform.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Longest value with its terminator.
#define KVO_PROPERTY_VALUE_MAX 92

// Fills value (KVO_PROPERTY_VALUE_MAX bytes) with the property's text, cut to
// 91 bytes and terminated, or with default_value when it is not set or its file
// is damaged; returns the length. Names holding "/" or ".." are refused (the
// default is given, result -1).
int property_get(const char* name, char* value, const char* default_value);

// Stores the decimal text of value under the name; 0, or -1 when refused or
// not written.
int prop_set(const char* name, int value);

// Applies the output mode and HDMI resolution just written to the properties
// to the outputs; 0, or -1 when the outputs cannot be changed.
int extend_display_init(void);
// Shuts the external outputs down; 0.
int extend_display_deinit(void);
// Non-zero when a cable is connected for the output mode (1 HDMI,
// 2 composite, 3 component); 0 otherwise.
int extend_display_CableDetect(int mode);

#ifdef __cplusplus
}
#endif
