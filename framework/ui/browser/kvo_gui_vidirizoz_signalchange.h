// Signal change (270), multi audio (271), dual audio (272), caption language
// (273) and language (281): one module with one record.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <span>

#include "framework/ui/kvo_gui_widget.h"
namespace kvo::ui {
// The choices of the shown screen (270, 271, 272, 273 or 281).
std::span<kvo_gui_menu_item_t> signalchange_items(int32_t screen);
}  // namespace kvo::ui
extern "C" {
#endif

int kvo_gui_vidirizoz_signalchange_init(void);
int kvo_gui_vidirizoz_signalchange_alloc(void);
void kvo_gui_vidirizoz_signalchange_deinit(void);
int32_t kvo_gui_vidirizoz_signalchange_process(int32_t event);
int32_t kvo_gui_vidirizoz_multiaudio_process(int32_t event);
int32_t kvo_gui_vidirizoz_dualaudio_process(int32_t event);
int32_t kvo_gui_vidirizoz_caption_process(int32_t event);
int32_t kvo_gui_vidirizoz_language_process(int32_t event);
void kvo_gui_vidirizoz_signalchange_load_settings(void);
// Offered, called by nothing: the dual-mono radios from the stored choice.
void kvo_gui_vidirizoz_signalchange_set_radio(int32_t dual_audio_screen);
int kvo_gui_vidirizoz_signalchange_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}
#endif
