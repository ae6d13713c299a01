// Bit reader used by every AAC parser: most significant bit first; reading past
// the end delivers zero bits and drives remaining() negative, which every
// caller checks.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/kvo_crc.h"

namespace kvo::aac {

class BitReader {
public:
    BitReader() = default;
    BitReader(const uint8_t* data, int32_t bytes, int bit_offset = 0)
        : data_(data),
          size_bits_(static_cast<int64_t>(bytes > 0 ? bytes : 0) * 8),
          pos_(bit_offset) {}

    // Next 32 bits left-aligned, zero-padded past the end.
    uint32_t peek32() const {
        int64_t byte = pos_ >> 3;
        int sh = static_cast<int>(pos_ & 7);
        int64_t size_bytes = size_bits_ >> 3;
        uint64_t v = 0;
        if (byte >= 0 && byte + 8 <= size_bytes) {
            // One big-endian load of the eight bytes from the current one.
            uint64_t w;
            std::memcpy(&w, data_ + byte, sizeof w);
            return static_cast<uint32_t>((__builtin_bswap64(w) << sh) >> 32);
        }
        if (byte >= 0 && byte + 5 <= size_bytes) {
            const uint8_t* p = data_ + byte;
            v = (uint64_t{p[0]} << 32) | (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) |
                (uint64_t{p[3]} << 8) | uint64_t{p[4]};
        } else {
            for (int i = 0; i < 5; ++i) {
                int64_t b = byte + i;
                v = (v << 8) | ((b >= 0 && b < size_bytes) ? data_[b] : 0u);
            }
        }
        return static_cast<uint32_t>(v >> (8 - sh));
    }

    // n = 0..31
    uint32_t read(int n) {
        if (n <= 0) return 0;
        uint32_t v = peek32() >> (32 - n);
        pos_ += n;
        return v;
    }
    uint32_t show(int n) const { return n <= 0 ? 0 : peek32() >> (32 - n); }
    void skip(int64_t n) { pos_ += n; }
    bool bit() { return read(1) != 0; }
    void byte_align() { pos_ = (pos_ + 7) & ~int64_t{7}; }

    int64_t position() const { return pos_; }
    void set_position(int64_t p) { pos_ = p; }
    int64_t remaining() const { return size_bits_ - pos_; }
    bool overrun() const { return pos_ > size_bits_; }
    const uint8_t* data() const { return data_; }
    int64_t size_bits() const { return size_bits_; }

private:
    const uint8_t* data_ = nullptr;
    int64_t size_bits_ = 0;
    int64_t pos_ = 0;
};

// CRC-16, polynomial 0x8005, most significant bit first.
inline uint16_t crc16_update(uint16_t crc, uint32_t value, int bits) {
    return kvo::crc::crc16_bits(crc, value, bits);
}

// Runs the CRC over n bits of r from bit position start (zero bits past its end).
inline uint16_t crc16_bits(const BitReader& r, int64_t start, int64_t n, uint16_t crc) {
    BitReader c = r;
    c.set_position(start);
    while (n > 0) {
        int k = n > 24 ? 24 : static_cast<int>(n);
        crc = crc16_update(crc, c.read(k), k);
        n -= k;
    }
    return crc;
}

inline uint16_t crc16_zeros(int64_t n, uint16_t crc) {
    while (n > 0) {
        int k = n > 24 ? 24 : static_cast<int>(n);
        crc = crc16_update(crc, 0, k);
        n -= k;
    }
    return crc;
}

}  // namespace kvo::aac
