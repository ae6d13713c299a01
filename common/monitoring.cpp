/*
 * Reports this process to a monitoring daemon over a Unix socket, opening a new connection for
 * each frame. Registration looks for the daemon's marker file, stores the client index and sends
 * the identifying frames; starting then sends a start frame and launches a thread that sends
 * heartbeats until a stop or a reset. All state sits in one Client behind one mutex. That mutex
 * must be free whenever a frame is sent, because sending locks it to read the index.
 */
#include "common/kvo_monitoring.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/kvo_thread.h"
#include "common/monitor_frame.h"
#include "platform/platform_root.h"

namespace {

constexpr const char* kSocketPath = "/tmp/kvo_monitoring";
constexpr const char* kActivePath = "/tmp/kvo_monitoring_active";
constexpr int kConnectAttempts = 5;
// Serves both as the wait between connection attempts and as the pause after a sent frame.
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr auto kHeartbeatEvery = std::chrono::seconds(4);

// started says that a start went through, heartbeat_running that there is a thread to join. They
// differ when the thread could not be created.
struct Client {
  std::mutex mutex;  // guards everything below
  bool server_present = false;
  bool started = false;
  int index = 0;
  bool heartbeat_running = false;
  pthread_t heartbeat{};
  bool stop_heartbeat = false;
  std::condition_variable wake;  // ends the heartbeat thread's pause early
};

Client& client() {
  static Client c;
  return c;
}

int client_index() {
  std::lock_guard<std::mutex> lock(client().mutex);
  return client().index;
}

// The format must hold exactly one %d, which takes the index.
void say(const char* format, int index) {
  std::printf(format, index);
  std::fflush(stdout);
}

// Only whether the marker file can be opened counts; its content is not read.
bool daemon_active() {
  FILE* f = std::fopen(kvo::platform::path(kActivePath).c_str(), "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// One connection to the daemon, or -1.
int connect_once(int index) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    say("monitoring client %d> monitoring client socket create fail..\n", index);
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = kvo::platform::path(kSocketPath);
  // Strictly less, to leave room for the terminating null. A path that does not fit is handled
  // like a failed connect.
  bool fits = p.size() < sizeof addr.sun_path;
  if (fits) std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  if (!fits || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    say("monitoring client %d> monitoring client connect fail..\n", index);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends with the mutex released and holds it for the rest of the loop, so the stop flag is never
// read unguarded.
void* heartbeat_thread(void*) {
  Client& c = client();
  // The first heartbeat goes out at once; then one every 4 seconds, checked
  // each second on the monotonic clock.
  auto last = std::chrono::steady_clock::now() - kHeartbeatEvery - std::chrono::seconds(1);
  std::unique_lock<std::mutex> lock(c.mutex);
  while (!c.stop_heartbeat) {
    auto now = std::chrono::steady_clock::now();
    if (now - last > kHeartbeatEvery) {
      // Sending locks the same mutex, so keeping it here would deadlock. The continue then tests
      // the stop flag again, as a wake-up sent during the send would have found nobody waiting.
      lock.unlock();
      kvo_monitoring_send(kvo::monitor::kHeartbeat, nullptr, 0);
      last = now;
      lock.lock();
      continue;
    }
    c.wake.wait_for(lock, std::chrono::seconds(1), [&] { return c.stop_heartbeat; });
  }
  return nullptr;
}

// Ends the heartbeat thread and waits for it; does nothing when none runs. The handle is copied
// under the lock but joined without it, because the thread needs the mutex to see the flag and
// leave. The flags are cleared only after the join, so the thread cannot miss the request.
void end_heartbeat() {
  Client& c = client();
  pthread_t thread;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.heartbeat_running) return;
    c.stop_heartbeat = true;
    thread = c.heartbeat;
  }
  c.wake.notify_all();
  pthread_join(thread, nullptr);
  std::lock_guard<std::mutex> lock(c.mutex);
  c.heartbeat_running = false;
  c.stop_heartbeat = false;
}

}  // namespace

// Returns the number of bytes sent, 5 for a heartbeat, or -1 for a bad command, no connection or a
// failed send. A null payload or a length of 0 or less gives an empty payload.
extern "C" int kvo_monitoring_send(int command, const void* payload, int length) {
  if (command < 0 || command > kvo::monitor::kMaxCommand) return -1;
  int index = client_index();
  // Each sender builds its frame in its own buffer, so a heartbeat and a stop
  // that fall together never share one.
  uint8_t frame[kvo::monitor::kMaxFrame];
  size_t n = length > 0 && payload ? static_cast<size_t>(length) : 0;
  size_t size = kvo::monitor::encode(kvo::monitor::tag_of(index), static_cast<uint8_t>(command),
                                     {static_cast<const uint8_t*>(payload), n}, frame);
  int fd = -1;
  // Sleeps after each failed attempt, the last included, so an absent daemon costs the caller at
  // least 500 ms.
  for (int attempt = 0; attempt < kConnectAttempts && fd < 0; ++attempt) {
    fd = connect_once(index);
    if (fd < 0) std::this_thread::sleep_for(kPause);
  }
  if (fd < 0) return -1;
  // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which by default ends
  // the process.
  ssize_t sent = ::send(fd, frame, size, MSG_NOSIGNAL);
  ::close(fd);
  std::this_thread::sleep_for(kPause);
  return static_cast<int>(sent);
}

// Returns 1 once all four frames have been tried, whatever became of them, and 0 when it gave up
// before the first. With the pause after each frame it blocks for at least 400 ms.
extern "C" int kvo_monitoring_register(const char* command_line, int client_index, int pid) {
  kvo_monitoring_reset();
  Client& c = client();
  if (!daemon_active()) {
    say("monitoring client %d> server check fail!!\n", client_index);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // Set before the command line is checked, so after a call with a null text a start still
    // works, as client 0.
    c.server_present = true;
  }
  if (!command_line) return 0;
  if (kvo::monitor::tag_of(client_index) == 0) {
    say("monitoring client %d> unknown client index\n", client_index);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // Must be stored before the first frame, since sending derives the tag from it.
    c.index = client_index;
  }
  const uint8_t zero = 0, magic = 5;
  kvo_monitoring_send(kvo::monitor::kRegisterBegin, &zero, 1);
  kvo_monitoring_send(kvo::monitor::kRegisterMagic, &magic, 1);
  // A text longer than a frame carries is cut to the first 255 bytes.
  size_t text = std::strlen(command_line);
  kvo_monitoring_send(
      kvo::monitor::kCommandLine, command_line,
      static_cast<int>(text < kvo::monitor::kMaxPayload ? text : kvo::monitor::kMaxPayload));
  // Going through an unsigned type gives plain byte shifts: 1234 is 0x04D2 and goes out as D2 04
  // 00 00.
  const auto id = static_cast<uint32_t>(pid);
  const uint8_t pid_bytes[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                                static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
  kvo_monitoring_send(kvo::monitor::kProcessId, pid_bytes, 4);
  std::printf("monitoring client %d> pid %d start success!!\n", client_index, pid);
  std::fflush(stdout);
  return 1;
}

extern "C" int kvo_monitoring_start(void) {
  Client& c = client();
  int index;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    index = c.index;
    if (!c.server_present) {
      say("monitoring client %d> server check fail!!\n", index);
      return 0;
    }
    if (c.started) return 1;
  }
  // Sent before the thread exists, so that the start frame comes ahead of the first heartbeat.
  kvo_monitoring_send(kvo::monitor::kStart, nullptr, 0);
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.stop_heartbeat = false;
    // Created under the lock: the new thread blocks on the mutex until its handle and the running
    // flag are stored.
    int rc = kvo_pvl_thread_create_sched(&c.heartbeat, heartbeat_thread, nullptr, SCHED_RR, 5);
    if (rc != 0) {
      std::printf("monitoring client %d> SendThread pthread_create failed!!\n", index);
      std::fflush(stdout);
    } else {
      c.heartbeat_running = true;
    }
    c.started = true;
  }
  say("monitoring client %d> monitoring start success!!\n", index);
  return 1;
}

extern "C" void kvo_monitoring_stop(void) {
  {
    std::lock_guard<std::mutex> lock(client().mutex);
    // Testing and clearing the flag under one lock lets just one of two simultaneous stops go on
    // to send the frame.
    if (!client().started) return;
    client().started = false;
  }
  // The heartbeat thread ends first, so that no heartbeat follows the stop.
  end_heartbeat();
  kvo_monitoring_send(kvo::monitor::kStop, nullptr, 0);
}

// Needs a registration but no start, and leaves a running heartbeat going.
extern "C" int kvo_monitoring_sleep(void) {
  int index;
  {
    std::lock_guard<std::mutex> lock(client().mutex);
    index = client().index;
    if (!client().server_present) {
      say("monitoring client %d> server check fail!!\n", index);
      return 0;
    }
  }
  kvo_monitoring_send(kvo::monitor::kSleep, nullptr, 0);
  say("monitoring client %d> sleep mode success!!\n", index);
  return 1;
}

// Sends no stop frame. The heartbeat ends before the index returns to 0, or a late one could go
// out under the service's tag.
extern "C" void kvo_monitoring_reset(void) {
  end_heartbeat();
  std::lock_guard<std::mutex> lock(client().mutex);
  client().server_present = false;
  client().started = false;
  client().index = 0;
}
