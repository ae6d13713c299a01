// Character tables of the broadcast text converter (generated data).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvo::captions {

// 2-byte codes 0x2121-0x7426, index (row - 0x21) * 94 + (cell - 0x21).
inline constexpr std::size_t kJisTableSize = 7808;
// 2-byte codes 0x7521-0x7E7E, index (row - 0x75) * 94 + (cell - 0x21).
inline constexpr std::size_t kAdditionalSymbolTableSize = 940;

extern const std::uint16_t kJisTable[kJisTableSize];
extern const std::uint16_t kAdditionalSymbolTable[kAdditionalSymbolTableSize];

}  // namespace kvo::captions
