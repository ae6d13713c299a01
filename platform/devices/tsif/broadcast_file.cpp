// A broadcast file read in place (see broadcast_file.h).
#include "platform/devices/tsif/broadcast_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "common/kvo_ts_packet.h"
#include "platform/air/air.h"

namespace kvo::platform::devices {
namespace {

// 27 MHz PCR of a packet, or -1 when it carries none.
int64_t packet_pcr(const uint8_t* p) {
  // The header check comes first, so a packet that cannot be parsed counts as one without a PCR.
  kvo::ts::PacketHeader h;
  if (!kvo::ts::read_header({p, kvo::ts::kPacketSize}, h) || !h.has_pcr) return -1;
  return h.pcr;
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
size_t read_at(int fd, uint8_t* out, size_t size, int64_t offset) {
  // A read may return less than asked for, so the loop goes on until the buffer is full. End of
  // file and a read error both end it, and callers see either one only as a short count.
  size_t got = 0;
  while (got < size) {
    const ssize_t n =
        ::pread(fd, out + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Whether the packets from `at` on start with sync bytes, as far as the
// file's first bytes (in `head`) reach, up to five packets.
bool starts_packets(std::span<const uint8_t> head, size_t at) {
  // A short file is judged by the packets it has: with a single packet, one sync byte is enough.
  // An offset past the head gives false.
  int seen = 0;
  for (size_t k = at; k < head.size() && seen < 5; k += kvo::ts::kPacketSize, ++seen)
    if (head[k] != 0x47) return false;
  return seen > 0;
}

// Offset of the first sync byte within the first bytes that starts a run of
// packets (a stray 0x47 in other data does not); -1 when there is none.
int64_t first_packet(std::span<const uint8_t> head) {
  for (size_t k = 0; k < std::min(head.size(), BroadcastFile::kSyncSearchBytes); ++k)
    if (head[k] == 0x47 && starts_packets(head, k)) return static_cast<int64_t>(k);
  return -1;
}

// How many of a file's first bytes open() and playable() look at.
size_t head_bytes(int64_t file_size) {
  // The last offset searched can still be checked against five sync bytes, as the fifth lies 4 *
  // 188 = 752 bytes further on.
  return std::min<size_t>(static_cast<size_t>(file_size),
                          BroadcastFile::kSyncSearchBytes + 4 * kvo::ts::kPacketSize + 1);
}

}  // namespace

bool air_folder_present(int32_t frequency_khz) {
  // Set while the missing folder has been reported. It is cleared when the folder is found, so a
  // later disappearance is reported again; the exchange lets only one of several threads print.
  static std::atomic<bool> said{false};
  const std::string folder = kvo::platform::air::dir();
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    said = false;
    return true;
  }
  if (!said.exchange(true))
    std::fprintf(stderr, "[TSIF-SIM] %s: missing: no air folder, so no broadcast for %d kHz\n",
                 folder.c_str(), static_cast<int>(frequency_khz));
  return false;
}

void say_broadcast_fault(const char* who, const std::string& path, const std::string& fault) {
  static std::mutex mutex;
  static uint64_t said_generation = ~uint64_t{0};
  static std::string said_path;
  const uint64_t generation = kvo::platform::air::tune_generation();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The fault text is not compared: a second, different fault of the same path within one tune
    // generation is not printed.
    if (generation == said_generation && path == said_path) return;
    said_generation = generation;
    said_path = path;
  }
  std::fprintf(stderr, "[%s] %s: %s\n", who, path.c_str(), fault.c_str());
}

// Makes the checks open() makes on a file's start, but with its own descriptor and buffer, so a
// file being played is not disturbed. The PCR scan is left out, so true says only that at least
// one whole packet was found.
bool BroadcastFile::playable(const std::string& path, std::string* fault) {
  auto failed = [&](std::string why) {
    if (fault) *fault = std::move(why);
    return false;
  };
  if (fault) fault->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return failed(error == ENOENT ? "missing: no broadcast file for the tuned frequency"
                                  : std::string("cannot be opened: ") + std::strerror(error));
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Anything but a regular file gets an empty buffer, so nothing is read from it before it is
  // refused.
  std::vector<uint8_t> head(regular ? head_bytes(st.st_size) : 0);
  const size_t got = read_at(fd, head.data(), head.size(), 0);
  ::close(fd);
  if (!regular) return failed("not a regular file");
  if (st.st_size == 0) return failed("short read: the file is empty");
  char text[112];
  if (got < head.size()) {
    std::snprintf(text, sizeof text, "short read: %zu of its first %zu bytes", got, head.size());
    return failed(text);
  }
  const int64_t first = first_packet(head);
  if (first < 0) {
    std::snprintf(text, sizeof text, "no sync byte in the first %zu bytes",
                  std::min(got, kSyncSearchBytes));
    return failed(text);
  }
  if (st.st_size - first < static_cast<int64_t>(kPacket)) {
    std::snprintf(text, sizeof text,
                  "short read: %lld bytes from the first sync byte on, less than one packet",
                  static_cast<long long>(st.st_size - first));
    return failed(text);
  }
  return true;
}

// The buffer belongs to the caller and must outlive this object. Only whole packets of it are
// used: 1000 bytes hold 5 packets, and with less than one packet open() refuses.
BroadcastFile::BroadcastFile(std::span<uint8_t> chunk)
    : chunk_(chunk), chunk_packets_(chunk.size() / kPacket) {}

BroadcastFile::~BroadcastFile() { close(); }

// Returns every field to its unopened value, so it may be called repeatedly. The rate of 100
// microseconds per packet is what a file without a usable PCR step plays at.
void BroadcastFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  first_ = 0;
  packets_ = readable_ = 0;
  duration_us_ = 0;
  marks_.clear();
  mark_us_.clear();
  rate_after_.clear();
  rate_ = 100.0;
  chunk_first_ = chunk_count_ = 0;
  at_valid_ = false;
}

// Finds the first packet, then reads the whole file once to build the timing tables. The return
// value decides success: true can come with a fault text, when the file ends in a partial packet
// or was cut short during the scan.
bool BroadcastFile::open(const std::string& path, std::string* fault) {
  auto failed = [&](std::string why) {
    if (fault) *fault = std::move(why);
    close();
    return false;
  };
  close();
  if (fault) fault->clear();
  if (chunk_packets_ == 0) return failed("no read buffer");
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    return failed(error == ENOENT ? "missing: no broadcast file for the tuned frequency"
                                  : std::string("cannot be opened: ") + std::strerror(error));
  }
  path_ = path;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return failed("not a regular file");
  if (st.st_size == 0) return failed("short read: the file is empty");
  // The first packet: a sync byte within the first bytes that starts a run
  // of them every 188 bytes (a stray 0x47 in other data does not).
  const size_t head_size = std::min(chunk_packets_ * kPacket, head_bytes(st.st_size));
  // The play-out buffer is borrowed for the head; the scan below overwrites it, so the head is
  // used only before that. A small buffer also shortens the stretch searched for a sync byte.
  const size_t got = read_at(fd_, chunk_.data(), head_size, 0);
  if (got < head_size) {
    char text[96];
    std::snprintf(text, sizeof text, "short read: %zu of its first %zu bytes", got, head_size);
    return failed(text);
  }
  const std::span<const uint8_t> head(chunk_.data(), got);
  const int64_t first = first_packet(head);
  if (first < 0) {
    char text[96];
    std::snprintf(text, sizeof text, "no sync byte in the first %zu bytes",
                  std::min(got, kSyncSearchBytes));
    return failed(text);
  }
  if (st.st_size - first < static_cast<int64_t>(kPacket)) {
    char text[112];
    std::snprintf(text, sizeof text,
                  "short read: %lld bytes from the first sync byte on, less than one packet",
                  static_cast<long long>(st.st_size - first));
    return failed(text);
  }
  // With 1000 bytes from the first packet on, 5 packets are kept and the text reports the other 60
  // bytes.
  if (const int64_t rest = (st.st_size - first) % static_cast<int64_t>(kPacket);
      rest != 0 && fault) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "short read: the last packet has %lld of its %zu bytes; the whole packets play",
                  static_cast<long long>(rest), kPacket);
    *fault = text;
  }
  first_ = first;
  packets_ = static_cast<size_t>(st.st_size - first) / kPacket;

  // The PCR marks, a chunk at a time. A file cut short meanwhile keeps the
  // packets read.
  int pcr_pid = -1;
  for (size_t i = 0; i < packets_;) {
    const size_t count = read_chunk(i);
    if (count == 0) {
      if (fault) {
        char text[96];
        std::snprintf(text, sizeof text, "short read at packet %zu of %zu", i, packets_);
        *fault = text;
      }
      packets_ = i;
      break;
    }
    for (size_t k = 0; k < count; ++k) {
      const uint8_t* p = &chunk_[k * kPacket];
      const int64_t pcr = packet_pcr(p);
      if (pcr < 0) continue;
      const uint16_t pid = kvo::ts::packet_pid(p);
      // The first PID seen with a PCR becomes the clock for the whole file. Other PIDs may carry
      // unrelated clocks, and mixing them would look like jumps.
      if (pcr_pid < 0) pcr_pid = pid;
      if (pid != pcr_pid) continue;
      marks_.emplace_back(i + k, pcr);
    }
    i += count;
  }
  // packet() lowers only this limit when the file shrinks during play; packets_ and the times
  // worked out below stay as they are.
  readable_ = packets_;
  if (packets_ == 0)
    return failed(fault && !fault->empty() ? *fault : "short read: no whole packet");

  // Play-out time of each mark. A PCR step over 100 ms or backwards starts a
  // new time base: the packets up to it keep the previous rate, so a jump
  // neither stalls nor rushes the play-out.
  constexpr int64_t kMaxStep = 100 * 27000;  // 100 ms in 27 MHz
  // The first usable step sets the rate for the packets before it, including those before the
  // first mark. A step of 1,080,000 ticks (40 ms) over 200 packets gives 40,000 / 200 = 200
  // microseconds per packet.
  for (size_t k = 1; k < marks_.size(); ++k) {
    const int64_t d = marks_[k].second - marks_[k - 1].second;
    if (d > 0 && d <= kMaxStep) {
      rate_ = static_cast<double>(d) / 27.0 /
              static_cast<double>(marks_[k].first - marks_[k - 1].first);
      break;
    }
  }
  double rate = rate_;
  mark_us_.assign(marks_.size(), 0.0);
  rate_after_.assign(marks_.size(), rate);
  // Time zero is packet 0, not the first mark. At 200 microseconds per packet, marks at packets 10
  // and 210 get 2,000 and 42,000; if the PCR then jumps back at packet 310, the old rate gives
  // 62,000.
  if (!marks_.empty()) mark_us_[0] = static_cast<double>(marks_[0].first) * rate;
  for (size_t k = 1; k < marks_.size(); ++k) {
    const int64_t d = marks_[k].second - marks_[k - 1].second;
    const double packets = static_cast<double>(marks_[k].first - marks_[k - 1].first);
    if (d > 0 && d <= kMaxStep) rate = static_cast<double>(d) / 27.0 / packets;
    // Entry k - 1 holds the rate between marks k - 1 and k, so it is written only once the step to
    // mark k is known.
    rate_after_[k - 1] = rate;
    mark_us_[k] = mark_us_[k - 1] + packets * rate;
  }
  if (!marks_.empty()) rate_after_.back() = rate;
  const double default_us = marks_.empty() ? rate_ : rate_after_.back();
  // The last packet's start plus its own play-out time, with 1 added because fractions are cut
  // off. 1000 packets without marks give 99,900 + 100 + 1 = 100,001.
  duration_us_ = at_us(packets_ - 1) + static_cast<int64_t>(default_us) + 1;
  return true;
}

// Computes a packet's time from the mark at or before it. The caller keeps the mark as a cursor
// that only moves forward, so it must go back to 0 before a smaller index is asked for.
int64_t BroadcastFile::raw_us(size_t i, size_t& mark) const {
  double t;
  if (marks_.empty()) {
    t = static_cast<double>(i) * rate_;
  } else {
    while (mark + 1 < marks_.size() && marks_[mark + 1].first <= i) ++mark;
    if (i < marks_[0].first)
      t = static_cast<double>(i) * rate_after_[0];
    else
      t = mark_us_[mark] +
          (static_cast<double>(i) - static_cast<double>(marks_[mark].first)) * rate_after_[mark];
  }
  return static_cast<int64_t>(t);
}

// Remembers the last packet asked for and walks on from there, which makes play in order cheap. A
// smaller index starts the walk again at packet 0. The caller passes an index below packets_.
int64_t BroadcastFile::at_us(size_t i) {
  if (at_valid_ && i == at_index_) return at_value_;
  if (!at_valid_ || i < at_index_) {
    at_index_ = 0;
    at_mark_ = 0;
    at_value_ = raw_us(0, at_mark_);
    at_valid_ = true;
  }
  while (at_index_ < i) {
    ++at_index_;
    // The maximum keeps the times from ever falling, which the search in index_at() relies on.
    at_value_ = std::max(at_value_, raw_us(at_index_, at_mark_));
  }
  return at_value_;
}

// Estimates the packet from the rates, then corrects the estimate with at_us(), so both agree on
// rounding. At 100 microseconds per packet, 250 gives the estimate 2, whose time 200 is too early,
// so the result is 3. A time past the last packet's start gives packets_, which is no valid packet
// index.
size_t BroadcastFile::index_at(int64_t us) {
  if (packets_ == 0 || us <= 0) return 0;
  const double t = static_cast<double>(us);
  double guess;
  if (marks_.empty()) {
    guess = t / rate_;
  } else {
    // This finds the first mark later than the time; the mark before it is the one whose rate
    // applies.
    auto after = std::upper_bound(mark_us_.begin(), mark_us_.end(), t);
    if (after == mark_us_.begin()) {
      guess = t / rate_after_[0];
    } else {
      const size_t k = static_cast<size_t>(after - mark_us_.begin()) - 1;
      guess = static_cast<double>(marks_[k].first) + (t - mark_us_[k]) / rate_after_[k];
    }
  }
  size_t i = static_cast<size_t>(std::max(0.0, guess));
  if (i >= packets_) return packets_;
  // The times are never earlier than the packet before: settle on the first
  // packet at or after the time.
  while (i > 0 && at_us(i - 1) >= us) --i;
  while (i < packets_ && at_us(i) < us) ++i;
  return i;
}

// Replaces the buffer's contents, so pointers from packet() into it no longer hold their packet.
// The index must not exceed packets_, or the subtraction would wrap around.
size_t BroadcastFile::read_chunk(size_t i) {
  const size_t want = std::min(chunk_packets_, packets_ - i);
  const size_t got =
      read_at(fd_, chunk_.data(), want * kPacket, first_ + static_cast<int64_t>(i * kPacket));
  chunk_first_ = i;
  // A packet read only in part is not counted.
  chunk_count_ = got / kPacket;
  return chunk_count_;
}

// Gives a pointer into the shared buffer, good only until another chunk is loaded. A packet
// outside the loaded chunk starts a new one at its own index, so reading in order costs one file
// read per chunk.
const uint8_t* BroadcastFile::packet(size_t i) {
  if (i >= readable_) return nullptr;
  if (i < chunk_first_ || i >= chunk_first_ + chunk_count_) {
    const size_t want = std::min(chunk_packets_, packets_ - i);
    if (read_chunk(i) < want) {
      // Cut short in place: what lies past the new end is gone for this play.
      readable_ = i + chunk_count_;
      std::fprintf(stderr,
                   "[TSIF-SIM] %s: cut short while playing; plays on to packet %zu of %zu\n",
                   path_.c_str(), readable_, packets_);
      // The cut may lie before the requested packet itself, in which case the chunk is empty.
      if (i >= readable_) return nullptr;
    }
  }
  // With a chunk that starts at packet 200, packet 230 lies at byte 30 * 188 = 5640.
  return &chunk_[(i - chunk_first_) * kPacket];
}

}  // namespace kvo::platform::devices
