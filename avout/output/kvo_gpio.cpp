/*
 * Drives GPIO pins through the text files under /sys/class/gpio. The export, direction, value and
 * edge setters build a short text or path on the stack and pass it to one helper that opens,
 * writes, checks the count and closes, so they leave no descriptor behind. The exception is the
 * call that opens a pin's value file for the caller, who owns that descriptor and returns it
 * through the matching close call. A pin's own files exist only while the pin is exported, so
 * export comes first.
 */
#include "avout/output/kvo_gpio.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/device_seam.h"

namespace {

constexpr size_t kPath = 256;

// Writes `length` bytes of text to a sysfs file; 0, the negative descriptor
// when it does not open, or -1 when the write fails or falls short.
int write_file(const char* path, const char* text, size_t length, const char* label) {
  int fd = kvo_dev_open(path, O_WRONLY);
  if (fd < 0) {
    std::perror(label);
    return fd;
  }
  const ssize_t written = kvo_dev_write(fd, text, length);
  if (written != static_cast<ssize_t>(length)) {
    if (written >= 0) errno = EIO;  // a short write: the pin did not take the value
    std::perror(label);
    kvo_dev_close(fd);
    return -1;
  }
  kvo_dev_close(fd);
  return 0;
}

// Taking the array by reference keeps its size in the type, so sizeof out is 256 and not the size
// of a pointer.
void pin_path(char (&out)[kPath], int gpio, const char* file) {
  std::snprintf(out, sizeof out, "/sys/class/gpio/gpio%d/%s", gpio, file);
}

}  // namespace

extern "C" {

int gpio_export(int gpio) {
  char text[kPath];
  int len = std::snprintf(text, sizeof text, "%d", gpio);
  return write_file("/sys/class/gpio/export", text, static_cast<size_t>(len), "gpio/export");
}

int gpio_unexport(int gpio) {
  char text[kPath];
  int len = std::snprintf(text, sizeof text, "%d", gpio);
  return write_file("/sys/class/gpio/unexport", text, static_cast<size_t>(len), "gpio/export");
}

int gpio_set_dir(int gpio, int out) {
  char path[kPath];
  pin_path(path, gpio, "direction");
  // The counts include the terminating zero byte: "out" is 3 characters and is written as 4 bytes.
  return out ? write_file(path, "out", 4, "gpio/direction")
             : write_file(path, "in", 3, "gpio/direction");
}

int gpio_set_value(int gpio, int on) {
  char path[kPath];
  pin_path(path, gpio, "value");
  return write_file(path, on ? "1" : "0", 2, "gpio/set-value");
}

int gpio_get_value(int gpio, int* value) {
  char path[kPath];
  pin_path(path, gpio, "value");
  int fd = kvo_dev_open(path, O_RDONLY);
  if (fd < 0) {
    std::perror("gpio/get-value");
    return fd;
  }
  char c = 0;
  const ssize_t got = kvo_dev_read(fd, &c, 1);
  if (got != 1) {
    // Nothing read is no level: the caller keeps what it had.
    if (got == 0) errno = ENODATA;
    std::perror("gpio/get-value");
    kvo_dev_close(fd);
    return -1;
  }
  kvo_dev_close(fd);
  // Any character other than '0' counts as level 1.
  if (value) *value = c != '0' ? 1 : 0;
  return 0;
}

int gpio_set_edge(int gpio, const char* edge) {
  char path[kPath];
  pin_path(path, gpio, "edge");
  if (!edge) edge = "";
  return write_file(path, edge, std::strlen(edge) + 1, "gpio/set-edge");
}

int gpio_fd_open(int gpio) {
  char path[kPath];
  pin_path(path, gpio, "value");
  int fd = kvo_dev_open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) std::perror("gpio/fd_open");
  return fd;
}

int gpio_fd_close(int fd) { return kvo_dev_close(fd); }

}  // extern "C"
