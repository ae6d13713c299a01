// kvo-fwgen [--root DIR]: writes the tuner chip's two synthetic code images
// under the platform root ("/kvo_gtk/firmware/orv700_<size>.bin"), and the
// simulated receiver's tuner configuration when the root has none.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_root.h"
#include "tools/kvo-fwgen/fwgen.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-fwgen [--root DIR]\n"
    "Writes the tuner chip's two synthetic code images under the platform root\n"
    "(/kvo_gtk/firmware/orv700_<size>.bin), and the simulated receiver's tuner\n"
    "configuration when the root has none; prints the images' paths.\n"
    "  --root DIR  the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "example: kvo-fwgen --root build/run-root\n";

}  // namespace

int main(int argc, char** argv) {
  // A value here is the exit status of a run that is already decided; without one, the arguments
  // are still to be read below.
  if (const auto done = kvo::tools::check_options("kvo-fwgen", argc, argv, kHelp, {{"--root", 1}}))
    return *done;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      // The root has to be set before write_images, which resolves its paths against the root
      // current at that moment. The increment steps over the folder so that it is not read as an
      // option.
      if (!kvo::tools::use_root("kvo-fwgen", argv[++i])) return 1;
    } else {
      // Also reached by a --root that comes last, hence the two messages.
      return kvo::tools::bad_argument("kvo-fwgen",
                                      std::strcmp(argv[i], "--root") == 0
                                          ? "--root needs a folder"
                                          : std::string("unexpected argument ") + argv[i]);
    }
  }
  std::string error;
  if (!kvo::fwgen::write_images(&error)) {
    std::fprintf(stderr, "kvo-fwgen: %s\n", error.c_str());
    return 1;
  }
  // Runs only after everything was written, so standard output carries nothing but the image
  // paths, in writing order; errors go to standard error.
  for (int32_t size : {kvo::fwgen::kImageSizeA, kvo::fwgen::kImageSizeB})
    std::printf("%s\n", kvo::platform::path(kvo::fwgen::image_path(size)).c_str());
  return 0;
}
