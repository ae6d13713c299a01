// GUI events: the queue every producer feeds and the event thread that hands
// each event (or 0 every 20 ms when none waits) to the screen dispatcher. A
// screen whose idle check says it has nothing to do is not called with 0: the
// thread then sleeps until an event is queued (kvo_gui_screen_set_idle_check).
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "framework/ui/kvo_gui_event_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_GUI_EVENT_QUEUE_MAX 1000
#define KVO_GUI_EVENT_PERIOD_MS 20
#define KVO_GUI_EVENT_THREAD_PRIORITY 8

typedef struct kvo_gui_event_node_t {
  void* payload;  // a 4-byte block holding the 32-bit event
  struct kvo_gui_event_node_t* next;
} kvo_gui_event_node_t;

typedef struct kvo_gui_event_queue_t {
  pthread_mutex_t mutex;
  int32_t count;  // read without the lock by kvo_gui_event_queue_count (atomic)
  kvo_gui_event_node_t* head;
  kvo_gui_event_node_t* tail;
} kvo_gui_event_queue_t;

kvo_gui_event_queue_t* kvo_gui_event_queue_get(void);
void kvo_gui_event_queue_init(void);
void kvo_gui_event_queue_deinit(void);
int32_t kvo_gui_event_queue_count(kvo_gui_event_queue_t* queue);
// The number queued before this one, or -1 when full (the payload is freed).
int32_t kvo_gui_event_queue_push(kvo_gui_event_queue_t* queue, void* payload);
void* kvo_gui_event_queue_pop(kvo_gui_event_queue_t* queue);
int32_t kvo_gui_event_send(int32_t code);

int kvo_gui_event_init(void);
int kvo_gui_event_thread_create(int priority);
// Ends the thread (queued events are freed undelivered); returns once it has ended.
void kvo_gui_event_thread_stop(void);
int kvo_gui_event_thread_running(void);

#ifdef __cplusplus
}
#endif
