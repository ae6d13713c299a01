// Output resolution operations other screens call: apply a resolution index
// to the HDMI output, and fit the display area to the stored size and position.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Applies resolution index `index` (plug monitoring paused meanwhile); 0.
int kvo_gui_vidirizoz_resolution_set_output(int32_t index);
void kvo_gui_vidirizoz_resolution_set_display_area(void);

#ifdef __cplusplus
}
#endif
