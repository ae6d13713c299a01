// Builds raw datagrams of the transport, well formed or not, for the tests of
// the framing and of the service's receive step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/ipc/datagram.h"

namespace kvo::test {

// A 32-byte header (route 7) then `body` bytes of filler (by default the
// fragment length the header claims).
inline std::vector<uint8_t> datagram(uint32_t index, uint32_t count, uint32_t frag, uint32_t total,
                                     int32_t id = 3, size_t body = SIZE_MAX) {
  kvo::ipc::Header h;
  h.index = index;
  h.count = count;
  h.route = 7;
  h.message_id = id;
  h.fragment_length = frag;
  h.total_length = total;
  std::vector<uint8_t> d(32 + (body == SIZE_MAX ? frag : body), 0xAB);
  kvo::ipc::encode_header(h, d.data());
  return d;
}

}  // namespace kvo::test
