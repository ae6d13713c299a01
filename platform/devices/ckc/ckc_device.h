// Stand-in for the clock-controller device "/dev/kvo-ioctl-ckc".
//
// It keeps the clocks, bus enables and configurations that were set and reads
// them back: one state per process, shared by every open. Requests take the
// device's 440-byte record of 110 little-endian 32-bit words.
#pragma once

#include <cstdint>
#include <vector>

namespace kvo::platform::ckc {

struct State {
  uint32_t cpu = 6000000 - 1;  // read back by 0xF707
  uint32_t mem_bus = 0;        // 0xF708
  uint32_t bus[8] = {};        // by selector, 0xF70C
  uint32_t peri_freq[56] = {};
  uint32_t peri_enabled[56] = {};
  uint32_t io_bus[42] = {};   // non-zero: enabled
  uint32_t ddi_cfg[10] = {};  // non-zero: disabled
  uint32_t ddi_bits = 0;      // every bit set by 0xF715
  uint32_t vbus_cfg[4] = {};  // non-zero: disabled
  uint32_t vbus_value[4] = {};
  std::vector<unsigned long> requests;  // every request received, in order
  unsigned long failing_request = 0;    // a request that fails with EIO (0: none)
};

// Registers the stand-in under "/dev/kvo-ioctl-ckc" with a fresh state.
void install();
void uninstall();

// A copy of the state, and a way to change it (for tests and tools).
State state();
void set_state(const State& s);

}  // namespace kvo::platform::ckc
