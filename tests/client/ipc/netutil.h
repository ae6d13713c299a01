// Small socket helpers for the transport tests (inside a private namespace).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kvo::test {

// A UDP socket bound to addr:port (port 0: any).
inline int udp_socket(uint16_t port, const char* addr = "127.0.0.1") {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  // A port already in use fails here and gives -1; otherwise the caller owns the descriptor and
  // closes it.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline bool send_to(int s, uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An error (-1) compares unequal to the size too, so it also gives false.
  return sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(bytes.size());
}

// One datagram within `ms`, or nothing.
inline std::optional<std::vector<uint8_t>> recv_datagram(int s, int ms) {
  pollfd p{s, POLLIN, 0};
  // A time-out (0) and an error (-1) both come back as nothing; an `ms` of 0 looks without
  // waiting.
  if (poll(&p, 1, ms) != 1) return std::nullopt;
  // Larger than any UDP payload over IPv4, so nothing is cut off. An empty datagram returns an
  // empty vector, not nothing.
  std::vector<uint8_t> buf(65536);
  const ssize_t n = recv(s, buf.data(), buf.size(), 0);
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

inline uint32_t word_at(const std::vector<uint8_t>& d, size_t offset) {
  // Little-endian: E0 03 00 00 gives 992. The caller keeps `offset` + 3 inside `d`.
  return static_cast<uint32_t>(d[offset]) | static_cast<uint32_t>(d[offset + 1]) << 8 |
         static_cast<uint32_t>(d[offset + 2]) << 16 | static_cast<uint32_t>(d[offset + 3]) << 24;
}

}  // namespace kvo::test
