/*
 * Keeps pointers in a circular list of preallocated nodes, first in, first out, with a mutex
 * around each access. Elements go in at last and come out at first, and a null data pointer marks
 * a node as free, which is why null elements are refused. The fixed and extended forms share the
 * same ring code and differ in node count and limit. Initialise before any other call, and
 * deinitialise only when no other thread uses the queue, since that step takes no lock.
 */
#include "common/kvo_memory.h"
#include "pipeline/omx/omx_queue.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Unlocks on every return path; copying is deleted because a copy would unlock the mutex twice.
struct QueueLock {
  explicit QueueLock(queue_t* q) : q_(q) { pthread_mutex_lock(&q_->mutex); }
  ~QueueLock() { pthread_mutex_unlock(&q_->mutex); }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
  queue_t* q_;
};

int build_ring(queue_t* q, int nodes, int capacity) {
  qelem_t* ring = static_cast<qelem_t*>(KVO_calloc(static_cast<size_t>(nodes), sizeof(qelem_t)));
  if (ring == nullptr) return -1;
  // The modulo closes the ring: with 127 nodes, node 126 links back to node 0.
  for (int i = 0; i < nodes; ++i) ring[i].q_forw = &ring[(i + 1) % nodes];
  q->first = ring;
  q->last = ring;
  q->nelem = 0;
  q->capacity = capacity;
  q->nnodes = nodes;
  pthread_mutex_init(&q->mutex, nullptr);
  return 0;
}

void free_ring(queue_t* q) {
  // A cleared ring has a null first, so a repeated call does not free or destroy the mutex twice.
  if (q->first == nullptr) return;
  // The nodes are one block; find its start (the lowest node address).
  qelem_t* lowest = q->first;
  qelem_t* n = q->first;
  for (int i = 0; i < q->nnodes; ++i, n = n->q_forw)
    if (n < lowest) lowest = n;
  // Frees the nodes only; elements still queued stay with their owner.
  KVO_free(lowest);
  q->first = q->last = nullptr;
  q->nelem = 0;
  pthread_mutex_destroy(&q->mutex);
}

// The caller holds the mutex and has checked that the last node is free.
void append_locked(queue_t* q, void* data) {
  q->last->data = data;
  q->last = q->last->q_forw;
  q->nelem = q->nelem + 1;
}

}  // namespace

int queue_init(queue_t* q) { return build_ring(q, OMX_QUEUE_FIXED_NODES, 0); }
int queue_init_raw(queue_t* q) { return queue_init(q); }
int queue_init_ex(queue_t* q, int capacity) {
  if (capacity < 1) return -1;
  // Capacity 10 gives 11 nodes and room for 8 elements.
  return build_ring(q, capacity + 1, capacity);
}
void queue_deinit(queue_t* q) { free_ring(q); }
void queue_deinit_raw(queue_t* q) { free_ring(q); }
void queue_deinit_ex(queue_t* q, int) { free_ring(q); }

int queue(queue_t* q, void* data) {
  QueueLock lock(q);
  if (q->last->data != nullptr) {
    printf("queue error!!");
    return 0;
  }
  if (q->nelem >= OMX_QUEUE_FIXED_MAX) {
    printf("\n---------- queue full!!! ----------");
    return 0;
  }
  if (data == nullptr) {
    printf("[%s] data NULL!!! by (%p) \n", "queue", __builtin_return_address(0));
    return 0;
  }
  append_locked(q, data);
  return 1;
}

int queue_ex(queue_t* q, void* data) {
  QueueLock lock(q);
  // A fixed ring has capacity 0, so the limit is -2 and this call always refuses there.
  if (q->last->data != nullptr || q->nelem >= q->capacity - 2) return 0;
  if (data == nullptr) {
    printf("[%s] data NULL!!! by (%p) \n", "queue_ex", __builtin_return_address(0));
    return 0;
  }
  append_locked(q, data);
  return 1;
}

int queue_insert_front(queue_t* q, void* data) {
  QueueLock lock(q);
  if (q->last->data != nullptr || q->nelem >= q->capacity - 2 || data == nullptr) return 0;
  if (q->nelem == 0) {
    append_locked(q, data);
    return 1;
  }
  // Shift every element behind the first one node back, then place the new one.
  qelem_t* prev_data_node = q->first->q_forw;
  void* carry = data;
  // With A, B, C queued and X inserted, the walk leaves A, X, B and carries C into the free node.
  for (int i = 1; i < q->nelem; ++i) {
    void* tmp = prev_data_node->data;
    prev_data_node->data = carry;
    carry = tmp;
    prev_data_node = prev_data_node->q_forw;
  }
  // prev_data_node is now the old last node.
  prev_data_node->data = carry;
  q->last = q->last->q_forw;
  q->nelem = q->nelem + 1;
  return 1;
}

int queue_try(queue_t* q, void* data) {
  QueueLock lock(q);
  if (q->last->data != nullptr || q->nelem > OMX_QUEUE_FIXED_MAX - 1 || data == nullptr) return 0;
  append_locked(q, data);
  return 1;
}

void* dequeue(queue_t* q) {
  QueueLock lock(q);
  if (q->first->data == nullptr) {
    printf("[%s] first data NULL!!! by (%p) \n", "dequeue", __builtin_return_address(0));
    return nullptr;
  }
  void* data = q->first->data;
  // Nulling the data frees the node for the next append.
  q->first->data = nullptr;
  q->first = q->first->q_forw;
  q->nelem = q->nelem - 1;
  return data;
}

void* queue_getdata(queue_t* q) {
  QueueLock lock(q);
  void* data = q->first->data;
  if (data == nullptr)
    printf("[%s] first data NULL!!! by (%p) \n", "queue_getdata", __builtin_return_address(0));
  return data;
}

void* queue_get_nth(queue_t* q, int n) {
  QueueLock lock(q);
  // The bound keeps the walk on occupied nodes.
  if (n < 0 || n >= q->nelem) return nullptr;
  qelem_t* node = q->first;
  for (int i = 0; i < n; ++i) node = node->q_forw;
  return node->data;
}

int queue_get_count(queue_t* q) {
  QueueLock lock(q);
  return q->nelem;
}
