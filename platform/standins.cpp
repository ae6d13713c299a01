/*
 * Adds the tuner, TS, decoder and capture devices to the user interface's set.
 */
#include "platform/standins.h"

#include "platform/devices/capture/capture_devices.h"
#include "platform/devices/demod/demod.h"
#include "platform/devices/tsif/tsif_device.h"
#include "platform/devices/vpu/vpu_device.h"
#include "platform/root_installs.h"

namespace kvo::platform {

void install_standins() {
  // A guard apart from the one in install_ui_standins(), whose lock is taken while this one is
  // held.
  static RootInstalls installs;
  installs.once_per_root([] {
    install_ui_standins();
    demod::register_devices();  // with the board-control device
    devices::register_tsif_device();
    vpu::install();
    capture::install();
  });
}

}  // namespace kvo::platform
