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
#include "tools/toolargs/tool_args.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-netns [--root DIR] [--] COMMAND [ARG...]\n"
    "Runs a command in network and IPC namespaces of its own, with the loopback\n"
    "interface up, so that programs binding the transport's fixed UDP ports and its\n"
    "shared-memory key run side by side with other such runs (not root: a user\n"
    "namespace maps the caller to root inside). The command's exit status is\n"
    "kvo-netns's; a namespace that cannot be made is status 125.\n"
    "  --root DIR  the platform root, passed on in KVO_PLATFORM_ROOT\n"
    "example: kvo-netns --root build/run-root build/bin/pelmora -standalone 1\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto done =
          kvo::tools::check_options("kvo-netns", argc, argv, kHelp, {{"--root", 1}}, true))
    return *done;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      setenv("KVO_PLATFORM_ROOT", argv[++i], 1);
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      break;
    }
  }
  if (i >= argc) return kvo::tools::bad_argument("kvo-netns", "no command given");
  const std::string error = kvo::netns::enter_private_namespaces();
  if (!error.empty()) {
    std::fprintf(stderr, "kvo-netns: %s\n", error.c_str());
    return 125;
  }
  execvp(argv[i], argv + i);
  std::fprintf(stderr, "kvo-netns: cannot run %s: %s\n", argv[i], std::strerror(errno));
  return 127;
}
