// fb0: output information, screen information and panning, the combined
// output's composite record, the LCD controller's layers.
#include <cerrno>
#include <cstring>

#include "platform/devices/display/device_internal.h"
#include "platform/devices/display/extensions.h"

namespace kvo::platform::display {
namespace {

uint32_t* words(void* arg) { return static_cast<uint32_t*>(arg); }

}  // namespace

// Shared by the screen information write and the pan; it runs with the device's lock held. With
// 480 visible rows of 960 virtual ones, yoffset 480 passes and 481 gives EINVAL.
int pan_screen(State& s, void* arg, bool put) {
  if (!arg) return fail(EFAULT);
  fb_var_screeninfo v;
  std::memcpy(&v, arg, sizeof v);
  // The plane is 32-bit only; geometry comes from the settings.
  if (v.yoffset + s.var.yres > s.var.yres_virtual || v.xoffset != 0) return fail(EINVAL);
  // Only the vertical offset is taken over; a different size or depth in the caller's record is
  // ignored without an error.
  s.var.yoffset = v.yoffset;
  ++s.changes;
  // A write hands back the whole current record, so the caller sees the geometry in force; a pan
  // leaves the caller's record as it was.
  if (put) std::memcpy(arg, &s.var, sizeof s.var);
  return 0;
}

void install_fb_requests() {
  // 23: output width, height and the third word.
  add_request(
      Node::kFb, 23,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        // The settings are converted to 32-bit words first, because the caller's buffer is filled
        // as three packed words.
        uint32_t out[3] = {static_cast<uint32_t>(s.settings.width),
                           static_cast<uint32_t>(s.settings.height),
                           static_cast<uint32_t>(s.settings.info_word)};
        std::memcpy(arg, out, sizeof out);
        return 0;
      },
      LogArg::kNone);

  // 33: {0} before and {1} after a composite change.
  add_request(
      Node::kFb, 33,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        // Only the first word is read and kept; any value is accepted.
        s.composite_guard = words(arg)[0];
        return 0;
      },
      LogArg::kRecord, 1);

  // 1031 / 1030: the 32-byte composite record of the combined output.
  add_request(
      Node::kFb, 1031,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        // The initializer sets two words and the language zeroes the other six, so all 32 bytes
        // are defined.
        uint32_t record[8] = {static_cast<uint32_t>(s.settings.composite_enable),
                              static_cast<uint32_t>(s.settings.composite_standard)};
        std::memcpy(arg, record, sizeof record);
        return 0;
      },
      LogArg::kNone);
  add_request(
      Node::kFb, 1030,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        const uint32_t* w = words(arg);
        // Both words are checked before either is stored, so a refused record leaves the settings
        // unchanged. {1, 3} passes, {1, 4} gives EINVAL.
        if (w[0] > 1 || w[1] > 3) return fail(EINVAL);
        s.settings.composite_enable = static_cast<int>(w[0]);
        s.settings.composite_standard = static_cast<int>(w[1]);
        // Saving matters because settings are read again when their file changes; a change kept
        // only in memory could be lost then.
        s.store_settings();
        return 0;
      },
      LogArg::kRecord, 2);

  // Standard screen information of the graphics plane.
  add_request(
      Node::kFb, FBIOGET_VSCREENINFO,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        std::memcpy(arg, &s.var, sizeof s.var);
        return 0;
      },
      LogArg::kNone);
  // Replaced by install_ui_fb_requests(), which adds the same handler with its record logged.
  add_request(
      Node::kFb, FBIOPUT_VSCREENINFO, [](State& s, void* arg) { return pan_screen(s, arg, true); },
      LogArg::kNone);
  add_request(
      Node::kFb, FBIOGET_FSCREENINFO,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        // Starts zeroed, so fields not set below read as 0 and the id keeps its terminator after
        // the bounded copy.
        fb_fix_screeninfo f{};
        std::strncpy(f.id, "kvo-lcdc", sizeof f.id - 1);
        f.smem_start = s.fb_base;
        f.smem_len = s.fb_size;
        f.type = FB_TYPE_PACKED_PIXELS;
        f.visual = FB_VISUAL_TRUECOLOR;
        f.ypanstep = 1;
        // Bytes per row at 4 bytes a pixel, from the virtual width: 800 pixels give 3200.
        f.line_length = s.var.xres_virtual * 4;
        std::memcpy(arg, &f, sizeof f);
        return 0;
      },
      LogArg::kNone);
  add_request(
      Node::kFb, FBIOPAN_DISPLAY, [](State& s, void* arg) { return pan_screen(s, arg, false); },
      LogArg::kNone);

  // LCD controller: layer enable and disable, background colour, alpha.
  for (unsigned long request : {80ul, 81ul}) {
    // One handler body serves both requests; it captures the number by value because it outlives
    // the loop. 80 enables the layer, 81 disables it.
    add_request(
        Node::kFb, request,
        [request](State& s, void* arg) {
          if (!arg) return fail(EFAULT);
          uint32_t layer = words(arg)[0];
          // The word is unsigned, so this one test also refuses a negative layer: -1 arrives as
          // 4294967295.
          if (layer >= 8) return fail(EINVAL);
          s.layer_enabled[layer] = request == 80;
          ++s.changes;
          return 0;
        },
        LogArg::kRecord, 1);
  }
  add_request(
      Node::kFb, 84,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        const uint32_t* w = words(arg);
        // The colour sits in words 1 to 3, and word 0 is not looked at. The range test comes first
        // because the stored bytes would otherwise cut 256 down to 0.
        if (w[1] > 255 || w[2] > 255 || w[3] > 255) return fail(EINVAL);
        for (int i = 0; i < 3; ++i) s.background[i] = static_cast<uint8_t>(w[1 + i]);
        ++s.changes;
        return 0;
      },
      LogArg::kRecord, 4);
  add_request(
      Node::kFb, 85,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        const uint32_t* w = words(arg);
        if (w[1] >= 8 || w[2] > 255) return fail(EINVAL);
        // Here the layer index is word 1, not word 0 as in requests 80 and 81; {0, 2, 128} sets
        // layer 2 to alpha 128.
        s.layer_alpha[w[1]] = w[2];
        ++s.changes;
        return 0;
      },
      LogArg::kRecord, 3);

  // 0x5D: the LCD controller number.
  add_request(
      Node::kFb, 0x5D,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        uint32_t n = static_cast<uint32_t>(s.settings.lcd_number);
        std::memcpy(arg, &n, sizeof n);
        return 0;
      },
      LogArg::kNone);
}

}  // namespace kvo::platform::display
