// The screen modules of the user interface, in the order they are initialised
// and freed; the dispatcher's table of step functions comes from it.
#pragma once

#include <stdint.h>

#include "framework/ui/kvo_gui_screen.h"

#ifdef __cplusplus
extern "C" {
#endif

const kvo_gui_screen_module_t* kvo_gui_screen_modules(void);
int32_t kvo_gui_screen_module_count(void);

#ifdef __cplusplus
}
#endif
