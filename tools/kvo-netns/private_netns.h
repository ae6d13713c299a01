// Puts the calling process in network and IPC namespaces of its own (and, when
// not root, a user namespace that maps the caller to root inside), with the
// loopback interface up. Tests and runs that bind the transport's fixed ports
// and the shared-memory key use it, so several can run side by side.
//
// Call it before any thread starts. Returns "" on success, else what failed.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kvo::netns {

namespace detail {

inline bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace detail

inline std::string enter_private_namespaces() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  int flags = CLONE_NEWNET | CLONE_NEWIPC;
  if (uid != 0) flags |= CLONE_NEWUSER;
  if (unshare(flags) != 0)
    return std::string("unshare(network, IPC") + (uid != 0 ? ", user" : "") +
           ") failed: " + std::strerror(errno);
  if (uid != 0) {
    detail::write_proc("/proc/self/setgroups", "deny");
    if (!detail::write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !detail::write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return std::string("user namespace id maps refused: ") + std::strerror(errno);
  }
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::string("socket failed: ") + std::strerror(errno);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(s, SIOCGIFFLAGS, &req) != 0) {
    error = std::string("reading the loopback flags failed: ") + std::strerror(errno);
  } else {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(s, SIOCSIFFLAGS, &req) != 0)
      error = std::string("bringing the loopback up failed: ") + std::strerror(errno);
  }
  ::close(s);
  return error;
}

}  // namespace kvo::netns
