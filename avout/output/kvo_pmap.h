// Reserved physical memory regions by name, from the kernel file "/proc/pmap".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the base address and size of the region `name` into out[0] and
// out[1] and returns 1; returns 0 (out untouched) when it is not listed. Only
// the first 2047 bytes of the file are read; names are compared whole.
int kvo_pmap_get_region(const char* name, uint32_t out[2]);

// The same over a text already read (for tests and the fuzz harness).
int kvo_pmap_find_region(const char* text, const char* name, uint32_t out[2]);

#ifdef __cplusplus
}
#endif
