// Installing the stand-ins once per platform root.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace kvo::platform {

// The devices lay their files out under the platform root they are installed
// in (the memory map, the video region, the output mode, the ALSA
// configuration): a process that moves to another root (a test case with a
// root of its own) installs them again there. Callers in other threads wait
// until the install in hand is done.
class RootInstalls {
 public:
  template <class Install>
  void once_per_root(Install&& install) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string r = current_root();
    if (root_ == r) return;
    install();
    root_ = std::move(r);
  }

 private:
  static std::string current_root();
  std::mutex mutex_;
  std::optional<std::string> root_;
};

}  // namespace kvo::platform
