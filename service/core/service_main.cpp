#include "service/core/service_main.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_cmd_process.h"
#include "common/kvo_monitoring.h"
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
// the console's "exit" does: an exit command is queued, and the main loop ends
// after it with the orderly shutdown (threads stopped, the transport and its
// shared-memory block closed, the closing banner, the process monitor told),
// status 0. A second stop signal while that runs ends the process at once.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signo) {
  if (g_stop_signal != 0) {
    // The shutdown is already running: the signal's own action, now.
    signal(signo, SIG_DFL);
    raise(signo);
    return;
  }
  g_stop_signal = signo;
  kvo_shutdown_watchdog_arm();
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

int kvo_service_main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  catch_stop_signals();
  kvo_shutdown_watchdog_start();
  banner();
  kvo_service_parse_options(argc, argv);
  ServiceOptions& o = kvo_service_options();
  KVO_PVL_VIDIRIZOZ_RegisterProcessMonitor(argc, argv);
  kvo_service_choose_console_and_output();

  kvo_service_wire_engine();
  kvo_ipc_pvl_vidirizoz_player_set_dispatch(kvo_ipc_pvl_vidirizoz_player_dispatch);
  kvo_ipc_pvl_vidirizoz_player_open();
  if (KVO_PVL_VIDIRIZOZ_PROCESS_Init(o.country) != 0) {
    printf("[VIDIRIZOZ_PROC] Process Init Failed \n");
    return -1;
  }
  if (KVO_PVL_VIDIRIZOZ_UI_PROCESS_Init() != 0) {
    printf("[VIDIRIZOZ_PROC] UI Process Init Failed \n");
    return -1;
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
    loop = kvo_ipc_pvl_vidirizoz_player_proc();
  }
  KVO_PVL_VIDIRIZOZ_UI_PROCESS_Deinit();
  KVO_PVL_VIDIRIZOZ_PROCESS_Deinit();
  kvo_ipc_pvl_vidirizoz_player_close();
  closing_banner();
  if (o.monitor != 0) kvo_monitoring_stop();
  kvo_monitoring_reset();
  return 0;
}
