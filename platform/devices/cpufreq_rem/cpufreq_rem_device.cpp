/*
 * Appends a timestamped line to a log whenever a device file object is built or destroyed, so the
 * time between the two lines is how long one open lasted. The registered factory builds one object
 * per open. Writer and reader of the log share a mutex, so a reader gets whole lines, while the
 * open count is a separate atomic.
 */
#include "platform/devices/cpufreq_rem/cpufreq_rem_device.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/device_registry.h"
#include "platform/platform_root.h"

namespace kvo::platform::cpufreq_rem {
namespace {

std::mutex g_mutex;
std::atomic<int> g_open{0};

std::string log_path() { return path("/standin/cpufreq_rem/requests.log"); }

void log(const char* what) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string p = log_path();
  make_parent_dirs(p);
  // When the log cannot be opened the line is dropped silently, but the open count still changes.
  if (FILE* f = std::fopen(p.c_str(), "a")) {
    std::fprintf(f, "%lld %s\n", ms, what);
    std::fclose(f);
  }
}

class CpufreqFile : public DeviceFile {
 public:
  CpufreqFile() {
    ++g_open;
    log("open");
  }
  ~CpufreqFile() override {
    --g_open;
    log("close");
  }
};

}  // namespace

void install() {
  register_device("/dev/cpufreq_rem", [](int) -> std::unique_ptr<DeviceFile> {
    return std::make_unique<CpufreqFile>();
  });
}

std::vector<std::string> log_lines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> lines;
  std::ifstream in(log_path());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int open_count() { return g_open; }

}  // namespace kvo::platform::cpufreq_rem
