/*
 * Fills the request table one set at a time, so a later set can replace an earlier handler.
 */
#include "platform/devices/display/extensions.h"

namespace kvo::platform::display {

void install_extensions() {
  install_fb_requests();
  install_video_requests();
  install_caption_requests();
  install_composite_requests();
  install_caption_capture_requests();
  // Runs after install_fb_requests() because it registers the screen information write and the pan
  // again, with record logging.
  install_ui_fb_requests();
}

}  // namespace kvo::platform::display
