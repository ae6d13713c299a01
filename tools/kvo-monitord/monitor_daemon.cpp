/*
 * Listens on a Unix socket for frames from the monitored programs, logs them and reports clients
 * whose heartbeats stop. After a successful open(), run() alternates on one thread between serving
 * a waiting connection and checking heartbeats. serve() decodes what a connection sent and updates
 * the per-client state in clients_, which check_heartbeats() then reads; with a single thread,
 * that state needs no lock. Everything worth reporting goes through record().
 */
#include "tools/kvo-monitord/monitor_daemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "common/monitor_frame.h"
#include "platform/platform_root.h"

namespace kvo::monitord {
namespace {

constexpr const char* kSocketPath = "/tmp/kvo_monitoring";
constexpr const char* kActivePath = "/tmp/kvo_monitoring_active";
constexpr size_t kMaxConnectionBytes = 64 * 1024;  // a client sends one small frame
// Limits each wait for more data, not the whole connection.
constexpr int kReadTimeoutMs = 2000;
constexpr auto kSilentAfter = std::chrono::seconds(10);

}  // namespace

Daemon::~Daemon() { close(); }

// The active file is written last, so by the time it holds this process's id the socket is already
// listening. If bind or a later step fails, listener_ stays set and the destructor's close() does
// the cleaning up.
bool Daemon::open() {
  std::string socket_path = platform::path(kSocketPath);
  platform::make_parent_dirs(socket_path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Using >= keeps room for the terminating zero, which the copy below includes.
  if (socket_path.size() >= sizeof addr.sun_path) {
    record("cannot listen: socket path too long: " + socket_path);
    return false;
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ::unlink(socket_path.c_str());  // a stale socket of an earlier run
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0) {
    record(std::string("cannot listen on ") + kSocketPath + ": " + std::strerror(errno));
    return false;
  }
  FILE* active = std::fopen(platform::path(kActivePath).c_str(), "w");
  if (!active) {
    record(std::string("cannot create ") + kActivePath + ": " + std::strerror(errno));
    return false;
  }
  std::fprintf(active, "%d\n", static_cast<int>(::getpid()));
  std::fclose(active);
  record(std::string("listening on ") + kSocketPath);
  return true;
}

void Daemon::close() {
  // A negative listener_ means nothing is open, so a second call, such as the destructor's after
  // an explicit close(), does nothing.
  if (listener_ < 0) return;
  ::close(listener_);
  listener_ = -1;
  ::unlink(platform::path(kActivePath).c_str());
  ::unlink(platform::path(kSocketPath).c_str());
  record("stopped");
}

void Daemon::record(const std::string& line) {
  std::printf("kvo-monitord> %s\n", line.c_str());
  // Flushed line by line so that a reader of a pipe or of the log file sees each event at once.
  std::fflush(stdout);
  if (log_) {
    std::fprintf(log_, "%s\n", line.c_str());
    std::fflush(log_);
  }
}

void Daemon::run(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd p{listener_, POLLIN, 0};
    // The 200 ms limit bounds how long an idle loop takes to notice the stop flag or a silent
    // client. A timeout (0) or an interrupting signal (-1) skips the accept.
    int rc = ::poll(&p, 1, 200);
    if (rc > 0) {
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        serve(connection);
        ::close(connection);
      }
    }
    check_heartbeats();
  }
}

void Daemon::serve(int connection) {
  // A client writes its frame and closes: read to the end (bounded in size and time).
  std::vector<uint8_t> bytes;
  uint8_t buf[1024];
  // The size is tested before each read, so the total can pass the limit by up to 1023 bytes. A
  // timeout, an error or the end of the stream ends the reading, and what has arrived is still
  // decoded.
  while (bytes.size() < kMaxConnectionBytes) {
    pollfd p{connection, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) break;
    ssize_t n = ::read(connection, buf, sizeof buf);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  std::span<const uint8_t> rest(bytes);
  // One connection may carry several frames. Bad ones are logged and stepped over too, so the loop
  // relies on decode() giving a size that is above zero and within rest.
  while (!rest.empty()) {
    monitor::Decoded f = monitor::decode(rest);
    std::span<const uint8_t> frame = rest.first(f.size);
    if (f.error == monitor::FrameError::kNone) {
      record("frame " + monitor::hex(frame) + " | " + monitor::describe(f));
      // The first valid frame of a client creates its entry.
      ClientState& c = clients_[monitor::client_of(f.tag)];
      switch (f.command) {
        case monitor::kStart:
          c.monitoring = true;
          // Starting counts as a sign of life, so the silence limit runs from here and not from an
          // older heartbeat.
          c.last_heartbeat = std::chrono::steady_clock::now();
          break;
        case monitor::kStop: c.monitoring = false; break;
        case monitor::kHeartbeat:
          c.last_heartbeat = std::chrono::steady_clock::now();
          c.reported_silent = false;
          break;
        case monitor::kProcessId:
          // The id is sent low byte first: 0x39 0x05 0x00 0x00 gives 0x0539, or 1337. The top byte
          // is widened to unsigned before its shift so that it cannot run into the sign bit of an
          // int.
          if (f.payload.size() == 4)
            c.pid = static_cast<long>(f.payload[0] | f.payload[1] << 8 | f.payload[2] << 16 |
                                      static_cast<uint32_t>(f.payload[3]) << 24);
          break;
        default: break;
      }
    } else {
      std::string why = monitor::error_text(f.error);
      if (f.error == monitor::FrameError::kChecksum) {
        char b[48];
        std::snprintf(b, sizeof b, " (0x%02X, expected 0x%02X)", f.sum, f.expected);
        why += b;
      }
      record("bad frame (" + why + ") " + monitor::hex(frame));
    }
    rest = rest.subspan(f.size);
  }
}

void Daemon::check_heartbeats() {
  auto now = std::chrono::steady_clock::now();
  for (auto& [index, c] : clients_) {
    // Reports each silence once: reported_silent holds back repeats until a heartbeat clears it.
    // Clients that have stopped monitoring are passed over, and the steady clock keeps changes of
    // the system time from counting as silence.
    if (c.monitoring && !c.reported_silent && now - c.last_heartbeat > kSilentAfter) {
      record("client " + std::to_string(index) + " (pid " + std::to_string(c.pid) +
             ") sends no heartbeats");
      c.reported_silent = true;
    }
  }
}

}  // namespace kvo::monitord
