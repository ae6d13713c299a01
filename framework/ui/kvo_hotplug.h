// Storage hot-plug watcher: kernel uevents on a netlink socket, 22 storage
// slots (1-6 SATA partitions, 7-12 USB device-side controller, 13-18 USB host
// controller, 19-21 SD/MMC hosts), the USB gadget's logical units, a change
// callback, and the commands that remount the NAND partitions and re-run the
// device triggers. Offered as a module; it has no lock (one caller polls it).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_HOTPLUG_TEXT_SIZE 1024
#define KVO_HOTPLUG_SLOTS 22
#define KVO_HOTPLUG_STATE_OFFLINE 23
#define KVO_HOTPLUG_STATE_ONLINE 46

typedef void (*kvo_hotplug_callback_t)(int32_t slot, int32_t attached);

int kvo_hotplug_interrupt_process_init(void);
int kvo_hotplug_uevent_poll(void);
int kvo_hotplug_usb_gadget_lun_set(const char* text);
void kvo_hotplug_uevent_parse(const char* text, size_t length);
void kvo_hotplug_apply_state(int32_t state);
void kvo_hotplug_close(void);
void kvo_hotplug_reset(kvo_hotplug_callback_t callback);
// One received text through filter, parse and apply, as the poll does after
// its receive: 1 came online, 2 went away, 0 nothing.
int kvo_hotplug_handle_text(const char* text, size_t length);

int32_t kvo_hotplug_get_state(void);
int32_t kvo_hotplug_get_last_applied_state(void);
int32_t kvo_hotplug_slot_get_flag(int32_t slot);
void kvo_hotplug_slot_set_flag(int32_t slot, int32_t flag);
int32_t kvo_hotplug_slot_get_attached(int32_t slot);
void kvo_hotplug_slot_set_attached(int32_t slot, int32_t attached);  // calls the callback
const char* kvo_hotplug_slot_get_path(int32_t slot);
void kvo_hotplug_slot_set_path(int32_t slot, const char* path);
void kvo_hotplug_slot_clear_path(int32_t slot);
const char* kvo_hotplug_slot_get_remove_event(int32_t slot);
void kvo_hotplug_slot_set_remove_event(int32_t slot, const char* text);
void kvo_hotplug_slot_clear_remove_event(int32_t slot);
// The slot a state code names (0 for none).
int32_t kvo_hotplug_slot_of_state(int32_t state);

int32_t kvo_hotplug_lun_of_path(const char* text);  // 1..4, or 5 when none
void kvo_hotplug_lun_set_in_use(int32_t lun, int32_t in_use);
int32_t kvo_hotplug_lun_get_in_use(int32_t lun);
void kvo_hotplug_lun_set_file(int32_t lun, const char* text);
int32_t kvo_hotplug_lun_count(void);

int32_t kvo_hotplug_get_online_state(void);
void kvo_hotplug_set_online_state(int32_t state);

int kvo_hotplug_udev_trigger(void);
int kvo_hotplug_remount_nand4(void);
int kvo_hotplug_remount_nand3(void);
int kvo_hotplug_remount_nand2(void);
int kvo_hotplug_remount_nand1(void);

// Hot-plug event codes.
void kvo_hotplug_event_code_set(int32_t code);
int32_t kvo_hotplug_event_code_get(void);
void kvo_hotplug_event_code_saved_set(int32_t code);
int32_t kvo_hotplug_event_code_saved_get(void);
// 2 removal (1-21, 23), 1 addition (24-44, 46), 0 other; the code is saved first.
int32_t kvo_hotplug_event_code_classify(int32_t code);
void kvo_hotplug_event_code_clear(void);
int32_t kvo_hotplug_event_code_to_slot(int32_t code);

#ifdef __cplusplus
}
#endif
