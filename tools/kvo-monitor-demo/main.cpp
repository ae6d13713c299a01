// kvo-monitor-demo: registers with the process-monitor daemon as one of the
// two programs would, monitors for a while and stops.
//
//   kvo-monitor-demo [--index 0|1] [--seconds N] [command line words...]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/kvo_monitoring.h"

int main(int argc, char** argv) {
  int index = 0;
  double seconds = 1;
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc) {
      index = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      if (!text.empty()) text += ' ';
      text += argv[i];
    }
  }
  if (text.empty()) text = index == 0 ? "pelmora -monitor 1" : "vistrel";
  if (!kvo_monitoring_register(text.c_str(), index, static_cast<int>(::getpid()))) return 1;
  if (!kvo_monitoring_start()) return 1;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  kvo_monitoring_stop();
  kvo_monitoring_reset();
  return 0;
}
