// The serial console stand-in: "/dev/console" reads the lines written into a
// FIFO under the platform root ("/dev/console" mapped there), one line per
// read as a terminal in line mode gives them. Writes are accepted and dropped.
#pragma once

#include <string>

namespace kvo::platform::console {

// The FIFO's path (created by the first open when missing).
std::string fifo_path();
// Creates the FIFO when missing; false when it cannot be made.
bool make_fifo();
void install();

}  // namespace kvo::platform::console
