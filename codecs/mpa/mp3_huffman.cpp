// Flat lookup tables of the Layer III big-values Huffman codes, built once
// from the code trees.
#include "codecs/mpa/mp3_huffman.h"

#include "codecs/mpa/mpa_tables.h"

namespace kvo::mpa {
namespace {

constexpr int kFlatSize = 1 << kMp3HuffFlatBits;

// The decoded pair for the kMp3HuffFlatBits-bit prefix p, walking the tree
// from its root as the decoder does (tree leaves: bit 31, the length within
// the last level in bits 16-23, the values), with the sign bits that follow;
// 0 when the code and its signs are longer.
uint32_t flat_entry(int table_select, uint32_t p) {
    constexpr int k = kMp3HuffFlatBits;
    int bits = kL3HuffRootBits[table_select];
    uint32_t e = kL3HuffTree[kL3HuffStart[table_select] + (p >> (k - bits))];
    int used = 0;
    constexpr uint32_t kLeaf = 0x80000000u;
    while (!(e & kLeaf)) {
        used += bits;
        bits = int((e >> 24) & 0x7F);
        if (used + bits > k) return 0;
        e = kL3HuffTree[(e & 0xFFFFFF) + ((p >> (k - used - bits)) & ((1u << bits) - 1))];
    }
    const uint32_t length = uint32_t(used) + ((e >> 16) & 0xFF);
    const uint32_t v0 = (e >> 8) & 0xFF, v1 = e & 0xFF;
    const uint32_t all = length + (v0 != 0) + (v1 != 0);
    if (all > uint32_t(k)) return 0;
    // A non-zero value's sign is the next bit (set: negative).
    auto bit = [&](uint32_t at) { return (p >> (k - 1 - at)) & 1; };
    const uint32_t s0 = v0 ? bit(length) : 0;
    const uint32_t s1 = v1 ? bit(length + (v0 != 0)) : 0;
    const uint32_t fifteen = (v0 == 15 || v1 == 15) ? kMp3HuffFifteen : 0;
    return kMp3HuffFound | fifteen | all << 16 | (v0 | s0 << 4) << 8 | (v1 | s1 << 4);
}

struct FlatTables {
    // One table per code tree: the tables that differ only in their escape
    // bits share one.
    uint32_t entries[32][kFlatSize];  // the 15 trees in the first rows
    int8_t slot[32];

    FlatTables() {
        int used = 0;
        for (int ts = 0; ts < 32; ++ts) {
            slot[ts] = -1;
            if (kL3HuffRootBits[ts] == 0) continue;
            for (int prev = 0; prev < ts; ++prev) {
                if (slot[prev] >= 0 && kL3HuffStart[prev] == kL3HuffStart[ts])
                    slot[ts] = slot[prev];
            }
            if (slot[ts] >= 0) continue;
            slot[ts] = int8_t(used);
            for (uint32_t p = 0; p < kFlatSize; ++p) entries[used][p] = flat_entry(ts, p);
            ++used;
        }
    }
};

}  // namespace

const uint32_t* mp3_huff_flat(int table_select) {
    static const FlatTables tables;
    const int s = tables.slot[table_select & 31];
    return s < 0 ? nullptr : tables.entries[s];
}

}  // namespace kvo::mpa
