// The service's notifications and replies as GUI events: the user interface's
// GUI-event hook of the client library. The client's handlers store what the
// service told (on the transport's receive thread); the hook then posts the
// event a screen acts on, when a screen that cares is current, prints the
// user interface's own lines and keeps what the user interface keeps beyond
// the client (the EPG service id of 127, the channel plan of reply 170).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The hook: code, kind (3 notification, 2 reply), payload and its length in
// bytes. It reads no word past `length`.
void kvo_gui_service_event_hook(int32_t code, int32_t kind, const int32_t* payload, int32_t length);

// Installs the hook in the client library (before the transport opens).
void kvo_gui_service_link_init(void);

// The GUI event that a notification (kind 3) or reply (kind 2) of `code` posts
// while `screen` is current, or 0 for none. Notification 127 is left out: its
// event also depends on the channel it names.
int32_t kvo_gui_service_event_for(int32_t code, int32_t kind, int32_t screen);

#ifdef __cplusplus
}
#endif
