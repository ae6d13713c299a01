// kvo-fwgen [--root DIR]: writes the tuner chip's two synthetic code images
// under the platform root ("/kvo_gtk/firmware/orv700_<size>.bin"), and the
// simulated receiver's tuner configuration when the root has none.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_root.h"
#include "tools/kvo-fwgen/fwgen.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      if (!kvo::platform::set_root(argv[++i])) {
        std::fprintf(stderr, "kvo-fwgen: cannot use root %s\n", argv[i]);
        return 1;
      }
    } else {
      std::fprintf(stderr, "usage: kvo-fwgen [--root DIR]\n");
      return 2;
    }
  }
  std::string error;
  if (!kvo::fwgen::write_images(&error)) {
    std::fprintf(stderr, "kvo-fwgen: %s\n", error.c_str());
    return 1;
  }
  for (int32_t size : {kvo::fwgen::kImageSizeA, kvo::fwgen::kImageSizeB})
    std::printf("%s\n", kvo::platform::path(kvo::fwgen::image_path(size)).c_str());
  return 0;
}
