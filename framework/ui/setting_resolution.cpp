// Translations between the resolution menu, the display output's mode indexes
// and picture sizes.
#include "framework/ui/kvo_isdbt_setting.h"

extern "C" {

// Translates by linear search over three tables that share one set of mode codes. A menu position
// or an output mode index is first turned into a code, and the first row holding that code gives
// the answer, so the order of rows decides between duplicates. The two directions are no exact
// inverses: menu index 8 holds code 1 and gives mode 3, while mode 3 gives entry 7.
const int32_t kvo_gui_resolution_menu[KVO_RESOLUTION_MENU_COUNT] = {125, 9,  18, 3, 12,
                                                                    2,   11, 10, 1, 0};

const int32_t kvo_gui_resolution_modes[KVO_RESOLUTION_MODE_COUNT] = {
    9, 3, 2, 1, 0, 9, 3, 18, 12, 19, 20, 21, 22, 2, 11, 10, 13, 1, 4, 0, 42, 0};

const kvo_gui_resolution_entry_t kvo_gui_resolution_entries[KVO_RESOLUTION_ENTRY_COUNT] = {
    {9, 1920, 1080},  {18, 1920, 1080}, {3, 1920, 1080},  {12, 1920, 1080}, {2, 1280, 720},
    {11, 1280, 720},  {10, 720, 576},   {1, 720, 480},    {0, 640, 480},    {9, 1920, 1080},
    {3, 1920, 1080},  {18, 1920, 1080}, {12, 1920, 1080}, {19, 1920, 1080}, {20, 1920, 1080},
    {-1, 9999, 9999}, {-1, 9999, 9999}, {2, 1280, 720},   {11, 1280, 720},  {10, 720, 576},
    {13, 720, 576},   {0, 640, 480},    {-1, 9999, 9999}};

// Indexes are compared unsigned: a negative index is out of range like a large one.
int32_t kvo_gui_resolution_index_to_mode(int32_t menu_index) {
  if (static_cast<uint32_t>(menu_index) >= KVO_RESOLUTION_MENU_COUNT) return 125;
  const int32_t code = kvo_gui_resolution_menu[menu_index];
  // The first match wins: menu index 1 has code 9, found at modes 0 and 5, so 0 is returned. Menu
  // index 0 holds 125, which no mode has, and ends in the 125 below.
  for (int32_t i = 0; i < KVO_RESOLUTION_MODE_COUNT; ++i)
    if (kvo_gui_resolution_modes[i] == code) return i;
  return 125;
}

int32_t kvo_gui_resolution_mode_to_index(int32_t mode_index) {
  if (static_cast<uint32_t>(mode_index) >= KVO_RESOLUTION_MODE_COUNT) return 125;
  const int32_t code = kvo_gui_resolution_modes[mode_index];
  for (int32_t i = 0; i < KVO_RESOLUTION_ENTRY_COUNT; ++i)
    if (kvo_gui_resolution_entries[i].code == code) return i;
  return 125;
}

int32_t kvo_gui_resolution_from_size(int32_t width, int32_t height) {
  for (int32_t i = 0; i < KVO_RESOLUTION_ENTRY_COUNT; ++i)
    if (kvo_gui_resolution_entries[i].width == width &&
        kvo_gui_resolution_entries[i].height == height)
      return i;
  // One past the last entry means no match; a caller must test for it before indexing the table.
  return KVO_RESOLUTION_ENTRY_COUNT;
}

}  // extern "C"
