/*
 * Carries out mount, unmount and udevadm requests as real system actions when the platform root is
 * empty, and otherwise appends each as a text line to a log under that root. The extern "C"
 * functions choose the branch; record() writes and mount_requests() reads the log under one mutex.
 */
#include "platform/sys/kvo_mount.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/platform_root.h"

namespace kvo::platform {
namespace {

std::mutex g_log_mutex;

std::string log_path() { return root() + "/sim/mount-requests.log"; }

bool on_receiver() { return root().empty(); }

int record(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  const std::string p = log_path();
  make_parent_dirs(p);
  std::ofstream out(p, std::ios::app);
  if (!out) return -1;
  out << line << '\n';
  return out ? 0 : -1;
}

std::string text_or_dash(const char* s) { return s && *s ? std::string(s) : std::string("-"); }

}  // namespace

std::vector<std::string> mount_requests() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::vector<std::string> lines;
  std::ifstream in(log_path());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kvo::platform

extern "C" int kvo_sys_mount(const char* source, const char* target, const char* fstype,
                             unsigned long flags, const char* data) {
  if (!target) return -1;
  if (kvo::platform::on_receiver()) return ::mount(source, target, fstype, flags, data);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", flags);
  // Source "/dev/sda1", target "/mnt", no type, flags 32 and no data give "mount /dev/sda1 /mnt -
  // 0x20 -"; the dashes keep the fields in place.
  return kvo::platform::record("mount " + kvo::platform::text_or_dash(source) + " " + target + " " +
                               kvo::platform::text_or_dash(fstype) + " " + hex + " " +
                               kvo::platform::text_or_dash(data));
}

extern "C" int kvo_sys_umount(const char* target) {
  if (!target) return -1;
  if (kvo::platform::on_receiver()) return ::umount(target);
  return kvo::platform::record(std::string("umount ") + target);
}

extern "C" int kvo_sys_udevadm_trigger(const char* const* args) {
  if (kvo::platform::on_receiver()) {
    const char* argv[34] = {"udevadm", "trigger"};
    int n = 2;
    // args[0] lands in argv[2]. The loop ends at n = 33 at the latest, which keeps the last slot
    // for the null and passes on at most 31 arguments.
    for (; args && args[n - 2] && n < 33; ++n) argv[n] = args[n - 2];
    argv[n] = nullptr;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      ::execvp(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR retries until the child is reaped.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
  }
  std::string line = "udevadm trigger";
  for (int i = 0; args && args[i]; ++i) line += std::string(" ") + args[i];
  return kvo::platform::record(line);
}
