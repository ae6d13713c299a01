// Small utilities of the user-interface program: its two message-list records,
// pixel helpers, the list stores' default sort, and helpers it offers (integer
// list, slot table, number to text).
#pragma once

#include <stdint.h>

#include <gtk/gtk.h>

#include "common/kvo_msglist.h"

#ifdef __cplusplus
extern "C" {
#endif

// The command module's request (tag 2) and reply (tag 3) lists.
MessageList* kvo_ui_msg_list_get_requests(void);
MessageList* kvo_ui_msg_list_get_replies(void);
void kvo_ui_msg_list_init(void);
// The command module's message list (the request list).
MessageList* kvo_cmd_msg_get_list(void);
// Sends the message to the service at once, frees it (payload too) and returns
// -1 in every case: the caller must not touch the message afterwards.
int32_t kvo_cmd_msg_send_and_free(MessageList* list, CommandMessage* message);

// Copies width x height 32-bit pixels, exchanging bytes 0 and 2 of each.
void kvo_gui_swap_rgb_bytes(int width, int height, const uint8_t* source, uint8_t* destination);
// Every pair compares equal.
gint kvo_gui_list_default_sort_func(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b,
                                    gpointer user_data);

// Pixel converters over `rows` rows of `width` pixels.
void kvo_gui_rgb565_to_rgb888(const uint16_t* source, uint8_t* destination, int width, int rows);
void kvo_gui_bgra_to_rgb(const uint8_t* source, uint8_t* destination, int width, int rows);
// As kvo_gui_bgra_to_rgb, writing from destination row `first_row` on.
void kvo_gui_bgra_to_rgb_at_row(const uint8_t* source, uint8_t* destination, int width, int rows,
                                int first_row);

// Integer list.
typedef struct kvo_int_node_t {
  int value;
  struct kvo_int_node_t* next;
  struct kvo_int_node_t* prev;
} kvo_int_node_t;
typedef struct kvo_int_list_t {
  int count;
  void (*destroy)(int value);
  kvo_int_node_t* tail;
  kvo_int_node_t* head;
} kvo_int_list_t;
void kvo_int_list_init(kvo_int_list_t* list, void (*destroy)(int value));
int kvo_int_list_insert_after(kvo_int_list_t* list, kvo_int_node_t* node, int value);
int kvo_int_list_insert_before(kvo_int_list_t* list, kvo_int_node_t* node, int value);
int kvo_int_list_remove(kvo_int_list_t* list, kvo_int_node_t* node, int* value);
void kvo_int_list_destroy(kvo_int_list_t* list);
// Lock and unlock the mutex kept 48 bytes into a record.
int kvo_record_lock(void* record);
int kvo_record_unlock(void* record);

// Slot table of 128 slots.
#define KVO_SLOT_COUNT 128
typedef struct kvo_slot_t {
  void* callback;
  uint8_t used;
  uint8_t reserved[2];
  uint8_t index;
  int32_t values[3];
} kvo_slot_t;
int kvo_slot_table_init(void);
int kvo_slot_table_alloc(void);
int kvo_slot_table_free(int index);
void kvo_slot_table_deinit(void);
// The slot at an index (null outside 0..127 or without a table), for tests.
const kvo_slot_t* kvo_slot_table_get(int index);

// Decimal digits of a non-negative value and a NUL; the number of digits.
int kvo_int_to_dec_text(int value, char* buffer);

// Handlers that do nothing.
void kvo_gui_empty_handler(int a, int b);
void kvo_gui_usleep(unsigned int microseconds);

#ifdef __cplusplus
}
#endif
