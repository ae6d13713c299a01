// Every stand-in device of a PC in one call, for a program's platform start-up
// (on the receiver the devices exist and this does nothing).
#pragma once

namespace kvo::platform {

// Registers the clock controller, /dev/mem, the tuner's command interfaces and
// board control, the TS interface, the display (framebuffer, caption plane,
// overlay, composite output, hot-plug) and the video decoder. Safe to call
// more than once.
void install_standins();

}  // namespace kvo::platform
