// A link-only stub of the display-extension library for a receiver's build
// without the board's library at hand: the same calls and library name, so
// both programs link; on the board its own libkvoextenddisplay.so is loaded in
// its place. Run by mistake, it keeps no property and drives no output.
#include <cstring>

#include "platform/kvo_extend_display.h"

extern "C" {

int property_get(const char* name, char* value, const char* default_value) {
  (void)name;
  if (value == nullptr) return -1;
  const char* d = default_value != nullptr ? default_value : "";
  size_t n = strnlen(d, KVO_PROPERTY_VALUE_MAX - 1);
  memcpy(value, d, n);
  value[n] = '\0';
  return static_cast<int>(n);
}

int prop_set(const char* name, int value) {
  (void)name;
  (void)value;
  return -1;
}

int extend_display_init(void) { return -1; }
int extend_display_deinit(void) { return 0; }
int extend_display_CableDetect(int mode) {
  (void)mode;
  return 0;
}

}  // extern "C"
