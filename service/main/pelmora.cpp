// pelmora: the broadcast service (see service/core/service_main.h).
//
// On a PC the platform root comes from KVO_PLATFORM_ROOT (read by the platform
// layer) and the stand-in devices are installed first.
#include "service/core/service_main.h"

int main(int argc, char** argv) { return kvo_service_main(argc, argv); }
