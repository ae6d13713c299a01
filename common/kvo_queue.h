// A fixed ring of element pointers under a mutex. A queue built with capacity
// n owns a closed ring of n + 1 nodes and holds at most n - 2 elements
// (capacity 1000 holds 998). Elements are the caller's; the queue never frees
// them. Appending and removing allocate nothing.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RingQueueNode {
  struct RingQueueNode* next;
  void* element;  // null marks a free node
} RingQueueNode;

typedef struct RingQueue {
  RingQueueNode* read_node;   // holds the first element
  RingQueueNode* write_node;  // receives the next appended element
  int32_t count;
  int32_t capacity;
  pthread_mutex_t mutex;
} RingQueue;

#define KVO_PVL_QUEUE_DEFAULT_CAPACITY 160

void kvo_pvl_queue_init(RingQueue* queue, int32_t capacity);
void kvo_pvl_queue_init_default(RingQueue* queue);
// Frees the ring and destroys the mutex; queued elements are not freed.
void kvo_pvl_queue_deinit(RingQueue* queue);

void kvo_pvl_queue(RingQueue* queue, void* element);
int kvo_pvl_queue_ex(RingQueue* queue, void* element);             // 1 stored, 0 refused
int kvo_pvl_queue_insert_second(RingQueue* queue, void* element);  // 1 stored, 0 full
void* kvo_pvl_dequeue(RingQueue* queue);
// The first element without removing it (a snapshot).
void* kvo_pvl_queue_getdata(RingQueue* queue);
void* kvo_pvl_queue_get_by_index(RingQueue* queue, int32_t index);
int32_t kvo_pvl_queue_get_count(RingQueue* queue);
int32_t kvo_pvl_queue_get_max_count(RingQueue* queue);  // capacity - 2

#ifdef __cplusplus
}
#endif
