// The GUI event queue and the event thread.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "common/kvo_log_repeat.h"
#include "common/kvo_memory.h"
#include "common/kvo_sem.h"
#include "common/kvo_thread.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"

namespace {

kvo_gui_event_queue_t g_queue = {PTHREAD_MUTEX_INITIALIZER, 0, nullptr, nullptr};
// Signalled under the queue's mutex when an event is queued or the thread is
// asked to stop: what an idle event thread waits for.
pthread_cond_t g_wake = PTHREAD_COND_INITIALIZER;
pthread_t g_thread;
std::atomic<bool> g_thread_started{false};
std::atomic<int> g_run{0};
Semaphore* g_stop_sem = nullptr;

void store_count(kvo_gui_event_queue_t* q, int32_t n) {
  __atomic_store_n(&q->count, n, __ATOMIC_RELEASE);
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {}
}

// Returns once an event waits, the thread is asked to stop, or the current
// screen wants its 20 ms call with 0 (it has no idle check, or the check says
// it has work). Only this thread runs the screens, so their idle state cannot
// change while it waits.
void wait_while_idle() {
  if (!kvo_gui_screen_idle() || kvo_gui_key_awaits_pass()) return;
  pthread_mutex_lock(&g_queue.mutex);
  while (g_run && g_queue.count == 0) pthread_cond_wait(&g_wake, &g_queue.mutex);
  pthread_mutex_unlock(&g_queue.mutex);
}

void* kvo_gui_event_thread(void*) {
  pthread_setname_np(pthread_self(), "gui-event");
  std::printf("[%s] TID(%d) \n", "kvo_gui_event_thread", static_cast<int>(gettid()));
  kvo_gui_screen_init_all();
  while (g_run) {
    int32_t event = 0;
    if (kvo_gui_event_queue_count(&g_queue) > 0) {
      if (void* payload = kvo_gui_event_queue_pop(&g_queue)) {
        event = *static_cast<int32_t*>(payload);
        kvo_gui_screen_dispatch(event);
        kvo_gui_key_dispatched(payload);
        KVO_free(payload);
      } else {
        kvo_gui_screen_dispatch(0);
        kvo_gui_key_dispatched(nullptr);
      }
    } else {
      kvo_gui_screen_dispatch(0);
      kvo_gui_key_dispatched(nullptr);
    }
    sleep_ms(KVO_GUI_EVENT_PERIOD_MS);
    wait_while_idle();
  }
  while (void* payload = kvo_gui_event_queue_pop(&g_queue)) KVO_free(payload);
  if (g_stop_sem) kvo_pvl_sem_up(g_stop_sem);
  std::printf("%s %d thread off\n", "kvo_gui_event_thread", 307);
  return nullptr;
}

}  // namespace

extern "C" {

kvo_gui_event_queue_t* kvo_gui_event_queue_get(void) { return &g_queue; }

void kvo_gui_event_queue_init(void) {
  pthread_mutex_init(&g_queue.mutex, nullptr);
  store_count(&g_queue, 0);
  g_queue.head = g_queue.tail = nullptr;
}

void kvo_gui_event_queue_deinit(void) { pthread_mutex_destroy(&g_queue.mutex); }

int32_t kvo_gui_event_queue_count(kvo_gui_event_queue_t* queue) {
  return queue ? __atomic_load_n(&queue->count, __ATOMIC_ACQUIRE) : 0;
}

int32_t kvo_gui_event_queue_push(kvo_gui_event_queue_t* queue, void* payload) {
  if (!queue) return -1;
  pthread_mutex_lock(&queue->mutex);
  const int32_t before = queue->count;
  if (before >= KVO_GUI_EVENT_QUEUE_MAX) {
    pthread_mutex_unlock(&queue->mutex);
    // A flood that keeps the queue full prints the line once a second with
    // the count of the others.
    static KvoLogRepeat over("-------------Event Over------------------");
    over.print("-------------Event Over------------------ \n");
    KVO_free(payload);
    return -1;
  }
  auto* node = static_cast<kvo_gui_event_node_t*>(KVO_malloc(sizeof(kvo_gui_event_node_t)));
  if (!node) {
    pthread_mutex_unlock(&queue->mutex);
    KVO_free(payload);
    return -1;
  }
  node->payload = payload;
  node->next = nullptr;
  if (!queue->tail) {
    queue->head = queue->tail = node;
  } else {
    queue->tail->next = node;
    queue->tail = node;
  }
  store_count(queue, before + 1);
  if (queue == &g_queue) pthread_cond_signal(&g_wake);
  pthread_mutex_unlock(&queue->mutex);
  return before;
}

void* kvo_gui_event_queue_pop(kvo_gui_event_queue_t* queue) {
  if (!queue) return nullptr;
  pthread_mutex_lock(&queue->mutex);
  kvo_gui_event_node_t* node = queue->head;
  if (!node) {
    pthread_mutex_unlock(&queue->mutex);
    return nullptr;
  }
  void* payload = node->payload;
  queue->head = node->next;
  if (!queue->head) queue->tail = nullptr;
  store_count(queue, queue->head ? queue->count - 1 : 0);
  pthread_mutex_unlock(&queue->mutex);
  KVO_free(node);
  return payload;
}

int32_t kvo_gui_event_send(int32_t code) {
  auto* payload = static_cast<int32_t*>(KVO_malloc(sizeof(int32_t)));
  if (!payload) return -1;
  *payload = code;
  return kvo_gui_event_queue_push(&g_queue, payload);
}

int kvo_gui_event_thread_create(int priority) {
  // Set before the thread starts, so a stop right after the start still ends it.
  g_run = 1;
  const int rc =
      kvo_pvl_thread_create_sched(&g_thread, kvo_gui_event_thread, nullptr, SCHED_RR, priority);
  if (rc == 0) {
    g_thread_started = true;
  } else {
    g_run = 0;
    std::printf("[%s] thread not started (%d)\n", "kvo_gui_event_thread_create", rc);
  }
  return rc;
}

int kvo_gui_event_init(void) {
  g_stop_sem = static_cast<Semaphore*>(KVO_malloc(sizeof(Semaphore)));
  if (g_stop_sem) kvo_pvl_sem_init(g_stop_sem, 0);
  return kvo_gui_event_thread_create(KVO_GUI_EVENT_THREAD_PRIORITY);
}

void kvo_gui_event_thread_stop(void) {
  pthread_mutex_lock(&g_queue.mutex);
  g_run = 0;
  pthread_cond_broadcast(&g_wake);
  pthread_mutex_unlock(&g_queue.mutex);
  if (g_thread_started.exchange(false)) {
    pthread_join(g_thread, nullptr);
    if (g_stop_sem) kvo_pvl_sem_down(g_stop_sem);
  }
  if (g_stop_sem) {
    kvo_pvl_sem_deinit(g_stop_sem);
    KVO_free(g_stop_sem);
    g_stop_sem = nullptr;
  }
}

int kvo_gui_event_thread_running(void) { return g_run.load(); }

}  // extern "C"
