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
#include "tools/toolargs/tool_args.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-monitor-demo [--index 0|1] [--seconds N] [WORD...]\n"
    "Registers with the process-monitor daemon (kvo-monitord) as one of the two\n"
    "programs would, monitors for a while and stops. The words are the command line\n"
    "it registers (default \"pelmora -monitor 1\" for index 0, \"vistrel\" for 1).\n"
    "  --index 0|1  the program's slot: 0 the service, 1 the user interface\n"
    "  --seconds N  how long to monitor (default 1)\n"
    "example: kvo-monitor-demo --index 1 --seconds 3\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-monitor-demo", what); }

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-monitor-demo", argc, argv, kHelp,
                                                  {{"--index", 1}, {"--seconds", 1}}))
    return *done;
  int index = 0;
  double seconds = 1;
  std::string text;
  // Options and words may come in any order. The words are collected into text, and the default
  // text is chosen only after the loop, when the final index is known.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc) {
      long long v = 0;
      if (!kvo::tools::read_number(argv[++i], 0, 1, &v))
        return usage(std::string("--index ") + argv[i] + " is not 0 or 1");
      index = static_cast<int>(v);
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      // Refuses text with no number at all, trailing characters such as "3s", and values outside 0
      // to 86400. Writing !(seconds >= 0) rather than seconds < 0 also refuses NaN, for which
      // every ordered comparison is false.
      if (end == argv[i] || *end != '\0' || !(seconds >= 0) || seconds > 86400)
        return usage(std::string("--seconds ") + argv[i] + " is not a number of seconds");
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      // Only a double dash is refused here, so a word with a single dash, such as the "-monitor"
      // of the default command line, can still become part of the text.
      return usage(std::string(argv[i]) + " needs a value");
    } else {
      // Joins the words with single spaces: pelmora, -monitor and 1 become "pelmora -monitor 1".
      if (!text.empty()) text += ' ';
      text += argv[i];
    }
  }
  if (text.empty()) text = index == 0 ? "pelmora -monitor 1" : "vistrel";
  // Registration comes before the start, and a failure of either ends the program with status 1
  // before the wait.
  if (!kvo_monitoring_register(text.c_str(), index, static_cast<int>(::getpid()))) return 1;
  if (!kvo_monitoring_start()) return 1;
  // Fractions count, so 0.5 waits half a second, and 0 goes straight on to the stop.
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  kvo_monitoring_stop();
  kvo_monitoring_reset();
  return 0;
}
