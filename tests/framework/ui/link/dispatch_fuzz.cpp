// Arbitrary code, kind, current screen and payload through the client's
// dispatcher and the user interface's GUI-event hook. Input: code (2 bytes),
// kind (1), screen offset (1), then the payload as the transport hands it
// over (whole words, zero past its length).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "platform/platform_root.h"
#include "tuner/channel_plan/channel_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    char tmpl[] = "/tmp/kvo-dispatch-fuzz-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) kvo::platform::set_root(dir);
    std::fflush(stdout);
    if (!std::freopen("/dev/null", "w", stdout)) return false;  // the handlers' lines
    kvo_gui_event_queue_init();
    KVO_UI_ISDBT_Init();
    kvo_gui_service_link_init();
    return true;
  }();
  if (!ready || size < 4) return 0;
  // Codes near the service's (110..175) most of the time.
  const int32_t code =
      (data[1] & 0x80) ? static_cast<int16_t>(data[0] | data[1] << 8) : 110 + data[0] % 66;
  const int32_t kind = data[2] % 5;
  kvo_gui_screen_set_current(255 + data[3] % 36, KVO_GUI_SCREEN_STAY);
  const size_t length = size - 4;
  std::vector<int32_t> payload(length / 4 + 1, 0);
  std::memcpy(payload.data(), data + 4, length);
  kvo_ipc_ui_dispatch(code, payload.data(), kind, static_cast<int32_t>(length));
  // Payloads come from the memory wrappers and go back through them (a plain
  // free would leave the wrappers' record of them growing input after input).
  while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) KVO_free(p);
  if (ChannelPlanGetState()->working.country_code != 0) ChannelPlanReset();
  return 0;
}
