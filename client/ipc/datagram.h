// Datagrams of the UI/service transport: the 32-byte little-endian header,
// cutting a message into fragments, and putting one together again.
//
// The receiver trusts nothing: a datagram that breaks a limit, or a fragment
// that does not continue the message in progress, is dropped with one log line
// (and the message with it), a new first fragment abandons the message in
// progress for the new one, and the rest of a message is awaited for a bounded
// time only. Datagrams from senders other than the expected one are dropped.
// A receiver's drops of every kind are counted, with one line a second at most.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/ipc/drop_log.h"

namespace kvo::ipc {

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kMaxFragment = 992;
inline constexpr size_t kMaxDatagram = kHeaderSize + kMaxFragment;  // 1024
inline constexpr uint32_t kMaxFragments = 64;
// How long the rest of a message is awaited after its first fragment, in all.
inline constexpr int kRestOfMessageMs = 1000;

inline constexpr int32_t kKindCommand = 0;
inline constexpr int32_t kKindCommandWithCallback = 1;
inline constexpr int32_t kKindReply = 2;
inline constexpr int32_t kKindNotification = 3;
// The route type every sender of this system uses, and its route code.
inline constexpr int32_t kRouteType = 6;
inline constexpr int32_t kRouteCode = 7;

struct Header {
  uint8_t id_flag = 0;
  uint32_t index = 0;  // from 1
  uint32_t count = 0;
  uint32_t route = 0;
  int32_t message_id = 0;
  uint32_t fragment_length = 0;
  uint32_t total_length = 0;
  int32_t kind = 0;
};

void encode_header(const Header& h, uint8_t* out);  // writes kHeaderSize bytes
Header decode_header(const uint8_t* in);            // reads kHeaderSize bytes

// Route code of a route type (2→1, 3→3, 4→4, 5→6, 6→7), or -1 for an unknown type.
int32_t route_code(int32_t route_type);

// Builds one datagram in `out` (kMaxDatagram bytes, zeroed first) and returns
// its length; 0 when the fragment is longer than 992 bytes ("ERROR!!!
// PACKET_DATA_MAX_SIZE " printed). An unknown route type prints "Opcode
// error!!!!!!!!!!!!" and leaves the route code 0.
size_t build_datagram(uint8_t* out, int32_t route_type, const void* fragment,
                      size_t fragment_length, int32_t message_id, uint32_t index, uint32_t count,
                      size_t total, int32_t kind);

// Number of fragments a message of `total` bytes travels in (at least 1).
uint32_t fragment_count(size_t total);

// Cuts a message into datagrams (build_datagram) and hands each to `send`
// (which returns 0 or an error). Result: 0, or the first send error.
using DatagramSink = std::function<int(std::span<const uint8_t>)>;
int send_fragments(int32_t route_type, const void* payload, size_t total, int32_t message_id,
                   int32_t kind, const DatagramSink& send);

// The sender both halves of the transport use.

// 127.0.0.1 at `port`.
sockaddr_in loopback_address(uint16_t port);

// Sends one datagram to `to` on `sock`: 0, or -1 with "sendto failed" printed.
int send_datagram(int sock, const sockaddr_in& to, std::span<const uint8_t> datagram);

// A message as its datagrams through `send`: -1 for a negative size or a
// missing payload; a failed send is returned after "<who> ERROR!!!!!!!!!!!!!"
// is printed.
int send_message(int32_t route_type, const void* payload, int32_t size, int32_t message_id,
                 int32_t kind, const char* who, const DatagramSink& send);

// One fragment of a message as one datagram through `send`: -1 for a negative
// or too long fragment.
int send_fragment(int32_t route_type, const void* fragment, int32_t fragment_length,
                  int32_t message_id, int32_t index, int32_t count, int32_t total, int32_t kind,
                  const DatagramSink& send);

// Puts one message together from its datagrams, in arrival order.
class Reassembler {
 public:
  enum class Step { kNeedMore, kComplete, kDropped };

  Reassembler() = default;
  ~Reassembler();
  Reassembler(const Reassembler&) = delete;
  Reassembler& operator=(const Reassembler&) = delete;

  // Takes one datagram (its received bytes). kDropped: the datagram broke a
  // limit or did not continue the message (a line was printed, the message in
  // progress is abandoned). A first fragment always starts a new message (one
  // in progress is abandoned with a line). `who` names the receiver in the lines.
  Step feed(std::span<const uint8_t> datagram, const char* who);
  bool in_progress() const { return buffer_ != nullptr && !complete_; }
  // Where the lines of dropped datagrams and abandoned messages go (kept to
  // one a second by the log); without one each is printed.
  void set_drop_log(DropLog* log) { drops_ = log; }
  // Abandons the message in progress.
  void reset();

  // After kComplete: the message. `take_payload` hands over the buffer
  // (KVO_malloc'd, at least 4 bytes and a whole number of 32-bit words, zero
  // past the total); the caller frees it with KVO_free.
  const Header& first_header() const { return first_; }
  size_t total() const { return received_; }
  uint8_t* take_payload();

 private:
  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void report_drop(const char* who, const char* why, const Header& h, size_t received);

  DropLog* drops_ = nullptr;
  Header first_{};
  uint8_t* buffer_ = nullptr;
  size_t received_ = 0;
  uint32_t next_index_ = 0;
  bool complete_ = false;
};

// One reassembled message from a socket.
struct Message {
  uint8_t* payload = nullptr;  // KVO_malloc'd; null when nothing arrived
  int32_t total = 0;
  int32_t message_id = 0;
  int32_t kind = 0;
  int32_t route = 0;
};

// Takes whole messages from one socket. Each sender (address and port) has its
// own message in progress, so two senders may interleave their fragments; a
// message whose rest does not come within kRestOfMessageMs of its first
// fragment is abandoned with a line.
class Receiver {
 public:
  using Clock = std::chrono::steady_clock;

  // `accepted_port`: the one port of 127.0.0.1 taken; 0 takes any port of
  // 127.0.0.1. Other senders' datagrams are dropped. Every drop (a stranger's
  // datagram, a malformed one, an abandoned message) goes to one DropLog: one
  // line a second at most, with the count. `who` stays valid (a literal).
  Receiver(const char* who, uint16_t accepted_port);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Waits up to `wait_ms` for datagrams on `sock` and returns at the first
  // whole message; with `wait_for_rest`, also waits for the rest of a message
  // in progress (up to its limit). `wait_ms` 0 takes only what is waiting
  // already. At most kMaxReadsPerCall datagrams are read in one call. Nothing
  // whole gives a null payload.
  Message receive(int sock, int wait_ms, bool wait_for_rest = true);
  // A message the receiver's owner drops after it came whole (the line,
  // printf format without the newline, goes to the same log).
  void drop(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Datagrams dropped as coming from another sender.
  uint64_t foreign_drops() const { return foreign_; }
  // Every drop logged (or counted) so far.
  uint64_t drops() const { return drops_.total(); }
  // Senders with a message in progress.
  size_t in_progress() const { return pending_.size(); }

  static constexpr int kMaxReadsPerCall = 1024;
  static constexpr size_t kMaxSenders = 8;

 private:
  struct Pending {
    uint32_t address = 0;
    uint16_t port = 0;
    Reassembler reassembler;
    Clock::time_point deadline{};
  };
  Pending& pending_for(const sockaddr_in& from);
  void expire(Clock::time_point now);
  bool accepted(const sockaddr_in& from);
  // Prints the held count when it is due and nothing waits on `sock`.
  void log_drops(int sock, Clock::time_point now);

  const char* who_;
  uint16_t accepted_port_;
  std::vector<std::unique_ptr<Pending>> pending_;
  DropLog drops_;
  uint64_t foreign_ = 0;
};

// Waits up to `first_wait_ms` for a datagram on `sock`, then for the rest of its
// message (at most kRestOfMessageMs in all). Datagrams from any address other
// than 127.0.0.1 are dropped. Nothing (or a dropped message) gives a null payload.
Message receive_message(int sock, int first_wait_ms, const char* who);

// A UDP socket; bound to 127.0.0.1:port when `bind_port` is not 0. -1 when no
// socket could be made ("sock failed " printed), -2 when the bind failed (the
// caller prints its own line).
int open_udp_socket(uint16_t bind_port);

// Waits up to `ms` for a datagram on `sock`: 1 when one waits, 0 after the
// wait, -1 on an error of the socket.
int wait_readable(int sock, int ms);

// A socket that only sends to 127.0.0.1:`port`: bound to 127.0.0.1 (a port of
// its own) and connected to the target, so it takes no datagram from anyone
// else. -1 when it could not be made ("sock failed " printed).
int open_send_socket(uint16_t port);

// For test tools standing in for one side: a socket bound to 127.0.0.1:port
// that other such tool sockets may share (SO_REUSEPORT); every datagram to the
// port goes to the earliest of them still open. A program that holds the port
// without sharing keeps it to itself. -2 when the bind failed.
int open_shared_udp_socket(uint16_t port);

}  // namespace kvo::ipc
