// The service half of the UI/service transport: sends notifications and
// replies to port 130 (and 131) from its own port 136, receives commands on
// port 136 from the user interface's port 130 only (127.0.0.1), and attaches
// the shared-memory block.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The service's transport dispatcher: (command code, payload, payload length in
// bytes). The payload holds whole words and at least the poster's size for a
// known code; the transport frees it after the call.
typedef int (*KvoIpcPlayerDispatch)(int32_t code, int32_t* payload, int32_t length);
// Sets the dispatcher the receive step calls (null: commands are read and dropped).
void kvo_ipc_pvl_vidirizoz_player_set_dispatch(KvoIpcPlayerDispatch dispatch);

// Opens the sockets (slot 3 bound to 127.0.0.1:136; slots 0 and 1 send to
// ports 130 and 131 through it) and the shared-memory block; the block's open
// result.
int kvo_ipc_pvl_vidirizoz_player_open(void);
void kvo_ipc_pvl_vidirizoz_player_close(void);
int kvo_ipc_player_socket_open(uint16_t port, int slot, int no_bind);
int kvo_ipc_pvl_vidirizoz_player_get_socket(int slot);

// One main-loop step: waits up to 200 ms for a command (and up to 1000 ms more
// for the rest of its fragments), dispatches it, then every further command
// already waiting (at most 64 in all). Always 1.
int kvo_ipc_pvl_vidirizoz_player_proc(void);
// The receive step without its first wait: every command already waiting is
// dispatched (at most 64); with `wait_for_rest`, the rest of a message whose
// first fragment came is awaited (up to 1000 ms). Always 1.
int kvo_ipc_player_proc_waiting(int wait_for_rest);
// Waits up to `ms` for a datagram on the command socket (sleeps when there is
// none): 1 when one waits.
int kvo_ipc_player_wait_input(int ms);
// The same wait, ended early also by `other_fd` (-1 none) becoming readable:
// 1 a datagram waits, 2 the other descriptor is readable, 0 neither in time.
int kvo_ipc_player_wait_input_or(int ms, int other_fd);
// A command the dispatcher drops after it came whole (a code it does not
// run): its line (without the newline) goes to the receiver's drop log, which
// prints the first at once and then at most one line a second with the count.
// The dispatcher's thread only (the receive step's).
void kvo_ipc_player_drop(const char* line);
void kvo_ipc_pvl_vidirizoz_player_proc_loop(void);
void kvo_ipc_pvl_vidirizoz_player_stop_loop(void);
// One reassembled command (first wait 200 ms); null when none. Free with
// KVO_free. On the command socket, the messages in progress are kept between calls.
int32_t* kvo_ipc_player_recv_message(int socket_fd, int32_t* total, int32_t* message_id,
                                     int32_t* kind);

// Sends one message in fragments: 0, or the first failing fragment's error.
int IPC_Send_Message(int32_t route_type, const void* payload, int32_t total, int32_t message_id,
                     int socket_fd, int target, int32_t kind);
int kvo_ipc_player_send_packet(int32_t route_type, const void* fragment, int32_t fragment_length,
                               int32_t message_id, int32_t index, int32_t count, int32_t total,
                               int socket_fd, int target, int32_t kind);
// Target 0 sends to port 130, target 1 to port 131; other targets send nothing.
int kvo_ipc_player_sendto(const void* datagram, int32_t length, int target, int socket_fd);

int kvo_ipc_player_shm_open(void);
int kvo_ipc_player_shm_close(void);
// Marks the open block for removal at once (it goes when the last process
// detaches or ends); safe from any thread while the others are stuck. The
// program's forced end calls it.
void kvo_ipc_player_shm_remove_now(void);
int kvo_ipc_player_shm_write(int32_t first, int32_t second, const void* data, int32_t length);
uint8_t* kvo_ipc_player_shm_read(void);

#ifdef __cplusplus
}
#endif
