// The process-monitor daemon stand-in: listens on the local stream socket
// "/tmp/kvo_monitoring" (under the platform root), marks itself active with
// "/tmp/kvo_monitoring_active", checks every frame it receives (tag, command,
// length, checksum) and records one line per frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace kvo::monitord {

class Daemon {
 public:
  // log: an extra file that receives the same lines as standard output (or null).
  explicit Daemon(FILE* log) : log_(log) {}
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Binds the socket and creates the activation file; false on failure.
  bool open();
  // Serves connections until stop is set.
  void run(const std::atomic<bool>& stop);
  // Removes the socket and the activation file.
  void close();

 private:
  struct ClientState {
    bool monitoring = false;
    long pid = 0;
    std::chrono::steady_clock::time_point last_heartbeat{};
    bool reported_silent = false;
  };

  void serve(int connection);
  void record(const std::string& line);
  void check_heartbeats();

  FILE* log_;
  int listener_ = -1;
  std::map<int, ClientState> clients_;
};

}  // namespace kvo::monitord
