// kvo-console --root DIR [LINE...]: writes lines into the service's console
// (the "/dev/console" FIFO under the platform root), or, without lines, every
// line of its standard input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/devices/console/console_device.h"
#include "platform/platform_root.h"
#include "tools/toolio/tool_io.h"

namespace {

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> lines;
  bool have_root = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      if (!kvo::tools::use_root("kvo-console", argv[++i])) return 1;
      have_root = true;
    } else {
      lines.push_back(a);
    }
  }
  if (!have_root) {
    std::fprintf(stderr, "usage: kvo-console --root DIR [LINE...]\n");
    return 2;
  }
  if (!kvo::platform::console::make_fifo()) {
    std::fprintf(stderr, "kvo-console: cannot make %s\n",
                 kvo::platform::console::fifo_path().c_str());
    return 1;
  }
  // Read and write, so the open never waits for the service.
  const int fd = ::open(kvo::platform::console::fifo_path().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror("kvo-console");
    return 1;
  }
  bool ok = true;
  if (!lines.empty()) {
    for (const std::string& l : lines) ok = ok && write_all(fd, l + "\n");
  } else {
    std::string l;
    while (ok && std::getline(std::cin, l)) ok = write_all(fd, l + "\n");
  }
  // Give the service time to take what is in the FIFO before the last writer goes.
  usleep(200 * 1000);
  ::close(fd);
  return ok ? 0 : 1;
}
