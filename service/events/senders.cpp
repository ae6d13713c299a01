// The senders: one payload per notification, little-endian words, sent to
// port 130 as kind 3.
#include "service/events/senders.h"

#include <cstring>

#include "common/kvo_memory.h"
#include "service/ipc/kvo_ipc_player.h"

namespace kvo::events {

// Passes a temporary heap copy to the transport on slot 0's socket and frees it afterwards; a
// failed allocation returns -1. send_words packs its words, then goes through send_bytes.
int send_bytes(int32_t code, const void* bytes, size_t size) {
  void* payload = KVO_calloc(1, size ? size : 1);
  if (!payload) return -1;
  if (size) std::memcpy(payload, bytes, size);
  const int rc = IPC_Send_Message(6, payload, static_cast<int32_t>(size), code,
                                  kvo_ipc_pvl_vidirizoz_player_get_socket(0), 0, 3);
  KVO_free(payload);
  return rc;
}

// Sixteen words fill the 64-byte buffer exactly, so callers must not pass more. {1, 300} sends 8
// bytes.
int send_words(int32_t code, std::initializer_list<int32_t> words) {
  uint8_t bytes[64] = {};
  size_t n = 0;
  for (int32_t w : words) {
    const auto u = static_cast<uint32_t>(w);
    bytes[n++] = static_cast<uint8_t>(u);
    bytes[n++] = static_cast<uint8_t>(u >> 8);
    bytes[n++] = static_cast<uint8_t>(u >> 16);
    bytes[n++] = static_cast<uint8_t>(u >> 24);
  }
  return send_bytes(code, bytes, n);
}

}  // namespace kvo::events
