// Fuzz harness: the whole caption decoder (parse, draw, compose) on the
// stand-in planes, for the broadcast type KVO_CAPTION_BROADCAST_TYPE (1
// one-seg Japan, 2 one-seg Brazil, 3 full-seg Japan, 4 full-seg Brazil): one
// program per type, opened once. The first input byte's top bit picks caption
// or superimpose; the rest is the PES.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "platform/devices/display/display.h"
#include "platform/platform_root.h"
#include "platform/standins.h"

namespace {

int64_t g_stc = 0;
int stc(int, uint32_t, uint32_t* hi, uint32_t* lo) {
  *hi = 0;
  *lo = static_cast<uint32_t>(g_stc * 90);
  return 0;
}

bool setup() {
  // The display stand-in appends each request to a file under the root: on a
  // memory file system when there is one. The root goes when the fuzzer ends.
  static std::string root;
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  root = base / ("kvo-capfuzz-" + std::to_string(getpid()));
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(root, e);
  });
  kvo::platform::set_root(root);
  const std::string font = kvo::platform::path(KVO_CAPTION_FONT_PATH);
  kvo::platform::make_parent_dirs(font);
  std::filesystem::create_symlink(KVO_CAPTION_FONT, font, ec);
  kvo::platform::install_standins();
  kvo::platform::display::install();
  // The plane pool is zeroed whole when created: one fault per mapping, not per page.
  kvo::platform::display::populate_framebuffer_mappings(true);
  static subtitle_demux_ops ops{};
  ops.get_stc = stc;
  subtitle_set_demux_ops(&ops);
  std::freopen("/dev/null", "w", stdout);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = setup();
  (void)ready;
  static bool opened = false;
  if (size < 2 || size > 33000) return 0;
  if (!opened) {
    constexpr int isdbt_type = KVO_CAPTION_BROADCAST_TYPE;
    static_assert(isdbt_type >= 1 && isdbt_type <= 4);
    const int segments = isdbt_type <= 2 ? 1 : 13;
    const int country = (isdbt_type == 2 || isdbt_type == 4) ? 1 : 0;
    if (subtitle_demux_init(segments, country, 1920, 1080, 1920, 1080) != 0) return 0;
    subtitle_display_stop_thread();
    subtitle_display_set_run(1);
    subtitle_display_set_nowait(1);
    opened = true;
  }
  g_stc += 700;
  subtitle_demux_dec(data[0] >> 7, data + 1, static_cast<int>(size - 1), g_stc);
  // Present what was composed, so planes go round, without waiting for each
  // page's time (the decoder turns the wait back on for the Japanese types,
  // and a page due seconds ahead would hold the fuzzer that long).
  subtitle_display_set_nowait(1);
  for (int i = 0; i < 4 && subtitle_display_run_once(); ++i) {}
  // Nothing reads the stand-in's request log here; growing across inputs it
  // would make every input look like a leak to the fuzzer.
  kvo::platform::display::clear_request_log();
  return 0;
}
