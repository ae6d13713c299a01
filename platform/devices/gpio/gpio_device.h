// Stand-in for the sysfs GPIO interface: "/sys/class/gpio/export" and
// "/sys/class/gpio/unexport" are devices; writing a pin number to export
// creates "/sys/class/gpio/gpioN/" with the plain files "direction" ("in"),
// "value" ("0") and "edge" ("none") under the platform root, and unexport
// removes them. The pin files are then read and written as files.
#pragma once

namespace kvo::platform::gpio {

void install();
void uninstall();

}  // namespace kvo::platform::gpio
