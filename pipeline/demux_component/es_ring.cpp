/*
 * Turns unit positions in elementary-stream rings into an 11-byte header and back, so that ES data
 * passes between threads by offset rather than by copy. A ring has to be published before offsets
 * can be resolved against it. One mutex guards the table of rings, not the bytes in them, whose
 * memory stays the publisher's.
 */
#include "pipeline/demux_component/es_ring.h"

#include <cstring>
#include <mutex>

namespace {

// A null base marks a place with no ring published.
struct Ring {
  const uint8_t* base = nullptr;
  uint32_t size = 0;
};

std::mutex g_mutex;
Ring g_rings[2][2];  // [kind][decoder index]

// Kind and index subscript g_rings directly, so this check comes before each access.
bool valid(int32_t kind, uint32_t index) {
  return (kind == KVO_ES_KIND_VIDEO || kind == KVO_ES_KIND_AUDIO) && index < 2;
}

}  // namespace

void qmrl_write_header(uint8_t* out, uint32_t offset, uint32_t decoder_index) {
  out[0] = 'Q';
  out[1] = 'M';
  out[2] = 'R';
  out[3] = 'L';
  out[4] = static_cast<uint8_t>(offset);
  out[5] = static_cast<uint8_t>(offset >> 8);
  out[6] = static_cast<uint8_t>(offset >> 16);
  out[7] = static_cast<uint8_t>(offset >> 24);
  out[8] = kQmrlMarker;
  out[9] = 0;
  out[10] = static_cast<uint8_t>(decoder_index);
}

bool qmrl_read_header(const uint8_t* data, size_t size, qmrl_es_header* header) {
  if (data == nullptr || size < kQmrlHeaderSize || std::memcmp(data, "QMRL", 4) != 0) return false;
  if (header != nullptr) {
    // Widening before the shifts keeps a top byte of 0x80 or more from overflowing a signed int.
    header->offset = static_cast<uint32_t>(data[4]) | static_cast<uint32_t>(data[5]) << 8 |
                     static_cast<uint32_t>(data[6]) << 16 | static_cast<uint32_t>(data[7]) << 24;
    header->decoder_index = data[8] == kQmrlMarker ? data[10] : 0;
  }
  return true;
}

int kvo_es_ring_publish(int32_t kind, uint32_t decoder_index, const uint8_t* ring, uint32_t size) {
  if (!valid(kind, decoder_index) || ring == nullptr || size == 0) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rings[kind][decoder_index] = Ring{ring, size};
  return 0;
}

int kvo_es_ring_withdraw(int32_t kind, uint32_t decoder_index) {
  if (!valid(kind, decoder_index)) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rings[kind][decoder_index] = Ring{};
  return 0;
}

const uint8_t* kvo_es_ring_resolve(int32_t kind, uint32_t decoder_index, uint32_t offset,
                                   uint32_t length) {
  if (!valid(kind, decoder_index)) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  const Ring& r = g_rings[kind][decoder_index];
  if (r.base == nullptr) return nullptr;
  // Subtracting instead of adding offset and length avoids 32-bit wrap-around. With size 0x12000
  // and offset 0x11F00, 0x100 bytes remain, so length 0x200 gives null.
  if (offset > r.size || length > r.size - offset) return nullptr;
  return r.base + offset;
}

int64_t kvo_es_ring_offset_of(int32_t kind, uint32_t decoder_index, const uint8_t* p) {
  if (!valid(kind, decoder_index) || p == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  const Ring& r = g_rings[kind][decoder_index];
  // The end address itself is accepted and gives an offset equal to the size.
  if (r.base == nullptr || p < r.base || p > r.base + r.size) return -1;
  return p - r.base;
}
