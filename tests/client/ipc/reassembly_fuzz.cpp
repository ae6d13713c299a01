// Fuzz harness: sequences of datagrams through the reassembler. The input is a
// list of datagrams, each preceded by a 2-byte length.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "client/ipc/datagram.h"
#include "common/kvo_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  kvo::ipc::Reassembler r;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
    at += 2;
    if (n > size - at) n = size - at;
    if (n > kvo::ipc::kMaxDatagram) n = kvo::ipc::kMaxDatagram;
    if (r.feed(std::span<const uint8_t>(data + at, n), "fuzz") ==
        kvo::ipc::Reassembler::Step::kComplete) {
      const size_t total = r.total();
      uint8_t* p = r.take_payload();
      volatile uint8_t sum = 0;
      for (size_t i = 0; i < total; ++i) sum = static_cast<uint8_t>(sum + p[i]);
      KVO_free(p);
    }
    at += n;
  }
  return 0;
}
