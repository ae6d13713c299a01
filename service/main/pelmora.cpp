// pelmora: the broadcast service (see service/core/service_main.h).
//
// On a PC the platform root comes from KVO_PLATFORM_ROOT (read by the platform
// layer) and the stand-in devices are installed first.
#include <malloc.h>

#include "service/core/service_main.h"

#if KVO_STANDINS
#include "platform/standins.h"
#endif

int main(int argc, char** argv) {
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
