#include "platform/standins.h"

#include <mutex>

#include "platform/devices/capture/capture_devices.h"
#include "platform/devices/demod/demod.h"
#include "platform/devices/tsif/tsif_device.h"
#include "platform/devices/vpu/vpu_device.h"

namespace kvo::platform {

void install_standins() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_ui_standins();
    demod::register_devices();  // with the board-control device
    devices::register_tsif_device();
    vpu::install();
    capture::install();
  });
}

}  // namespace kvo::platform
