/*
 * Gives GDK a recursive mutex as its global lock and counts the nesting per thread, so that a
 * thread can ask whether it holds the lock itself.
 */
#include "framework/ui/kvo_gui_gdk_lock.h"

#include <gdk/gdk.h>
#include <pthread.h>

#include <mutex>

namespace {

pthread_mutex_t g_lock;
thread_local int t_depth = 0;

void lock() {
  pthread_mutex_lock(&g_lock);
  ++t_depth;
}

void unlock() {
  --t_depth;
  pthread_mutex_unlock(&g_lock);
}

}  // namespace

extern "C" void kvo_gui_gdk_threads_init(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&g_lock, &attr);
    pthread_mutexattr_destroy(&attr);
    // GDK requires its lock functions to be set before gdk_threads_init.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_threads_set_lock_functions(lock, unlock);
    gdk_threads_init();
    G_GNUC_END_IGNORE_DEPRECATIONS
  });
}

extern "C" int kvo_gui_gdk_lock_held(void) { return t_depth > 0 ? 1 : 0; }
