/*
 * Small C-callable helpers that UI code builds on: two message lists, pixel format conversion, a
 * doubly linked list of ints and a fixed table of callback slots. The conversions are stateless
 * loops over the caller's buffers. The int list has a caller-owned header and heap nodes, and
 * reports failure as -1. The slot table is one shared heap object: kvo_slot_table_init must run
 * before slots can be claimed, and kvo_slot_table_deinit drops it. Claiming or freeing a slot
 * takes g_slots_guard first and the table's own mutex second.
 */
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "common/kvo_memory.h"
#include "framework/ui/kvo_ui_utils.h"

namespace {

MessageList g_requests = KVO_MSGLIST_INITIALIZER(2);
MessageList g_replies = KVO_MSGLIST_INITIALIZER(3);

struct SlotTable {
  int locked;
  pthread_mutex_t mutex;
  kvo_slot_t slots[KVO_SLOT_COUNT];
};
SlotTable* g_slots = nullptr;
std::mutex g_slots_guard;  // creation and removal of the table itself

void bgra_rows(const uint8_t* src, uint8_t* dst, int width, int rows) {
  if (!src || !dst || width <= 0 || rows <= 0) return;
  // Widening before the multiply keeps large pictures from overflowing int. Rows are taken as
  // packed, without padding: pixel i starts at byte 4*i in the source and 3*i in the destination.
  // The fourth source byte is dropped.
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(rows);
  for (size_t i = 0; i < n; ++i) {
    dst[3 * i] = src[4 * i + 2];
    dst[3 * i + 1] = src[4 * i + 1];
    dst[3 * i + 2] = src[4 * i];
  }
}

kvo_int_node_t* new_node(int value) {
  auto* n = static_cast<kvo_int_node_t*>(KVO_malloc(sizeof(kvo_int_node_t)));
  if (n) *n = kvo_int_node_t{value, nullptr, nullptr};
  return n;
}

// Places a new node as the only node of an empty list; false when `node` is
// needed (the list is not empty).
int insert_first(kvo_int_list_t* list, int value) {
  kvo_int_node_t* n = new_node(value);
  if (!n) return -1;
  list->head = list->tail = n;
  list->count = 1;
  return 0;
}

}  // namespace

extern "C" {

MessageList* kvo_ui_msg_list_get_requests(void) { return &g_requests; }
MessageList* kvo_ui_msg_list_get_replies(void) { return &g_replies; }
void kvo_ui_msg_list_init(void) {
  KVO_MsgList_Init(&g_requests, 2);
  KVO_MsgList_Init(&g_replies, 3);
}
MessageList* kvo_cmd_msg_get_list(void) { return &g_requests; }

int32_t kvo_cmd_msg_send_and_free(MessageList* list, CommandMessage* message) {
  return KVO_MsgList_Post(2, list, message);
}

void kvo_gui_swap_rgb_bytes(int width, int height, const uint8_t* source, uint8_t* destination) {
  if (!source || !destination || width <= 0 || height <= 0) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; ++i) {
    // The whole pixel is read before any byte is written, so source and destination may be the
    // same buffer.
    const uint8_t b0 = source[4 * i], b1 = source[4 * i + 1], b2 = source[4 * i + 2],
                  b3 = source[4 * i + 3];
    destination[4 * i] = b2;
    destination[4 * i + 1] = b1;
    destination[4 * i + 2] = b0;
    destination[4 * i + 3] = b3;
  }
}

gint kvo_gui_list_default_sort_func(GtkTreeModel*, GtkTreeIter*, GtkTreeIter*, gpointer) {
  return 0;
}

void kvo_gui_rgb565_to_rgb888(const uint16_t* source, uint8_t* destination, int width, int rows) {
  if (!source || !destination || width <= 0 || rows <= 0) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(rows);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t p = source[i];
    // Scaling by 8 and 4 fills the low bits with zeros, so full intensity stops short of 255:
    // 0xFFFF becomes 248, 252, 248.
    destination[3 * i] = static_cast<uint8_t>((p >> 11) * 8);
    destination[3 * i + 1] = static_cast<uint8_t>(((p >> 5) & 0x3F) * 4);
    destination[3 * i + 2] = static_cast<uint8_t>((p & 0x1F) * 8);
  }
}

void kvo_gui_bgra_to_rgb(const uint8_t* source, uint8_t* destination, int width, int rows) {
  bgra_rows(source, destination, width, rows);
}

void kvo_gui_bgra_to_rgb_at_row(const uint8_t* source, uint8_t* destination, int width, int rows,
                                int first_row) {
  if (!destination || width <= 0 || first_row < 0) return;
  // Skips first_row rows of three-byte pixels in the destination only: first_row 2 at width 10
  // starts at byte 60. bgra_rows checks source and rows.
  bgra_rows(source, destination + static_cast<size_t>(first_row) * static_cast<size_t>(width) * 3,
            width, rows);
}

void kvo_int_list_init(kvo_int_list_t* list, void (*destroy)(int)) {
  if (!list) return;
  list->count = 0;
  list->destroy = destroy;
  list->head = list->tail = nullptr;
}

int kvo_int_list_insert_after(kvo_int_list_t* list, kvo_int_node_t* node, int value) {
  if (!list) return -1;
  // In an empty list node is ignored, so the first insert may pass nullptr.
  if (list->count == 0) return insert_first(list, value);
  if (!node) return -1;
  kvo_int_node_t* n = new_node(value);
  if (!n) return -1;
  // The new node takes over node's old link before node->next is redirected; otherwise the rest of
  // the list would be lost.
  n->prev = node;
  n->next = node->next;
  if (node->next)
    node->next->prev = n;
  else
    list->tail = n;
  node->next = n;
  ++list->count;
  return 0;
}

int kvo_int_list_insert_before(kvo_int_list_t* list, kvo_int_node_t* node, int value) {
  if (!list) return -1;
  if (list->count == 0) return insert_first(list, value);
  if (!node) return -1;
  kvo_int_node_t* n = new_node(value);
  if (!n) return -1;
  n->next = node;
  n->prev = node->prev;
  if (node->prev)
    node->prev->next = n;
  else
    list->head = n;
  node->prev = n;
  ++list->count;
  return 0;
}

// Unlinks and frees node, which must belong to this list, as membership is not checked. The stored
// int goes out through value if wanted; the destroy callback is run by kvo_int_list_destroy, not
// here.
int kvo_int_list_remove(kvo_int_list_t* list, kvo_int_node_t* node, int* value) {
  if (!list || !node || list->count == 0) return -1;
  if (node->prev)
    node->prev->next = node->next;
  else
    list->head = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    list->tail = node->prev;
  if (value) *value = node->value;
  KVO_free(node);
  --list->count;
  return 0;
}

void kvo_int_list_destroy(kvo_int_list_t* list) {
  if (!list) return;
  int value = 0;
  while (list->count > 0 && list->head) {
    if (kvo_int_list_remove(list, list->head, &value) == 0 && list->destroy) list->destroy(value);
  }
  // This clears the callback too, so a list that is to be reused needs kvo_int_list_init to get
  // one again.
  std::memset(list, 0, sizeof *list);
}

// The record must hold an initialised mutex at byte 48. The pthread result is passed on; -1 stands
// for a null record.
int kvo_record_lock(void* record) {
  return record ? pthread_mutex_lock(
                      reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(record) + 48))
                : -1;
}
int kvo_record_unlock(void* record) {
  return record ? pthread_mutex_unlock(
                      reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(record) + 48))
                : -1;
}

int kvo_slot_table_init(void) {
  std::lock_guard<std::mutex> guard(g_slots_guard);
  if (g_slots) return 0;
  auto* t = static_cast<SlotTable*>(KVO_calloc(1, sizeof(SlotTable)));
  if (!t) return -1;
  // Numbered once here; claiming and freeing a slot leave index alone.
  for (int i = 0; i < KVO_SLOT_COUNT; ++i) t->slots[i].index = static_cast<uint8_t>(i);
  pthread_mutex_init(&t->mutex, nullptr);
  t->locked = 1;
  g_slots = t;
  return 0;
}

int kvo_slot_table_alloc(void) {
  std::lock_guard<std::mutex> guard(g_slots_guard);
  if (!g_slots) return -1;
  pthread_mutex_lock(&g_slots->mutex);
  int found = -1;
  // The lowest free slot wins; with all slots in use found stays -1.
  for (int i = 0; i < KVO_SLOT_COUNT; ++i) {
    kvo_slot_t& s = g_slots->slots[i];
    if (!s.used) {
      s.used = 1;
      s.callback = nullptr;
      s.values[0] = s.values[1] = s.values[2] = 0;
      found = i;
      break;
    }
  }
  pthread_mutex_unlock(&g_slots->mutex);
  return found;
}

int kvo_slot_table_free(int index) {
  std::lock_guard<std::mutex> guard(g_slots_guard);
  if (!g_slots || index < 0 || index >= KVO_SLOT_COUNT) return -1;
  pthread_mutex_lock(&g_slots->mutex);
  kvo_slot_t& s = g_slots->slots[index];
  s.callback = nullptr;
  s.used = 0;
  s.values[0] = s.values[1] = s.values[2] = 0;
  pthread_mutex_unlock(&g_slots->mutex);
  return 0;
}

void kvo_slot_table_deinit(void) {
  // While the guard is held no alloc or free can be inside the table's mutex, so it is unlocked
  // when destroyed.
  std::lock_guard<std::mutex> guard(g_slots_guard);
  if (!g_slots) return;
  pthread_mutex_destroy(&g_slots->mutex);
  KVO_free(g_slots);
  g_slots = nullptr;
}

// Returns the slot whether it is in use or not. The pointer leads into the table itself and ends
// with kvo_slot_table_deinit.
const kvo_slot_t* kvo_slot_table_get(int index) {
  std::lock_guard<std::mutex> guard(g_slots_guard);
  if (!g_slots || index < 0 || index >= KVO_SLOT_COUNT) return nullptr;
  return &g_slots->slots[index];
}

// The buffer needs up to 11 bytes: ten digits for 2147483647 and the terminator, which the
// returned length leaves out.
int kvo_int_to_dec_text(int value, char* buffer) {
  if (!buffer) return 0;
  if (value < 0) value = 0;  // only non-negative values have digits here
  char tmp[16];
  int n = 0;
  // Digits come out lowest first: 305 gives 5, 0, 3 and is reversed below. Running the body before
  // the test makes 0 yield one digit.
  do {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = 0; i < n; ++i) buffer[i] = tmp[n - 1 - i];
  buffer[n] = 0;
  return n;
}

void kvo_gui_empty_handler(int, int) {}
void kvo_gui_usleep(unsigned int microseconds) { ::usleep(microseconds); }

}  // extern "C"
