// Area-code setting (276): wide areas on the left, their prefectures on the
// right; a confirmed prefecture becomes the receiver's area and, from the
// scan screens, is scanned at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_setting_areacode_init(void);
void kvo_gui_vidirizoz_setting_areacode_deinit(void);
int32_t kvo_gui_vidirizoz_setting_areacode_process(int32_t event);
int kvo_gui_vidirizoz_setting_areacode_draw_window(void);
void kvo_gui_vidirizoz_setting_areacode_draw_prefecture_labels(int32_t area);
int32_t kvo_gui_vidirizoz_setting_areacode_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_setting_areacode_setdone_check_event_process(int32_t event);
void kvo_gui_vidirizoz_setting_areacode_setdone_check_timer_create(void);
int kvo_gui_vidirizoz_setting_areacode_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}

#include <span>

#include "framework/ui/browser/screen_frame.h"

namespace kvo::ui {
std::span<kvo_gui_txt_item_t> setting_areacode_wide_areas();
std::span<kvo_gui_txt_item_t> setting_areacode_prefectures();
int32_t setting_areacode_column();
ScreenFrame& setting_areacode_frame();
}  // namespace kvo::ui
#endif
