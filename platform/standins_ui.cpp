/*
 * Installs the devices the user interface opens, in a fixed order, and supplies the root lookup
 * for RootInstalls.
 */
#include "platform/standins.h"

#include "platform/alsa/alsa_config.h"
#include "platform/devices/ckc/ckc_device.h"
#include "platform/devices/console/console_device.h"
#include "platform/devices/cpufreq_rem/cpufreq_rem_device.h"
#include "platform/devices/display/display.h"
#include "platform/devices/gpio/gpio_device.h"
#include "platform/devices/mem/mem_device.h"
#include "platform/root_installs.h"
#include "platform/platform_root.h"

namespace kvo::platform {

std::string RootInstalls::current_root() { return root(); }

void install_ui_standins() {
  // The root is recorded only after the last install returns, so an exception midway makes the
  // next call run them again.
  static RootInstalls installs;
  installs.once_per_root([] {
    ckc::install();
    mem::install();
    display::install();
    cpufreq_rem::install();
    alsa::install();
    gpio::install();
    console::install();
  });
}

}  // namespace kvo::platform
