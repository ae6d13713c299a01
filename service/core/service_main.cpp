#include "service/core/service_main.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <cstdio>
#include <string>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_cmd_process.h"
#include "common/kvo_monitoring.h"
#include "common/kvo_thread.h"
#include "service/core/console.h"
#include "service/core/process_core.h"
#include "service/core/shutdown_watchdog.h"
#include "service/ipc/kvo_ipc_player.h"

namespace {

const char* kHashes = "##########################################################################";

void banner() {
  printf("\n\n");
  printf("%s\n%s\n", kHashes, kHashes);
  printf("########### Welcome to QUENLOR ISDBT-FULLSEG Framework Service #########\n");
  printf("%s\n%s\n", kHashes, kHashes);
  printf("PVL_SERVICE_VER [%s]\n", "PVL_SERVICE_VER_R417K9020P25");
}

void closing_banner() {
  printf("\n\n");
  printf("%s\n%s\n", kHashes, kHashes);
  printf("############### Close QUENLOR ISDBT-FULLSEG Framework Service ##########\n");
  printf("%s\n%s\n", kHashes, kHashes);
  printf("\n\n");
}

// A stop signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT) ends the program the way
// the console's "exit" does: an exit command is queued (it goes ahead of the
// commands queued before it), and the main loop ends after it with the orderly
// shutdown (threads stopped, the transport and its shared-memory block closed,
// the closing banner, the process monitor told), status 0. Further stop
// signals while that runs are left: the shutdown watchdog bounds the end, and
// a forced end still removes the shared-memory block.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// Lock-free atomics: the handler may run on any thread.
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_late_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Wakes the main loop's wait (an eventfd, written from the signal handler).
int g_wake_fd = -1;

void wake_main_loop() {
  if (g_wake_fd < 0) return;
  const uint64_t one = 1;
  ssize_t n = write(g_wake_fd, &one, sizeof one);
  (void)n;  // a full counter wakes the loop all the same
}

void on_stop_signal(int signo) {
  const int saved_errno = errno;
  int none = 0;
  if (g_stop_signal.compare_exchange_strong(none, signo)) {
    kvo_shutdown_watchdog_arm();
    wake_main_loop();
  } else {
    g_late_signal = signo;  // the end runs already
  }
  errno = saved_errno;
}

void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);  // one handler at a time
  sa.sa_flags = SA_RESTART;
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
}

const char* stop_signal_name(int signo) {
  switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "SIGTERM";
  }
}

int KVO_PVL_VIDIRIZOZ_RegisterProcessMonitor(int argc, char** argv) {
  std::string text = "/kvo_gtk/bin/./PELMORA";
  for (int i = 1; i < argc; ++i) text += std::string(" ") + argv[i];
  if (text.size() > 255) {
    printf("[%s] command line cut to 255 bytes\n", "KVO_PVL_VIDIRIZOZ_RegisterProcessMonitor");
    text.resize(255);
  }
  const int registered = kvo_monitoring_register(text.c_str(), 0, static_cast<int>(getpid()));
  if (registered == 1 && kvo_service_options().monitor == 1) kvo_monitoring_start();
  return registered;
}

}  // namespace

void kvo_service_choose_console_and_output() {
  ServiceOptions& o = kvo_service_options();
  o.uart_console = 0;
  if (o.standalone > 0) {
    o.uart_console = 1;
    o.vout = KVO_ExtendDisplay_ReadHotPlug() != 0 ? 2 : 1;
  }
}

namespace {

// The main loop's wait when nothing is queued: up to kIdleWaitMs for a
// datagram, a queued command or a stop signal, whichever comes first. The
// console thread's posts and the stop signals write the wake-up event; the
// command list is not looked at on a timer.
constexpr int kIdleWaitMs = 200;

bool work_waiting(bool exit_queued) {
  return (g_stop_signal != 0 && !exit_queued) ||
         KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCommandCount() > 0;
}

// Takes the wake-ups written so far (they are all answered by the look at the
// list that follows).
void clear_wake() {
  if (g_wake_fd < 0) return;
  uint64_t count = 0;
  ssize_t n = read(g_wake_fd, &count, sizeof count);
  (void)n;  // nothing written: EAGAIN
}

void wait_for_work(bool exit_queued) {
  clear_wake();
  if (work_waiting(exit_queued)) return;
  // A command queued or a signal caught from here on writes the event, so the
  // wait ends for it.
  kvo_ipc_player_wait_input_or(kIdleWaitMs, g_wake_fd);
}

void forced_end() { kvo_ipc_player_shm_remove_now(); }

// A start-up that failed stops what it had started, in the order of the
// orderly end and under the shutdown watchdog's bound, so that no thread runs
// on behind the failed step (the process would then never end). Status -1.
int end_failed_start(bool process_up) {
  kvo_shutdown_watchdog_arm();
  kvo_shutdown_watchdog_step("KVO_PVL_VIDIRIZOZ_UI_PROCESS_Deinit");
  KVO_PVL_VIDIRIZOZ_UI_PROCESS_Deinit();
  if (process_up) KVO_PVL_VIDIRIZOZ_PROCESS_Deinit();
  kvo_shutdown_watchdog_step("kvo_ipc_pvl_vidirizoz_player_close");
  kvo_ipc_pvl_vidirizoz_player_close();
  kvo_shutdown_watchdog_disarm();
  if (kvo_service_options().monitor != 0) kvo_monitoring_stop();
  kvo_monitoring_reset();
  return -1;
}

// Whether a thread failed to start since `before` (a step that lost one of
// its threads has failed, whatever it returned).
bool lost_thread(unsigned before) { return kvo_thread_start_failures() != before; }

}  // namespace

int kvo_service_main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  g_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetCommandQueued(wake_main_loop);
  catch_stop_signals();
  kvo_shutdown_watchdog_on_forced_end(forced_end);
  // Nothing else runs yet: without the watchdog the program ends at once (its
  // one line names the thread).
  if (!kvo_shutdown_watchdog_start()) return -1;
  banner();
  kvo_service_parse_options(argc, argv);
  ServiceOptions& o = kvo_service_options();
  // The monitor's heartbeat, the transport and the process core start threads
  // of their own; start-up fails when one of them did not start.
  const unsigned lost_before = kvo_thread_start_failures();
  KVO_PVL_VIDIRIZOZ_RegisterProcessMonitor(argc, argv);
  kvo_service_choose_console_and_output();

  kvo_service_wire_engine();
  kvo_ipc_pvl_vidirizoz_player_set_dispatch(kvo_ipc_pvl_vidirizoz_player_dispatch);
  kvo_ipc_pvl_vidirizoz_player_open();
  const int process_rc = KVO_PVL_VIDIRIZOZ_PROCESS_Init(o.country);
  if (process_rc != 0 || lost_thread(lost_before)) {
    printf("[VIDIRIZOZ_PROC] Process Init Failed \n");
    return end_failed_start(process_rc == 0);
  }
  if (KVO_PVL_VIDIRIZOZ_UI_PROCESS_Init() != 0 || lost_thread(lost_before)) {
    printf("[VIDIRIZOZ_PROC] UI Process Init Failed \n");
    return end_failed_start(true);
  }
  int loop = 1;
  bool exit_queued = false;
  while (loop == 1) {
    if (g_stop_signal != 0 && !exit_queued) {
      printf("[%s] %s: exit\n", "kvo_service_main", stop_signal_name(g_stop_signal));
      KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit(KVO_CMD_DEST_LOCAL);
      exit_queued = true;
    }
    loop = KVO_PVL_VIDIRIZOZ_PROCESS_ProcMessage();
    if (loop != 1) break;
    // Queued console commands are taken one after the other without a wait;
    // the datagrams already waiting are taken between them.
    if (!work_waiting(exit_queued)) wait_for_work(exit_queued);
    loop = kvo_ipc_player_proc_waiting(work_waiting(exit_queued) ? 0 : 1);
    // An exit from the transport: no queued console command runs after it.
    if (kvo_process_state().running != 1) break;
  }
  kvo_shutdown_watchdog_step("KVO_PVL_VIDIRIZOZ_UI_PROCESS_Deinit");
  KVO_PVL_VIDIRIZOZ_UI_PROCESS_Deinit();
  KVO_PVL_VIDIRIZOZ_PROCESS_Deinit();
  kvo_shutdown_watchdog_step("kvo_ipc_pvl_vidirizoz_player_close");
  kvo_ipc_pvl_vidirizoz_player_close();
  if (const int late = g_late_signal; late != 0)
    printf("[%s] %s during the end: left\n", "kvo_service_main", stop_signal_name(late));
  closing_banner();
  // What follows (the monitor's stop, the process's exit) is not watched.
  kvo_shutdown_watchdog_disarm();
  if (o.monitor != 0) kvo_monitoring_stop();
  kvo_monitoring_reset();
  return 0;
}
