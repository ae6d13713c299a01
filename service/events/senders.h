// The notification senders shared by the forwarders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kvo::events {

// Sends `size` bytes as notification `code`; the transport's result.
int send_bytes(int32_t code, const void* bytes, size_t size);
// Sends the words (at most 16) as little-endian 32-bit values.
int send_words(int32_t code, std::initializer_list<int32_t> words);

}  // namespace kvo::events
