// The in-band elementary-stream header and the registry of ES rings.
//
// The demux never copies ES data into the buffers it sends to a decoder: each
// buffer starts with an 11-byte header whose bytes 4 to 7 hold the unit's
// offset in its stream's ES ring (little-endian). The demux publishes each
// ring here under (kind, decoder index); a decoder turns the header back into
// a pointer with kvo_es_ring_resolve, which answers null when the unit does not
// lie inside that ring. The buffer's nFilledLen is the unit's length.
//
//   offset  size  value
//   0       4     "QMRL"
//   4       4     offset of the unit in its ES ring, little-endian
//   8       1     0xAA
//   9       1     0
//   10      1     decoder index: 0 main, 1 sub
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kQmrlHeaderSize = 11;
constexpr uint8_t kQmrlMarker = 0xAA;

// Stream kinds of the registry (the demux's numbering).
enum : int32_t { KVO_ES_KIND_VIDEO = 0, KVO_ES_KIND_AUDIO = 1 };

struct qmrl_es_header {
  uint32_t offset;         // of the unit in its ring
  uint32_t decoder_index;  // 0 main, 1 sub
};

// Writes the 11 header bytes at out (which holds at least kQmrlHeaderSize).
void qmrl_write_header(uint8_t* out, uint32_t offset, uint32_t decoder_index);
// Reads a header: false when fewer than 11 bytes or the tag is missing. The
// decoder index is byte 10 when byte 8 is 0xAA, else 0.
bool qmrl_read_header(const uint8_t* data, size_t size, qmrl_es_header* header);

// Registry. publish and withdraw return 0, or -1 for a kind or index out of
// range (or a null ring / size 0 to publish).
int kvo_es_ring_publish(int32_t kind, uint32_t decoder_index, const uint8_t* ring, uint32_t size);
int kvo_es_ring_withdraw(int32_t kind, uint32_t decoder_index);
// The unit's bytes, or null when no ring is published there or
// [offset, offset + length) is not inside it.
const uint8_t* kvo_es_ring_resolve(int32_t kind, uint32_t decoder_index, uint32_t offset,
                                   uint32_t length);
// The offset of a pointer inside the published ring, or -1.
int64_t kvo_es_ring_offset_of(int32_t kind, uint32_t decoder_index, const uint8_t* p);
