// Small helpers shared by the driver's modules.
#pragma once

#include <cstdint>

#include "tuner/orv700/orv700_os.h"

namespace kvo::orv700 {

// Holds a driver semaphore for a scope.
class SemGuard {
 public:
  explicit SemGuard(Orv700OsSem* sem) : sem_(sem) { Orv700OsSemWait(sem_); }
  ~SemGuard() { Orv700OsSemPost(sem_); }
  SemGuard(const SemGuard&) = delete;
  SemGuard& operator=(const SemGuard&) = delete;

 private:
  Orv700OsSem* sem_;
};

inline void put_be32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

inline uint32_t get_be32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | in[3];
}

}  // namespace kvo::orv700
