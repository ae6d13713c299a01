/*
 * Answers clock-controller requests from one process-wide state. Each ioctl copies the caller's
 * record into a local array, logs the request, lets apply() change the state or fill in answer
 * words, and copies the array back only on success. One mutex covers that exchange from the
 * logging on, so state() and set_state() never see a request half done.
 */
#include "platform/devices/ckc/ckc_device.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/device_registry.h"

namespace kvo::platform::ckc {
namespace {

constexpr const char* kPath = "/dev/kvo-ioctl-ckc";
constexpr size_t kWords = 110;

std::mutex g_mutex;
State g_state;

bool in_range(uint32_t id, size_t n) { return id < n; }

// Applies one request to the state; false for a request or id the device
// does not know.
bool apply(unsigned long request, uint32_t* w) {
  // The word that holds the id depends on the request, and each id is checked before it indexes
  // its array: peripheral 55 is the last one accepted, 56 is refused.
  switch (request) {
    case 0xF700:  // set peripheral clock
      if (!in_range(w[2], 56)) return false;
      g_state.peri_freq[w[2]] = w[5];
      // Any value other than 1 leaves the flag as it was.
      if (w[3] == 1) g_state.peri_enabled[w[2]] = 1;
      return true;
    case 0xF701:
      if (!in_range(w[2], 56)) return false;
      w[31] = g_state.peri_freq[w[2]];
      return true;
    case 0xF702:
      if (!in_range(w[1], 42)) return false;
      g_state.io_bus[w[1]] = w[13];
      return true;
    case 0xF703:
      if (!in_range(w[1], 42)) return false;
      w[62] = g_state.io_bus[w[1]];
      return true;
    case 0xF707: w[30] = g_state.cpu; return true;
    case 0xF708: w[28] = g_state.mem_bus; return true;
    case 0xF70C:
      if (!in_range(w[18], 8)) return false;
      w[65] = g_state.bus[w[18]];
      return true;
    case 0xF70F: g_state.cpu = w[11]; return true;
    case 0xF710: g_state.mem_bus = w[12]; return true;
    case 0xF711:
      if (!in_range(w[18], 8)) return false;
      g_state.bus[w[18]] = w[21];
      return true;
    case 0xF713:
      if (!in_range(w[22], 10)) return false;
      g_state.ddi_cfg[w[22]] = w[13];
      return true;
    case 0xF714:
      if (!in_range(w[22], 10)) return false;
      w[62] = g_state.ddi_cfg[w[22]];
      return true;
    // Bits accumulate: 0x1 followed by 0x4 leaves 0x5.
    case 0xF715: g_state.ddi_bits |= w[23]; return true;
    case 0xF718:
      if (!in_range(w[27], 4)) return false;
      g_state.vbus_cfg[w[27]] = w[13];
      return true;
    case 0xF719:
      if (!in_range(w[27], 4)) return false;
      w[64] = g_state.vbus_cfg[w[27]];
      return true;
    case 0xF71A:
      if (!in_range(w[27], 4)) return false;
      g_state.vbus_value[w[27]] = w[13];
      return true;
    default: return false;
  }
}

class CkcFile : public DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    uint32_t w[kWords];
    // All 440 bytes are read before the request is looked at, so even an unknown request needs a
    // full record behind `arg`.
    std::memcpy(w, arg, sizeof w);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.requests.push_back(request);
    if (request == g_state.failing_request) {
      errno = EIO;
      return -1;
    }
    if (!apply(request, w)) {
      // Within 0xF700 to 0xF7FF a bad id or unknown number gives EINVAL; other requests do not
      // belong to this device and give ENOTTY.
      errno = (request & 0xFF00) == 0xF700 ? EINVAL : ENOTTY;
      return -1;
    }
    std::memcpy(arg, w, sizeof w);
    return 0;
  }
};

}  // namespace

void install() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Reset before registering, so that the first open finds the fresh state.
    g_state = State{};
  }
  register_device(kPath, [](int) { return std::make_unique<CkcFile>(); });
}

void uninstall() { unregister_device(kPath); }

State state() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state;
}

// Replaces everything, the request log and failing_request included; to change one field, start
// from a copy returned by state().
void set_state(const State& s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state = s;
}

}  // namespace kvo::platform::ckc
