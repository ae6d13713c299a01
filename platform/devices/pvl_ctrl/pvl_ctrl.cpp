/*
 * Keeps one board record for the whole process, changed by ioctl requests on the device and read
 * through the free functions. Every open file works on that same record, and its mutex guards each
 * access. A reset changes no power state: it is counted and passed on to the hook, if one is set.
 */
#include "platform/devices/pvl_ctrl/pvl_ctrl.h"

#include <cerrno>
#include <mutex>

#include "platform/device_registry.h"

namespace kvo::platform::pvl_ctrl {
namespace {

struct Board {
  std::mutex mutex;
  bool powered[2] = {true, true};
  int32_t board = 0;
  int resets = 0;
  void (*reset_hook)() = nullptr;
};

Board& state() {
  static Board b;
  return b;
}

class PvlCtrlFile : public DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    auto* value = static_cast<int32_t*>(arg);
    if (!value) {
      errno = EFAULT;
      return -1;
    }
    // The hook is copied under the lock and called after it is released, so it may call powered()
    // or board() without locking the mutex twice.
    void (*hook)() = nullptr;
    {
      Board& b = state();
      std::lock_guard<std::mutex> lock(b.mutex);
      switch (request) {
        case kPowerOff:
        case kPowerOn:
        case kReset:
          // The group indexes a two-element array, so it is checked before use; a reset needs a
          // valid group too, although the hook is not told which.
          if (*value < 0 || *value > 1) {
            errno = EINVAL;
            return -1;
          }
          if (request == kPowerOff) b.powered[*value] = false;
          if (request == kPowerOn) b.powered[*value] = true;
          if (request == kReset) {
            ++b.resets;
            hook = b.reset_hook;
          }
          break;
        case kSetBoard: b.board = *value; break;
        case kGetBoard: *value = b.board; break;
        default: errno = ENOTTY; return -1;
      }
    }
    if (hook) hook();
    return 0;
  }
};

}  // namespace

void register_device() {
  kvo::platform::register_device("/dev/kvo_pvl_ctrl",
                                 [](int) { return std::make_unique<PvlCtrlFile>(); });
}

// A group outside 0 and 1 reads as unpowered.
bool powered(int group) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return group >= 0 && group < 2 && state().powered[group];
}

int32_t board() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().board;
}

int reset_count() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().resets;
}

// The reset hook stays set.
void reset_state() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().powered[0] = state().powered[1] = true;
  state().board = 0;
  state().resets = 0;
}

void set_reset_hook(void (*hook)()) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().reset_hook = hook;
}

}  // namespace kvo::platform::pvl_ctrl
