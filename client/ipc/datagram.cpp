/*
 * Carries messages over loopback UDP as numbered fragments behind a fixed header, and puts them
 * together again on arrival. Going out, send_message checks the payload, send_fragments cuts it,
 * build_datagram lays out each piece and a sink supplied by the caller sends it. Coming in, a
 * Receiver filters by sender, keeps one Reassembler per sender and returns the first message that
 * completes, whose buffer then belongs to the caller. Fragments must arrive in order: a gap drops
 * the message, and nothing is requested again. The socket helpers set up the loopback endpoints
 * for both directions.
 */
#include "client/ipc/datagram.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kvo_memory.h"

namespace kvo::ipc {

namespace {

// Writes byte by byte, so the wire order does not depend on the host and `p` needs no alignment:
// 992 (0x3E0) becomes E0 03 00 00.
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The checks of a single datagram; null when it keeps the limits.
const char* datagram_fault(const Header& h, size_t received) {
  if (h.count == 0 || h.count > kMaxFragments) return "fragment count out of range";
  if (h.fragment_length > kMaxFragment) return "fragment longer than 992 bytes";
  // `received` must be at least kHeaderSize, or this unsigned subtraction wraps; feed() checks
  // that first.
  if (h.fragment_length > received - kHeaderSize) return "fragment longer than the datagram";
  // Bounds what feed() allocates: 3 fragments allow at most 2976 bytes, the full 64 allow 63488.
  if (h.total_length > static_cast<uint64_t>(h.count) * kMaxFragment)
    return "total beyond the fragment count";
  return nullptr;
}

}  // namespace

void encode_header(const Header& h, uint8_t* out) {
  // Bytes 1 to 3 carry no field, and clearing first sends them as zero.
  std::memset(out, 0, kHeaderSize);
  out[0] = h.id_flag;
  put32(out + 4, h.index);
  put32(out + 8, h.count);
  put32(out + 12, h.route);
  put32(out + 16, static_cast<uint32_t>(h.message_id));
  put32(out + 20, h.fragment_length);
  put32(out + 24, h.total_length);
  put32(out + 28, static_cast<uint32_t>(h.kind));
}

Header decode_header(const uint8_t* in) {
  Header h;
  h.id_flag = in[0];
  h.index = get32(in + 4);
  h.count = get32(in + 8);
  h.route = get32(in + 12);
  h.message_id = static_cast<int32_t>(get32(in + 16));
  h.fragment_length = get32(in + 20);
  h.total_length = get32(in + 24);
  h.kind = static_cast<int32_t>(get32(in + 28));
  return h;
}

int32_t route_code(int32_t route_type) {
  switch (route_type) {
    case 2: return 1;
    case 3: return 3;
    case 4: return 4;
    case 5: return 6;
    case 6: return 7;
    default: return -1;
  }
}

uint32_t fragment_count(size_t total) {
  // An empty message still needs one datagram to carry its id and kind. Other sizes round up: 992
  // bytes take 1 fragment, 993 take 2.
  if (total == 0) return 1;
  return static_cast<uint32_t>((total + kMaxFragment - 1) / kMaxFragment);
}

size_t build_datagram(uint8_t* out, int32_t route_type, const void* fragment,
                      size_t fragment_length, int32_t message_id, uint32_t index, uint32_t count,
                      size_t total, int32_t kind) {
  std::memset(out, 0, kMaxDatagram);
  if (fragment_length > kMaxFragment) {
    std::printf("ERROR!!! PACKET_DATA_MAX_SIZE \n");
    std::fflush(stdout);
    return 0;
  }
  int32_t route = route_code(route_type);
  if (route < 0) {
    std::printf("Opcode error!!!!!!!!!!!!\n");
    std::fflush(stdout);
    route = 0;
  }
  Header h;
  h.id_flag = (message_id == 24 || message_id == 35) ? 1 : 0;
  h.index = index;
  h.count = count;
  h.route = static_cast<uint32_t>(route);
  h.message_id = message_id;
  h.fragment_length = static_cast<uint32_t>(fragment_length);
  h.total_length = static_cast<uint32_t>(total);
  h.kind = kind;
  encode_header(h, out);
  // A null fragment with a length goes out as that many zero bytes.
  if (fragment_length > 0 && fragment) std::memcpy(out + kHeaderSize, fragment, fragment_length);
  return kHeaderSize + fragment_length;
}

// A message of 2000 bytes goes out as fragments of 992, 992 and 16 bytes with indexes 1 to 3, each
// header repeating count 3 and total 2000.
int send_fragments(int32_t route_type, const void* payload, size_t total, int32_t message_id,
                   int32_t kind, const DatagramSink& send) {
  const auto* bytes = static_cast<const uint8_t*>(payload);
  const uint32_t count = fragment_count(total);
  uint8_t datagram[kMaxDatagram];
  for (uint32_t i = 0; i < count; ++i) {
    const size_t offset = static_cast<size_t>(i) * kMaxFragment;
    const size_t length = std::min(kMaxFragment, total - offset);
    const size_t n = build_datagram(datagram, route_type, bytes ? bytes + offset : nullptr, length,
                                    message_id, i + 1, count, total, kind);
    // Fragments already sent stay with the receiver, which abandons them when their time runs out
    // or a new message starts.
    const int rc = send(std::span<const uint8_t>(datagram, n));
    if (rc != 0) return rc;
  }
  return 0;
}

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int send_datagram(int sock, const sockaddr_in& to, std::span<const uint8_t> datagram) {
  if (sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to) < 0) {
    std::printf("sendto failed\n");
    std::fflush(stdout);
    return -1;
  }
  return 0;
}

int send_message(int32_t route_type, const void* payload, int32_t size, int32_t message_id,
                 int32_t kind, const char* who, const DatagramSink& send) {
  // Checked before the cast to size_t, which would turn a negative size into a huge one.
  if (size < 0 || (size > 0 && !payload)) return -1;
  const int rc =
      send_fragments(route_type, payload, static_cast<size_t>(size), message_id, kind, send);
  if (rc != 0) {
    std::printf("%s ERROR!!!!!!!!!!!!!\n", who);
    std::fflush(stdout);
  }
  return rc;
}

// The caller must keep id, count and total the same over all fragments of a message and number
// them from 1; feed() drops a message whose fragments disagree.
int send_fragment(int32_t route_type, const void* fragment, int32_t fragment_length,
                  int32_t message_id, int32_t index, int32_t count, int32_t total, int32_t kind,
                  const DatagramSink& send) {
  if (fragment_length < 0) return -1;
  uint8_t datagram[kMaxDatagram];
  const size_t n = build_datagram(
      datagram, route_type, fragment, static_cast<size_t>(fragment_length), message_id,
      static_cast<uint32_t>(index), static_cast<uint32_t>(count), static_cast<size_t>(total), kind);
  // A datagram that was built has at least the 32 header bytes, so 0 can mean just a fragment that
  // is too long.
  if (n == 0) return -1;
  return send(std::span<const uint8_t>(datagram, n));
}

Reassembler::~Reassembler() { reset(); }

// Leaves first_ as it was; its values count only while a message is held, and feed() overwrites
// them when the next one starts.
void Reassembler::reset() {
  if (buffer_) KVO_free(buffer_);
  buffer_ = nullptr;
  received_ = 0;
  next_index_ = 0;
  complete_ = false;
}

// Clears the byte count along with the buffer, so total() has to be read before this call.
uint8_t* Reassembler::take_payload() {
  if (!complete_) return nullptr;
  uint8_t* p = buffer_;
  buffer_ = nullptr;
  complete_ = false;
  received_ = 0;
  return p;
}

void Reassembler::report(const char* format, ...) {
  char line[320];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (drops_) {
    // The finished line goes in as an argument, so a percent sign in it is not read as a format.
    drops_->drop(std::chrono::steady_clock::now(), "%s", line);
    return;
  }
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void Reassembler::report_drop(const char* who, const char* why, const Header& h, size_t received) {
  report("[%s] datagram dropped: %s (index %u count %u id %d fragment %u total %u, %zu bytes)", who,
         why, h.index, h.count, h.message_id, h.fragment_length, h.total_length, received);
}

// A null buffer_ means that no message is held. Fragment 1 allocates the buffer, each later one
// must carry exactly the next index, and any mismatch frees what was gathered.
Reassembler::Step Reassembler::feed(std::span<const uint8_t> datagram, const char* who) {
  if (complete_) reset();  // a finished message nobody took
  if (datagram.size() < kHeaderSize) {
    report("[%s] datagram dropped: %zu bytes, shorter than its header", who, datagram.size());
    reset();
    return Step::kDropped;
  }
  const Header h = decode_header(datagram.data());
  if (const char* fault = datagram_fault(h, datagram.size())) {
    report_drop(who, fault, h, datagram.size());
    reset();
    return Step::kDropped;
  }
  // Must come before the null test below: reset() clears buffer_, and that lets this same datagram
  // start the new message. next_index_ is the one awaited, so 3 means that 2 fragments arrived.
  if (buffer_ && h.index == 1) {
    // The sender gave up on the message in progress (a fragment of it was
    // lost): the new one is not lost with it.
    report("[%s] message %d abandoned after %u of %u fragments: a new message started", who,
           first_.message_id, next_index_ - 1, first_.count);
    reset();
  }
  if (!buffer_) {
    // Nothing is held here, so there is nothing to reset. The remaining fragments of a dropped
    // message end up here too.
    if (h.index != 1) {
      report_drop(who, "does not start a message", h, datagram.size());
      return Step::kDropped;
    }
    // Whole 32-bit words, at least one, zero past the total: handlers read words.
    const size_t size = std::max<size_t>(4, (h.total_length + 3) & ~size_t{3});
    // A total of 5 allocates 8 bytes and a total of 0 allocates 4.
    buffer_ = static_cast<uint8_t*>(KVO_calloc(1, size));
    if (!buffer_) return Step::kDropped;
    first_ = h;
    received_ = 0;
    // Starting at 1 lets the first fragment share the copy and completion steps below with the
    // later ones.
    next_index_ = 1;
  } else if (h.index != next_index_ || h.message_id != first_.message_id ||
             h.count != first_.count || h.total_length != first_.total_length) {
    report_drop(who, "does not continue the message", h, datagram.size());
    reset();
    return Step::kDropped;
  }
  // Keeps the copy inside the buffer, which was sized from the first header: with a total of 1000
  // and 992 bytes held, at most 8 more fit.
  if (received_ + h.fragment_length > first_.total_length) {
    report_drop(who, "fragments exceed the total", h, datagram.size());
    reset();
    return Step::kDropped;
  }
  if (h.fragment_length > 0)
    std::memcpy(buffer_ + received_, datagram.data() + kHeaderSize, h.fragment_length);
  received_ += h.fragment_length;
  first_.route = h.route;  // the header read last
  first_.kind = h.kind;
  // Indexes have to follow one another, so reaching the count means that every fragment came. The
  // bytes may still fall short: 992 and 5 do not make a total of 1000.
  if (h.index == first_.count) {
    if (received_ != first_.total_length) {
      report_drop(who, "message shorter than its total", h, datagram.size());
      reset();
      return Step::kDropped;
    }
    complete_ = true;
    return Step::kComplete;
  }
  ++next_index_;
  return Step::kNeedMore;
}

// An event without POLLIN, such as a socket error, gives -1, as does a poll interrupted by a
// signal.
int wait_readable(int sock, int ms) {
  pollfd p{sock, POLLIN, 0};
  const int rc = poll(&p, 1, ms);
  if (rc <= 0) return rc;
  return (p.revents & POLLIN) ? 1 : -1;
}

namespace {

std::string sender_text(const sockaddr_in& from) {
  char text[INET_ADDRSTRLEN] = "?";
  if (from.sin_family != AF_INET) return text;
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
}

}  // namespace

Receiver::Receiver(const char* who, uint16_t accepted_port)
    : who_(who), accepted_port_(accepted_port), drops_(who) {}

Receiver::~Receiver() = default;

// Runs before a sender's entry is looked up, so a datagram from elsewhere cannot disturb a message
// in progress. Addresses are compared in network byte order.
bool Receiver::accepted(const sockaddr_in& from) {
  const bool local = from.sin_family == AF_INET && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  if (local && (accepted_port_ == 0 || ntohs(from.sin_port) == accepted_port_)) return true;
  ++foreign_;
  if (!local)
    drops_.drop(Clock::now(), "[%s] datagram from %s dropped: not the loopback address", who_,
                sender_text(from).c_str());
  else
    drops_.drop(Clock::now(), "[%s] datagram from %s dropped: not from port %u", who_,
                sender_text(from).c_str(), accepted_port_);
  return false;
}

// Deadlines are set a fixed time after the first fragment, so the earliest one marks the oldest
// message. Entries are held by pointer, which keeps the returned reference valid when the vector
// grows, until that entry is erased.
Receiver::Pending& Receiver::pending_for(const sockaddr_in& from) {
  for (auto& p : pending_)
    if (p->address == from.sin_addr.s_addr && p->port == from.sin_port) return *p;
  if (pending_.size() >= kMaxSenders) {
    // The oldest message in progress makes room.
    auto oldest =
        std::min_element(pending_.begin(), pending_.end(),
                         [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
    drops_.drop(Clock::now(), "[%s] message %d abandoned: more than %zu senders at once", who_,
                (*oldest)->reassembler.first_header().message_id, kMaxSenders);
    pending_.erase(oldest);
  }
  auto p = std::make_unique<Pending>();
  p->address = from.sin_addr.s_addr;
  p->port = from.sin_port;
  p->reassembler.set_drop_log(&drops_);
  pending_.push_back(std::move(p));
  return *pending_.back();
}

// A message whose deadline equals `now` counts as expired.
void Receiver::expire(Clock::time_point now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if ((*it)->deadline > now) {
      ++it;
      continue;
    }
    drops_.drop(now, "[%s] message %d abandoned: the rest did not come within %d ms", who_,
                (*it)->reassembler.first_header().message_id, kRestOfMessageMs);
    it = pending_.erase(it);
  }
}

void Receiver::log_drops(int sock, Clock::time_point now) {
  // A burst already waiting is read first, so that it is counted in one line.
  if (drops_.count_due(now) && !drops_.count_overdue(now) && wait_readable(sock, 0) == 1) return;
  drops_.tick(now);
}

void Receiver::drop(const char* format, ...) {
  char line[320];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  drops_.drop(Clock::now(), "%s", line);
}

// Each round expires old messages, waits a short slice and reads at most one datagram. Unfinished
// messages stay in pending_ for the next call.
Message Receiver::receive(int sock, int wait_ms, bool wait_for_rest) {
  Message out;
  if (sock < 0) return out;
  uint8_t buf[kMaxDatagram];
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, wait_ms));
  for (int reads = 0; reads < kMaxReadsPerCall;) {
    const auto now = Clock::now();
    // Done before reading, so a fragment that comes too late finds its message gone.
    expire(now);
    log_drops(sock, now);
    auto until = deadline;
    // Worked out anew each round, since the last read may have started a message: with a wait of
    // 100 ms and a first fragment at 90 ms, waiting can go on to about 1090 ms.
    if (wait_for_rest)
      for (const auto& p : pending_) until = std::max(until, p->deadline);
    // Rounds up, because a remainder of 0.4 ms cut to 0 would make the loop spin without waiting.
    const auto left =
        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    // A held count is looked at four times a second.
    const long long slice = drops_.held() > 0 ? 250 : 1000;
    const int ready = wait_readable(sock, static_cast<int>(std::min(left, slice)));
    if (ready < 0) return out;
    if (ready == 0) {
      // Just the slice may have ended, not the whole wait.
      if (Clock::now() < until) continue;
      expire(Clock::now());
      log_drops(sock, Clock::now());
      return out;
    }
    ++reads;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC returns the real length even when the buffer is shorter, which exposes oversized
    // datagrams. MSG_DONTWAIT avoids blocking if the datagram poll announced is gone.
    const ssize_t n = recvfrom(sock, buf, kMaxDatagram, MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return out;
    }
    if (!accepted(from)) continue;
    if (static_cast<size_t>(n) > kMaxDatagram) {
      drops_.drop(Clock::now(), "[%s] datagram of %zd bytes dropped: longer than %zu", who_, n,
                  kMaxDatagram);
      continue;
    }
    const std::span<const uint8_t> datagram(buf, static_cast<size_t>(n));
    Pending& p = pending_for(from);
    const Reassembler::Step step = p.reassembler.feed(datagram, who_);
    // Set at the first fragment and not extended by later ones, so a slow sender cannot stretch
    // the limit.
    if (step == Reassembler::Step::kNeedMore && decode_header(buf).index == 1)
      p.deadline = Clock::now() + std::chrono::milliseconds(kRestOfMessageMs);
    if (step == Reassembler::Step::kComplete) {
      // Read before take_payload(), which sets the total back to 0.
      out.total = static_cast<int32_t>(p.reassembler.total());
      out.message_id = p.reassembler.first_header().message_id;
      out.kind = p.reassembler.first_header().kind;
      out.route = static_cast<int32_t>(p.reassembler.first_header().route);
      out.payload = p.reassembler.take_payload();
    }
    // The entry goes once its message is taken or dropped. `p` refers to freed memory after the
    // erase and must not be used below.
    if (!p.reassembler.in_progress())
      pending_.erase(std::find_if(pending_.begin(), pending_.end(),
                                  [&](const auto& q) { return q.get() == &p; }));
    if (out.payload) return out;
  }
  return out;
}

// The Receiver lasts for this one call, so fragments of other unfinished messages read along the
// way are lost with it.
Message receive_message(int sock, int first_wait_ms, const char* who) {
  Receiver r(who, 0);
  return r.receive(sock, first_wait_ms);
}

int open_udp_socket(uint16_t bind_port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::printf("sock failed \n");
    std::fflush(stdout);
    return -1;
  }
  if (bind_port != 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(bind_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(s);
      return -2;
    }
  }
  return s;
}

// Binding to port 0 lets the system choose a free port. connect() then fixes the target and makes
// the kernel refuse datagrams from other addresses.
int open_send_socket(uint16_t port) {
  const int s = open_udp_socket(0);
  if (s < 0) return -1;
  const sockaddr_in self = loopback_address(0);
  const sockaddr_in target = loopback_address(port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    std::printf("sock failed \n");
    std::fflush(stdout);
    close(s);
    return -1;
  }
  return s;
}

// Opens the socket unbound, because SO_REUSEPORT must be set before bind() to take effect.
int open_shared_udp_socket(uint16_t port) {
  const int s = open_udp_socket(0);
  if (s < 0) return -1;
  const int on = 1;
  const sockaddr_in self = loopback_address(port);
  if (setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
      bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    close(s);
    return -2;
  }
  // The group hands every datagram to its first member (not spread over
  // them by the sender's address), so a listener keeps seeing everything
  // while another tool shares the port to send from it.
  sock_filter first[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  // The single instruction returns the constant 0, which the kernel takes as the index of the
  // receiving socket in the group.
  sock_fprog program{1, first};
  if (setsockopt(s, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0) {
    close(s);
    return -2;
  }
  return s;
}

}  // namespace kvo::ipc
