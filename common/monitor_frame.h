// Frames between the programs and the process-monitor daemon, one codec for
// the client, the daemon stand-in and the tests.
//
// Frame: client tag (2 bytes, little-endian), command (0..7), payload length n
// (1 byte), n payload bytes, checksum (the sum of all bytes before it, modulo
// 256). A payload longer than a frame can carry (255 bytes) is cut to 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvo::monitor {

inline constexpr uint16_t kServiceTag = 0x12AB;  // client index 0, the service
inline constexpr uint16_t kUiTag = 0x12AC;       // client index 1, the user interface
inline constexpr uint8_t kMaxCommand = 7;
inline constexpr size_t kMaxPayload = 255;
inline constexpr size_t kHeaderSize = 4;
inline constexpr size_t kMaxFrame = kHeaderSize + kMaxPayload + 1;

enum Command : uint8_t {
  kStart = 0,
  kStop = 1,
  kRegisterMagic = 2,  // one byte, 5
  kCommandLine = 3,    // the command-line text
  kProcessId = 4,      // 32-bit, little-endian
  kHeartbeat = 5,
  kRegisterBegin = 6,  // one byte, 0
  kSleep = 7,
};

// The tag of a client index (0 service, 1 user interface); 0 for any other.
uint16_t tag_of(int client_index);
// The client index of a tag; -1 for an unknown tag.
int client_of(uint16_t tag);
const char* command_name(uint8_t command);

uint8_t checksum(std::span<const uint8_t> bytes);

// Builds a frame into out (at least kMaxFrame bytes); returns its size. A
// longer payload is cut to kMaxPayload bytes.
size_t encode(uint16_t tag, uint8_t command, std::span<const uint8_t> payload, uint8_t* out);
std::vector<uint8_t> encode(uint16_t tag, uint8_t command, std::span<const uint8_t> payload = {});

enum class FrameError { kNone, kTruncated, kTag, kCommand, kChecksum };
const char* error_text(FrameError e);

struct Decoded {
  FrameError error = FrameError::kNone;
  size_t size = 0;  // bytes the frame takes (all of the input when truncated)
  uint16_t tag = 0;
  uint8_t command = 0;
  std::span<const uint8_t> payload;
  uint8_t sum = 0;       // as received
  uint8_t expected = 0;  // as computed
};

// Checks the frame at the front of the bytes: tag, command, length against the
// bytes there are, and checksum.
Decoded decode(std::span<const uint8_t> bytes);

// "AB 12 05 00 C2"
std::string hex(std::span<const uint8_t> bytes);
// What a good frame says, e.g. "client 0 heartbeat" or "client 1 pid 1234".
std::string describe(const Decoded& frame);

}  // namespace kvo::monitor
