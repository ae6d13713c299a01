#include "avout/output/kvo_pmap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/device_seam.h"

namespace {

constexpr size_t kBlock = 2048;
constexpr size_t kName = 64;  // longer names match no request

}  // namespace

extern "C" int kvo_pmap_find_region(const char* text, const char* name, uint32_t out[2]) {
  if (!text || !name || !out) return 0;
  // A requested name that does not fit the line's name buffer can match nothing.
  if (std::strlen(name) >= kName) return 0;
  for (const char* line = text; line;) {
    const char* newline = std::strchr(line, '\n');
    std::string one(line, newline ? static_cast<size_t>(newline - line) : std::strlen(line));
    unsigned base = 0, size = 0;
    char found[kName];
    // The width keeps a long name inside the buffer; "%n" tells whether the
    // name ended there (a longer one is cut and must not match).
    int end = 0;
    if (std::sscanf(one.c_str(), "0x%x 0x%x %63s%n", &base, &size, found, &end) == 3) {
      const char next = one.c_str()[end];
      bool whole = next == '\0' || next == ' ' || next == '\t' || next == '\r';
      if (whole && std::strcmp(found, name) == 0) {
        out[0] = base;
        out[1] = size;
        return 1;
      }
    }
    line = newline ? newline + 1 : nullptr;
  }
  return 0;
}

extern "C" int kvo_pmap_get_region(const char* name, uint32_t out[2]) {
  int fd = kvo_dev_open("/proc/pmap", O_RDONLY);
  if (fd < 0) return 0;
  char buffer[kBlock];
  ssize_t n = kvo_dev_read(fd, buffer, kBlock - 1);
  kvo_dev_close(fd);
  buffer[n > 0 ? n : 0] = '\0';
  return kvo_pmap_find_region(buffer, name, out);
}
