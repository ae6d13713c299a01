// The GDK lock of the user interface: a recursive mutex installed as GDK's
// thread lock, so a thread that holds it may take it again, and a thread can
// ask whether it holds it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Installs the lock functions and GDK's thread support (before any GDK call
// that locks; safe to call more than once).
void kvo_gui_gdk_threads_init(void);
// 1 when the calling thread holds the GDK lock.
int kvo_gui_gdk_lock_held(void);

#ifdef __cplusplus
}
#endif
