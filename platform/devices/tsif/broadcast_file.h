// A broadcast file as the TS-interface stand-in plays it, read in place.
//
// Opening scans the file once for the PCR of the first PID that carries one,
// which gives each packet's play-out time (microseconds from the first packet);
// only the PCR marks are kept. Packets are then read a chunk at a time into a
// buffer the caller provides, as the play reaches them, so the stand-in holds
// the chunk and never the whole file.
//
// The open descriptor keeps the file that was opened: a broadcast replaced
// (renamed over, as kvo-air does) while it plays goes on playing until the
// next open. One cut short in place loses the packets past its new end: they
// read as missing (nothing to deliver) until the next open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kvo::platform::devices {

// Whether the air folder is there. Its absence is said once, in one line
// naming the folder and the frequency asked for, until it comes back: the
// demodulator at a tune and the TS interface at its open share the line.
bool air_folder_present(int32_t frequency_khz);

// Says what keeps the tuned broadcast at `path` from playing (or what it plays
// without), in one line "[who] path: fault", once a tune: the demodulator
// says it at the tune, and the TS interface, which opens the same file (again
// at each start of its transfer), says nothing more for that tune.
void say_broadcast_fault(const char* who, const std::string& path, const std::string& fault);

class BroadcastFile {
 public:
  static constexpr size_t kPacket = 188;

  // `chunk`: where packets are read to; whole packets of it are used.
  explicit BroadcastFile(std::span<uint8_t> chunk);
  ~BroadcastFile();
  BroadcastFile(const BroadcastFile&) = delete;
  BroadcastFile& operator=(const BroadcastFile&) = delete;

  // Opens and scans a broadcast; false when it cannot be read or holds no
  // whole packet from its first sync byte on. `fault` (when given) says what
  // is wrong in a few words: why it cannot play, or, on success, what it
  // plays without (a last packet cut short); empty when nothing is.
  bool open(const std::string& path, std::string* fault = nullptr);

  // How far into a file its first packet is looked for: a sync byte that
  // starts a run of packets (a sync byte every 188 bytes).
  static constexpr size_t kSyncSearchBytes = 100 * kPacket;

  // Whether the file holds a whole packet from a sync byte in its first
  // bytes on (what open() looks at first, without the scan): a file that
  // would not play is not a broadcast on the air. `fault` as open() says it.
  static bool playable(const std::string& path, std::string* fault = nullptr);
  void close();

  size_t packets() const { return packets_; }
  // One round of the broadcast: the last packet's time plus one packet.
  int64_t duration_us() const { return duration_us_; }
  // Play-out time of packet `i`, never earlier than the packet before it.
  // Constant time when `i` is the packet asked last, the one after it or 0.
  int64_t at_us(size_t i);
  // The first packet played out at or after `us` (0 .. duration_us()); packets()
  // past the last.
  size_t index_at(int64_t us);
  // Packet `i`, or nullptr when the file no longer holds it.
  const uint8_t* packet(size_t i);

 private:
  int64_t raw_us(size_t i, size_t& mark) const;
  // Reads whole packets from packet `i` on into the chunk; the number read.
  size_t read_chunk(size_t i);

  std::span<uint8_t> chunk_;
  size_t chunk_packets_;
  int fd_ = -1;
  std::string path_;
  int64_t first_ = 0;  // offset of the first sync byte
  size_t packets_ = 0;
  size_t readable_ = 0;  // packets below this index may be read
  int64_t duration_us_ = 0;

  std::vector<std::pair<size_t, int64_t>> marks_;  // packet index, PCR (27 MHz)
  std::vector<double> mark_us_;                    // play-out time of each mark
  std::vector<double> rate_after_;                 // microseconds per packet from mark k to k + 1
  double rate_ = 100.0;                            // without marks: 0.1 ms a packet

  // The chunk in the buffer.
  size_t chunk_first_ = 0;
  size_t chunk_count_ = 0;

  // The last play-out time asked for.
  size_t at_index_ = 0;
  size_t at_mark_ = 0;
  int64_t at_value_ = 0;
  bool at_valid_ = false;
};

}  // namespace kvo::platform::devices
