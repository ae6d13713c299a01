// kvo-netns: runs a command in network and IPC namespaces of its own, with the
// loopback interface up, so that programs binding the transport's fixed UDP
// ports (130, 131, 136) and its shared-memory key can run side by side with
// other such runs. Not root: a user namespace maps the caller to root inside.
//
//   kvo-netns [--root DIR] [--] COMMAND [ARG...]
//
// --root is accepted like every developer tool's (and passed on in
// KVO_PLATFORM_ROOT for the stand-in layer); the command's exit status is
// kvo-netns's. A namespace that cannot be made is an error (exit 125).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/kvo-netns/private_netns.h"

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      setenv("KVO_PLATFORM_ROOT", argv[++i], 1);
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: kvo-netns [--root DIR] [--] COMMAND [ARG...]\n");
      return 0;
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "kvo-netns: no command given\n");
    return 125;
  }
  const std::string error = kvo::netns::enter_private_namespaces();
  if (!error.empty()) {
    std::fprintf(stderr, "kvo-netns: %s\n", error.c_str());
    return 125;
  }
  execvp(argv[i], argv + i);
  std::fprintf(stderr, "kvo-netns: cannot run %s: %s\n", argv[i], std::strerror(errno));
  return 127;
}
