/*
 * Packs client tag, command and payload into checksummed byte frames, checks received frames and
 * turns them into readable text. The encoder and decoder share one checksum routine and the tag
 * table, so both ends agree on the layout. Decoding copies no payload: the result points into the
 * caller's bytes, which must outlive it. No state is kept between calls.
 */
#include "common/monitor_frame.h"

#include <algorithm>
#include <cstdio>

namespace kvo::monitor {

uint16_t tag_of(int client_index) {
  switch (client_index) {
    case 0: return kServiceTag;
    case 1: return kUiTag;
    default: return 0;
  }
}

int client_of(uint16_t tag) {
  if (tag == kServiceTag) return 0;
  if (tag == kUiTag) return 1;
  return -1;
}

const char* command_name(uint8_t command) {
  static const char* const names[] = {"start", "stop",      "register",       "command line",
                                      "pid",   "heartbeat", "register begin", "sleep"};
  // The order of the names must follow the command values, since the command is the index; the
  // bound keeps larger values out of the table.
  return command <= kMaxCommand ? names[command] : "unknown";
}

uint8_t checksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  // Only the low byte is kept: a sum of 0x19C becomes 0x9C.
  return static_cast<uint8_t>(sum & 0xFF);
}

size_t encode(uint16_t tag, uint8_t command, std::span<const uint8_t> payload, uint8_t* out) {
  // The cut keeps n within the single length byte and the frame within 4 + 255 + 1 = 260 bytes.
  const size_t n = std::min(payload.size(), kMaxPayload);
  out[0] = static_cast<uint8_t>(tag & 0xFF);
  out[1] = static_cast<uint8_t>(tag >> 8);
  out[2] = command;
  out[3] = static_cast<uint8_t>(n);
  std::copy_n(payload.begin(), n, out + kHeaderSize);
  // Covers the header and payload just written, so it has to come last.
  out[kHeaderSize + n] = checksum({out, kHeaderSize + n});
  return kHeaderSize + n + 1;
}

std::vector<uint8_t> encode(uint16_t tag, uint8_t command, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out(kMaxFrame);
  out.resize(encode(tag, command, payload, out.data()));
  return out;
}

const char* error_text(FrameError e) {
  switch (e) {
    case FrameError::kNone: return "ok";
    case FrameError::kTruncated: return "length beyond the bytes received";
    case FrameError::kTag: return "unknown client tag";
    case FrameError::kCommand: return "unknown command";
    case FrameError::kChecksum: return "checksum mismatch";
  }
  return "?";
}

Decoded decode(std::span<const uint8_t> bytes) {
  Decoded d;
  // Even an empty payload needs five bytes. With fewer, no field is read and tag and command stay
  // 0.
  if (bytes.size() < kHeaderSize + 1) {
    d.error = FrameError::kTruncated;
    d.size = bytes.size();
    return d;
  }
  d.tag = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  d.command = bytes[2];
  const size_t n = bytes[3];
  // Here tag and command are already filled in, but payload and both sums keep their defaults.
  if (bytes.size() < kHeaderSize + n + 1) {
    d.error = FrameError::kTruncated;
    d.size = bytes.size();
    return d;
  }
  // Bytes after the frame are ignored; size tells the caller where the next one would begin.
  d.size = kHeaderSize + n + 1;
  d.payload = bytes.subspan(kHeaderSize, n);
  d.sum = bytes[kHeaderSize + n];
  d.expected = checksum(bytes.first(kHeaderSize + n));
  // Only the first fault found is reported, in this order; payload and sums are set in each case.
  if (client_of(d.tag) < 0)
    d.error = FrameError::kTag;
  else if (d.command > kMaxCommand)
    d.error = FrameError::kCommand;
  else if (d.sum != d.expected)
    d.error = FrameError::kChecksum;
  return d;
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

std::string describe(const Decoded& f) {
  std::string s = "client " + std::to_string(client_of(f.tag)) + " " + command_name(f.command);
  // A process id of another length falls through to the hex dump. Bytes D2 04 00 00 read as 1234.
  if (f.command == kProcessId && f.payload.size() == 4) {
    uint32_t pid = f.payload[0] | f.payload[1] << 8 | f.payload[2] << 16 |
                   static_cast<uint32_t>(f.payload[3]) << 24;
    s += " " + std::to_string(pid);
  } else if (f.command == kCommandLine) {
    s += " \"";
    for (uint8_t c : f.payload) s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    s += "\"";
  } else if (!f.payload.empty()) {
    s += " " + hex(f.payload);
  }
  return s;
}

}  // namespace kvo::monitor
