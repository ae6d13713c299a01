// Process-monitor client: registers the program with the process-monitor
// daemon and, when asked, sends it heartbeats. Every frame travels over its
// own short connection to the daemon's local stream socket
// "/tmp/kvo_monitoring"; the daemon counts as active when
// "/tmp/kvo_monitoring_active" exists.
//
// Client index 0 is the service, 1 the user interface.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 registered, 0 not (no daemon, no text, or an unknown index). Sends the
// registration frames: begin, magic, the command-line text (cut to 255 bytes)
// and the process id.
int kvo_monitoring_register(const char* command_line, int client_index, int pid);
// 1 when monitoring started (start frame sent, heartbeat thread running).
int kvo_monitoring_start(void);
// Stops the heartbeat thread and sends the stop frame; nothing without a start.
void kvo_monitoring_stop(void);
// 1 when the sleep frame was sent.
int kvo_monitoring_sleep(void);
// Forgets everything (a running heartbeat thread is stopped first).
void kvo_monitoring_reset(void);
// Sends one frame; the bytes sent, or -1 (command above 7, daemon not reachable).
int kvo_monitoring_send(int command, const void* payload, int length);

#ifdef __cplusplus
}
#endif
