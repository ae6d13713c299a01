// pelmora: the broadcast service (see service/core/service_main.h).
//
// On a PC the platform root comes from KVO_PLATFORM_ROOT (read by the platform
// layer) and the stand-in devices are installed first.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "service/core/service_main.h"

#if KVO_STANDINS
#include "platform/standins.h"
#endif

namespace {

constexpr const char* kHelp =
    "usage: pelmora [-OPTION VALUE]...\n"
    "The broadcast service: tuner, demultiplexing, SI databases, audio and video\n"
    "output and captions, driven by the user interface over UDP on the loopback\n"
    "interface (or by its console). On a PC it runs on the stand-in devices under the\n"
    "platform root of KVO_PLATFORM_ROOT (default: the build's platform-root).\n"
    "  -standalone 0|1      run without the user interface, console on (default 0)\n"
    "  -monitor 0|1         register with the process-monitor daemon (default 0)\n"
    "  -country 0|1         0 Japan (default), 1 Brazil\n"
    "  -vout 0-2            the video output path\n"
    "  -uartconsole 0|1     the serial console (on with -standalone 1)\n"
    "  -notskipsameprog 0|1 tune again to the program already playing\n"
    "  -notdualdec 0|1      no one-seg decoding beside full-seg\n"
    "  -mutegpioport N, -mutegpiopol 0|1  the mute line's GPIO port and polarity\n"
    "  -strengthFto1 N, -strength1toF N   signal strengths (at most 50) of the\n"
    "                                     full-seg/one-seg switch\n"
    "  -countFto1 N, -count1toF N         seconds (at most 10) before it switches\n"
    "example: KVO_PLATFORM_ROOT=build/run-root build/bin/pelmora -standalone 1 -monitor 1\n";

// The words the service's option reader takes, each followed by a value.
constexpr const char* kOptions[] = {"-vout",         "-country",      "-monitor",
                                    "-uartconsole",  "-standalone",   "-notskipsameprog",
                                    "-notdualdec",   "-mutegpioport", "-mutegpiopol",
                                    "-strengthFto1", "-strength1toF", "-countFto1",
                                    "-count1toF"};

// --help, and an option the service does not take, are answered before
// anything starts: 0 after the help, 2 after naming the option, -1 to go on.
// Words that are not options, and an option left without its value at the
// end, are passed over by the service's reader as before.
int answer_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  for (int i = 1; i < argc; ++i) {
    bool known = false;
    for (const char* word : kOptions) known = known || std::strcmp(argv[i], word) == 0;
    if (known) {
      ++i;  // its value, whatever it looks like
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "pelmora: unknown option %s (pelmora --help tells the options)\n",
                   argv[i]);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = answer_command_line(argc, argv); done >= 0) return done;
  // Blocks of 128 KiB and more come straight from the system and go back to it
  // when freed. By default glibc raises that threshold to the largest block
  // freed so far: after the first channel change frees a multi-megabyte ES
  // buffer, every later buffer below that size stays in the threads' arenas,
  // which then grow with each change.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Every channel change ends and starts the pipeline's threads again, and a
  // new thread may take an arena of its own (up to eight per core): each keeps
  // its free memory apart, so the resident memory crept up with the changes.
  // Two arenas serve the few threads that allocate at the stream's pace.
  mallopt(M_ARENA_MAX, 2);
#if KVO_STANDINS
  kvo::platform::install_standins();  // the PC build: every device the service opens
#endif
  return kvo_service_main(argc, argv);
}
