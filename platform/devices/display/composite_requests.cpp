// "/dev/composite": the composite output's record (70), and a change of its
// standard (30 with 0, then 10 with the record). The record is 16 bytes; byte 0
// is the enable flag and byte 1 the standard (0 NTSC, 1 PAL, 2 PAL_N, 3 PAL_M).
#include <cerrno>
#include <cstring>

#include "platform/devices/display/device_internal.h"
#include "platform/devices/display/extensions.h"

namespace kvo::platform::display {
namespace {

bool g_change_open = false;  // 30 seen, waiting for 10

}  // namespace

void install_composite_requests() {
  add_request(
      Node::kComposite, 70,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        uint8_t record[16] = {static_cast<uint8_t>(s.settings.composite_enable),
                              static_cast<uint8_t>(s.settings.composite_standard)};
        std::memcpy(arg, record, sizeof record);
        return 0;
      },
      LogArg::kNone);
  add_request(
      Node::kComposite, 30,
      [](State&, void*) {
        g_change_open = true;
        return 0;
      },
      LogArg::kValue);
  add_request(
      Node::kComposite, 10,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        uint8_t record[16];
        std::memcpy(record, arg, sizeof record);
        if (record[1] > 3) return fail(EINVAL);
        if (!g_change_open) std::printf("[DISPLAY] composite: 10 without 30 first\n");
        g_change_open = false;
        s.settings.composite_standard = record[1];
        s.store_settings();
        ++s.changes;
        return 0;
      },
      LogArg::kRecord, 1);
}

}  // namespace kvo::platform::display
