// The stand-in devices of a PC, each set in one call for a program's platform
// start-up. Only the PC build has them (KVO_STANDINS, libraries kvo_standins_ui
// and kvo_standins); on the receiver the devices exist and the programs make
// no such call.
#pragma once

namespace kvo::platform {

// Registers the clock controller, /dev/mem, the tuner's command interfaces and
// board control, the TS interface, the display (framebuffer, caption plane,
// overlay, composite output, hot-plug), the video decoder and the sysfs GPIO
// export files, and makes the shipped ALSA configuration this process's. Safe
// to call more than once; installs again after the platform root changed.
void install_standins();

// What the user interface opens: the clock controller, /dev/mem, the display
// (framebuffer, caption plane, overlay, composite output, hot-plug), the clock
// rate file, the GPIO export files and the console, and the ALSA
// configuration. install_standins() includes these. Safe to call more than once;
// installs again after the platform root changed.
void install_ui_standins();

}  // namespace kvo::platform
