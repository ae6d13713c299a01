// Ring queue of pointers used for component messages and port buffers.
//
// Two forms: the fixed ring (queue_init: 127 nodes, at most 126 elements,
// capacity 0) and the extended ring (queue_init_ex: n + 1 nodes, at most
// n - 2 elements). Elements are non-null pointers. Messages go to stdout.
#pragma once

#include <pthread.h>

#include <atomic>

struct qelem_t {
  qelem_t* q_forw;  // next node of the ring
  void* data;       // null: the node is free
};

struct queue_t {
  qelem_t* first;          // node of the oldest element
  qelem_t* last;           // node the next element goes into
  std::atomic<int> nelem;  // element count (written under the mutex)
  int capacity;            // extended form only; 0 for the fixed ring
  int nnodes;              // nodes in the ring
  pthread_mutex_t mutex;
};

constexpr int OMX_QUEUE_FIXED_NODES = 127;
constexpr int OMX_QUEUE_FIXED_MAX = 126;

// Both return 0 on success, -1 when memory is short.
int queue_init(queue_t* queue);
int queue_init_raw(queue_t* queue);
int queue_init_ex(queue_t* queue, int capacity);
void queue_deinit(queue_t* queue);
void queue_deinit_raw(queue_t* queue);
void queue_deinit_ex(queue_t* queue, int capacity = 0);

// Appends; 1 when stored, 0 when the queue is full, the element is null or
// the ring is inconsistent (each with its message).
int queue(queue_t* queue, void* data);
// Appends within the extended capacity: 1 stored, 0 refused.
int queue_ex(queue_t* queue, void* data);
// Puts the element directly behind the first one (first when empty): 1 or 0.
int queue_insert_front(queue_t* queue, void* data);
// Appends to a fixed ring without messages: 1 or 0.
int queue_try(queue_t* queue, void* data);
// Removes and returns the oldest element, null when empty.
void* dequeue(queue_t* queue);
// The oldest element without removing it, null when empty.
void* queue_getdata(queue_t* queue);
// The n-th element from the oldest (0 = oldest), null when n >= count.
void* queue_get_nth(queue_t* queue, int n);
int queue_get_count(queue_t* queue);
