// The device seam: the one way the system reaches a device or kernel file.
//
// The calls take the same paths, request numbers and records as the real
// device. On the receiver they are the system calls. On a PC a path that has a
// stand-in registered (see device_registry.h) is served by that stand-in, with
// a real descriptor so that poll() behaves as on the device; every other path
// is opened under the platform root.
#pragma once

#include <poll.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_dev_open(const char* path, int flags, ...);
int kvo_dev_close(int fd);
ssize_t kvo_dev_read(int fd, void* buf, size_t count);
ssize_t kvo_dev_write(int fd, const void* buf, size_t count);
int kvo_dev_ioctl(int fd, unsigned long request, ...);
int kvo_dev_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms);
void* kvo_dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int kvo_dev_munmap(void* addr, size_t length);

#ifdef __cplusplus
}
#endif
