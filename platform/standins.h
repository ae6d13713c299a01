// Every stand-in device of a PC in one call, for a program's platform start-up
// (on the receiver the devices exist and this does nothing).
#pragma once

namespace kvo::platform {

// Registers the clock controller, /dev/mem, the tuner's command interfaces and
// board control, the TS interface, the display (framebuffer, caption plane,
// overlay, composite output, hot-plug), the video decoder and the sysfs GPIO
// export files, and makes the shipped ALSA configuration this process's. Safe
// to call more than once.
void install_standins();

}  // namespace kvo::platform
