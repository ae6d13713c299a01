// Japan's broadcast areas: wide areas, the grid of prefecture rows per wide
// area, the prefecture rows with their region ids, the names of the 12-bit
// broadcast area codes and the UHF channels of each prefecture. Read-only;
// names in English for language 0, in Japanese for any other value. Wide
// areas, slots and rows outside their ranges give -1, "" or entry 0.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_AREA_WIDE_COUNT 9
#define KVO_AREA_SLOT_COUNT 9
#define KVO_AREA_PREFECTURE_COUNT 54
#define KVO_AREA_CODE_NAME_COUNT 52
#define KVO_AREA_CHANNEL_MAX 40

typedef struct AreaPrefectureEntry {
  int32_t wide_area;
  int32_t row;
  const char* name_en;
  const char* name_ja;
  int32_t region_id;
} AreaPrefectureEntry;

typedef struct AreaCodeNameEntry {
  int32_t area_code;
  const char* name_en;
  const char* name_ja;
} AreaCodeNameEntry;

typedef struct AreaChannelList {
  char name[32];
  int32_t count;
  int32_t channels[KVO_AREA_CHANNEL_MAX];
} AreaChannelList;

extern const int32_t WideAreaPrefectureGrid[KVO_AREA_WIDE_COUNT][KVO_AREA_SLOT_COUNT];

const char* kvo_gui_vidirizoz_areacode_get_widearea_name(int32_t lang, int32_t area);
const char* kvo_gui_vidirizoz_areacode_get_prefecture_name(int32_t lang, int32_t row);
int32_t kvo_gui_vidirizoz_areacode_get_prefecture_index(int32_t area, int32_t slot);
int32_t kvo_gui_vidirizoz_areacode_get_prefecture_index2(int32_t area, int32_t slot);
int32_t kvo_gui_vidirizoz_areacode_get_slot_of_prefecture(int32_t area, int32_t row);
void kvo_gui_vidirizoz_areacode_get_area_slot(int32_t row, int32_t* area, int32_t* slot);
int32_t kvo_gui_vidirizoz_areacode_get_prefecture_count(int32_t area);
int32_t kvo_gui_vidirizoz_areacode_get_region_id(int32_t row);
const char* kvo_gui_vidirizoz_areacode_get_areacode_name(int32_t lang, int32_t code);
int32_t GetTotalChannelInfobyAreaCode(uint32_t row);
int32_t GetChannelInfobyAreaCode(uint32_t row, int32_t i);

// The rows themselves (tests).
const AreaPrefectureEntry* kvo_gui_vidirizoz_areacode_prefecture(int32_t row);
const AreaCodeNameEntry* kvo_gui_vidirizoz_areacode_code_entry(int32_t index);
const AreaChannelList* kvo_gui_vidirizoz_areacode_channel_list(int32_t row);

#ifdef __cplusplus
}
#endif
