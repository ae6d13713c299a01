#include "platform/standins.h"

#include <mutex>

#include "platform/alsa/alsa_config.h"
#include "platform/devices/ckc/ckc_device.h"
#include "platform/devices/console/console_device.h"
#include "platform/devices/cpufreq_rem/cpufreq_rem_device.h"
#include "platform/devices/display/display.h"
#include "platform/devices/gpio/gpio_device.h"
#include "platform/devices/mem/mem_device.h"

namespace kvo::platform {

void install_ui_standins() {
  static std::once_flag once;
  std::call_once(once, [] {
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
