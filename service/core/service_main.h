// The service program's run from start to end: banner, options, process-monitor
// registration, console and output choice, transport, process core, console
// thread, main loop, shutdown. pelmora's main() is this call.
#pragma once

// 0 after an orderly shutdown; -1 when the process core or the console thread
// could not be initialised (then nothing that was opened is closed).
int kvo_service_main(int argc, char** argv);

// The console switch and the start-up video output after the options: the
// console runs exactly in stand-alone mode, where the output follows the HDMI
// hot-plug state (plugged, or no readable hot-plug device: HDMI 2; unplugged:
// composite 1).
void kvo_service_choose_console_and_output();
