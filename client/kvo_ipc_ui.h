// The user-interface half of the UI/service transport: receive sockets on ports
// 130 and 131 (127.0.0.1 only, datagrams from the service's port 136 only),
// send sockets for ports 132 to 136 (commands to 136 leave from port 130), the
// receive thread that hands notifications and replies to the client library,
// and the shared-memory block.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "common/kvo_msglist.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the receive thread and open/close call in the client library.
typedef struct KvoIpcUiClient {
  // One reassembled message of route code 7: code, payload (whole words, zero
  // past `length`), kind (2 reply, 3 notification), payload length in bytes.
  void (*dispatch)(int32_t code, int32_t* payload, int32_t kind, int32_t length);
  void (*state_init)(void);    // called by kvo_ipc_ui_open
  void (*state_deinit)(void);  // called by kvo_ipc_ui_close
} KvoIpcUiClient;

// Replaces what the transport calls (before kvo_ipc_ui_open); null restores
// the client library's own handlers.
void kvo_ipc_ui_set_client(const KvoIpcUiClient* client);

// Opens the sockets, starts the receive thread (SCHED_RR 5, inherited
// scheduling when refused), attaches the shared-memory block, initialises the
// command module (sender id 7) and the UI state. 0, or -1 when the receive
// thread could not start.
int kvo_ipc_ui_open(void);
void kvo_ipc_ui_close(void);
// Clears the receive thread's run flag; returns the transport's context.
void* kvo_ipc_ui_stop_thread(void);

int kvo_ipc_ui_recv_socket_open(uint16_t port, int second);
int kvo_ipc_ui_send_socket_open(uint16_t port, int slot);
// For test tools standing in for the user interface (before kvo_ipc_ui_open):
// 1 binds ports 130 and 131 so that other such tools may share them (the first
// still open gets every datagram). The user-interface program never shares.
void kvo_ipc_ui_share_ports(int shared);

// Sends a command message to the service (port 136) when its sender id is 7;
// kind 1 with a callback, else 0. 0 when sent, -1 otherwise.
int kvo_ipc_ui_send_message(CommandMessage* message, int32_t size, int32_t has_callback);
// Sends `code` when it is in the accepted set; -1 for any other code.
int kvo_ipc_ui_send_command(int32_t route_type, const void* payload, int32_t size, int32_t code,
                            int socket_fd, int32_t kind);
// 1 when the user-interface half passes this command code to the service.
int kvo_ipc_ui_code_accepted(int32_t code);
int IPC_UI_Make_Send_Message(int32_t route_type, const void* payload, int32_t size, int32_t code,
                             int socket_fd, int32_t kind);
int kvo_ipc_ui_send_packet(int32_t route_type, const void* fragment, int32_t fragment_length,
                           int32_t message_id, int32_t index, int32_t count, int32_t total,
                           int socket_fd, int32_t kind);
int kvo_ipc_ui_sendto(const void* datagram, int32_t length, int slot, int socket_fd);

// One reassembled message from port 130 (first wait 1000 ms); null when none.
// The caller frees the payload with KVO_free.
int32_t* kvo_ipc_ui_recv_message(int socket_fd, int32_t* total, int32_t* message_id, int32_t* kind,
                                 int32_t* route);
// One message from port 131 into the caller's buffer (at most `capacity`
// bytes); its length, or 0 when nothing arrived or it did not fit.
int32_t kvo_ipc_ui_recv_data(int socket_fd, void* buffer, int32_t capacity);

int kvo_ipc_ui_shm_open(void);
int kvo_ipc_ui_shm_close(void);
uint8_t* kvo_ipc_ui_shm_read(void);

// Explicit scheduling, system scope, SCHED_RR at `priority`. 0.
int kvo_ipc_thread_attr_init(int priority, pthread_attr_t* attr);

#ifdef __cplusplus
}
#endif
