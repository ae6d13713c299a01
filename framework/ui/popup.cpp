// The pop-up window.
#include "framework/ui/kvo_gui_popup.h"

#include <pthread.h>

namespace {
pthread_mutex_t g_popup_lock = PTHREAD_MUTEX_INITIALIZER;
}

extern "C" {

void kvo_gui_popup_lock_init(void) { pthread_mutex_init(&g_popup_lock, nullptr); }
void kvo_gui_popup_lock_deinit(void) { pthread_mutex_destroy(&g_popup_lock); }
void kvo_gui_popup_hide(void) {}

}  // extern "C"
