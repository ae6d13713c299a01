/*
 * Passes pointers between threads through a ring of nodes allocated once at set-up. A null element
 * marks a free node: writers fill the write node, readers empty the read node, and both move round
 * the circle, which gives first-in, first-out order. The elements stay the callers' property and
 * are never freed here. Initialise a queue before any use and tear it down only when no thread
 * uses it any more.
 */
#include "common/kvo_queue.h"

#include <cstdio>

#include "common/kvo_memory.h"

namespace {

// Holds the queue's mutex for a scope, so the many early returns need no unlock of their own.
class QueueLock {
 public:
  explicit QueueLock(RingQueue* q) : q_(q) { pthread_mutex_lock(&q_->mutex); }
  ~QueueLock() { pthread_mutex_unlock(&q_->mutex); }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  RingQueue* q_;
};

// Returns 1 when stored and 0 when refused. A full queue is refused silently; name and caller only
// serve the message about a null element.
int append(RingQueue* q, void* element, const char* name, void* caller) {
  QueueLock lock(q);
  // No write node means that the ring has no nodes, as after a teardown; an occupied one means
  // that the writer has caught up with the reader.
  if (!q->write_node || q->write_node->element) return 0;
  // Capacity 10 makes 11 nodes but takes 8 elements, so the write node stays free. A capacity of 2
  // or less takes none.
  if (q->count >= q->capacity - 2) return 0;
  // A stored null would look like a free node.
  if (!element) {
    std::printf("[%s] data NULL!!! by (%p) \n", name, caller);
    std::fflush(stdout);
    return 0;
  }
  q->write_node->element = element;
  q->write_node = q->write_node->next;
  __atomic_store_n(&q->count, q->count + 1, __ATOMIC_RELAXED);
  return 1;
}

}  // namespace

extern "C" void kvo_pvl_queue_init(RingQueue* queue, int32_t capacity) {
  int32_t nodes = capacity > 0 ? capacity + 1 : 1;
  RingQueueNode* first = nullptr;
  RingQueueNode* last = nullptr;
  for (int32_t i = 0; i < nodes; ++i) {
    auto* node = static_cast<RingQueueNode*>(KVO_malloc(sizeof(RingQueueNode)));
    if (!node) break;  // reported by the allocator; the ring is shorter
    node->element = nullptr;
    node->next = nullptr;
    if (last)
      last->next = node;
    else
      first = node;
    last = node;
  }
  // Closes the circle, also for a ring cut short; a single node points to itself. With no node at
  // all both positions stay null, which the other functions test for.
  if (last) last->next = first;
  queue->read_node = queue->write_node = first;
  queue->count = 0;
  queue->capacity = capacity;
  pthread_mutex_init(&queue->mutex, nullptr);
}

extern "C" void kvo_pvl_queue_init_default(RingQueue* queue) {
  kvo_pvl_queue_init(queue, KVO_PVL_QUEUE_DEFAULT_CAPACITY);
}

extern "C" void kvo_pvl_queue_deinit(RingQueue* queue) {
  RingQueueNode* start = queue->read_node;
  if (start) {
    RingQueueNode* n = start->next;
    // Reads next before freeing, and leaves the start node to the end because the loop compares
    // against it.
    while (n != start) {
      RingQueueNode* next = n->next;
      KVO_free(n);
      n = next;
    }
    KVO_free(start);
  }
  queue->read_node = queue->write_node = nullptr;
  queue->count = 0;
  pthread_mutex_destroy(&queue->mutex);
}

// Kept out of line so that the return address is the real caller's. The result is dropped; use
// kvo_pvl_queue_ex to learn of a refusal.
extern "C" __attribute__((noinline)) void kvo_pvl_queue(RingQueue* queue, void* element) {
  append(queue, element, "kvo_pvl_queue", __builtin_return_address(0));
}

extern "C" __attribute__((noinline)) int kvo_pvl_queue_ex(RingQueue* queue, void* element) {
  return append(queue, element, "kvo_pvl_queue_ex", __builtin_return_address(0));
}

// Puts an element right behind the oldest one: adding X to A B C gives A X B C. In an empty queue
// it becomes the first.
extern "C" int kvo_pvl_queue_insert_second(RingQueue* queue, void* element) {
  QueueLock lock(queue);
  if (!queue->write_node || queue->write_node->element) return 0;
  if (queue->count >= queue->capacity - 2) return 0;
  if (queue->count == 0) {
    queue->write_node->element = element;
  } else {
    // Shift every element behind the first one node further; the free write
    // node takes the last of them.
    void* carried = element;
    RingQueueNode* n = queue->read_node->next;
    // In that example X replaces B, B replaces C, and C is left for the write node. With one
    // element queued the loop does not run.
    while (n != queue->write_node) {
      void* here = n->element;
      n->element = carried;
      carried = here;
      n = n->next;
    }
    n->element = carried;
  }
  queue->write_node = queue->write_node->next;
  __atomic_store_n(&queue->count, queue->count + 1, __ATOMIC_RELAXED);
  return 1;
}

extern "C" __attribute__((noinline)) void* kvo_pvl_dequeue(RingQueue* queue) {
  QueueLock lock(queue);
  RingQueueNode* n = queue->read_node;
  if (!n || !n->element) {
    std::printf("[%s] first data NULL!!! by (%p) \n", "kvo_pvl_dequeue",
                __builtin_return_address(0));
    std::fflush(stdout);
    return nullptr;
  }
  void* element = n->element;
  // Marks the node as free; otherwise a writer coming round would take the ring for full.
  n->element = nullptr;
  queue->read_node = n->next;
  __atomic_store_n(&queue->count, queue->count - 1, __ATOMIC_RELAXED);
  return element;
}

// Looks at the oldest element without removing it, so another thread may dequeue it before the
// caller is done with it.
extern "C" __attribute__((noinline)) void* kvo_pvl_queue_getdata(RingQueue* queue) {
  // Brief lock: a reader without it would race with the writers.
  void* element;
  {
    QueueLock lock(queue);
    element = queue->read_node ? queue->read_node->element : nullptr;
  }
  if (!element) {
    std::printf("[%s] first data NULL!!! by (%p) \n", "kvo_pvl_queue_getdata",
                __builtin_return_address(0));
    std::fflush(stdout);
    return nullptr;
  }
  return element;
}

extern "C" void* kvo_pvl_queue_get_by_index(RingQueue* queue, int32_t index) {
  // A quick refusal without the lock; the count may change before the lock is held, so the test is
  // repeated below.
  if (index < 0 || index >= __atomic_load_n(&queue->count, __ATOMIC_RELAXED)) return nullptr;
  QueueLock lock(queue);
  if (index >= queue->count) return nullptr;  // emptied meanwhile
  RingQueueNode* n = queue->read_node;
  for (int32_t i = 0; i < index; ++i) n = n->next;
  return n->element;
}

extern "C" int32_t kvo_pvl_queue_get_count(RingQueue* queue) {
  QueueLock lock(queue);
  return queue->count;
}

extern "C" int32_t kvo_pvl_queue_get_max_count(RingQueue* queue) {
  QueueLock lock(queue);
  // The same limit that the insert functions apply.
  return queue->capacity - 2;
}
