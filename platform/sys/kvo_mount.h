// Mounting, unmounting and re-scanning devices, through the platform layer.
//
// On the receiver (platform root "/") these are the mount(2)/umount(2) system
// calls and a fork/exec of "udevadm trigger". On a PC nothing is mounted and no
// program is run: each request is appended, one line, to the request log under
// the platform root ("sim/mount-requests.log"), and the call succeeds.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// mount(2): source, target (system paths), file-system type (null for a
// remount), flags (MS_*), data (file-system options, may be null). 0 or -1.
int kvo_sys_mount(const char* source, const char* target, const char* fstype, unsigned long flags,
                  const char* data);
// umount(2) of a target. 0 or -1.
int kvo_sys_umount(const char* target);
// "udevadm trigger" with its arguments (null-terminated list, may be null).
// 0 when the program ran and ended with status 0, -1 otherwise.
int kvo_sys_udevadm_trigger(const char* const* args);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace kvo::platform {

// The requests recorded so far under the current root, one line each:
//   "mount SOURCE TARGET TYPE 0xFLAGS DATA" (missing texts as "-"),
//   "umount TARGET", "udevadm trigger ARGS...".
std::vector<std::string> mount_requests();

}  // namespace kvo::platform
#endif
