// Japanese broadcast areas: the region-name table, the broadcaster groups,
// the area preset table, and the preset channel list filled from them.
#pragma once

#include <cstdint>

struct ISDBT_REGION_NAME {
  int32_t id;
  const char* english;   // null for ids without names; may be empty
  const char* japanese;  // broadcast 8-unit code; null where there is none
};
constexpr int kRegionNameCount = 435;
extern const ISDBT_REGION_NAME g_RegionNameTable[kRegionNameCount];

struct ISDBT_BROADCASTER_ENTRY {
  int32_t entry_id;
  int32_t zero;
  uint16_t transport_stream_id;
  uint16_t zero16;
  int32_t name_id;
  uint8_t remote_key;
  uint8_t zero8;
  uint8_t b1, b2;   // not read here
  int32_t station;  // not read here
};

struct ISDBT_BROADCASTER_GROUP {
  int32_t name_id;
  int32_t group_key;
  const ISDBT_BROADCASTER_ENTRY* entries;
  int32_t count;
};
constexpr int kBroadcasterGroupCount = 64;
extern const ISDBT_BROADCASTER_GROUP g_BroadcasterGroupTable[kBroadcasterGroupCount];

struct ISDBT_PRESET_ITEM {
  uint8_t group_key;
  uint8_t remote_key;
  uint8_t channel_index;
};

struct ISDBT_AREA_PRESET {
  int32_t name_id;
  const ISDBT_PRESET_ITEM* items;
  int32_t count;
};
constexpr int kAreaPresetCount = 53;  // area codes 10..62
extern const ISDBT_AREA_PRESET g_AreaPresetTable[kAreaPresetCount];

// Region names
int ISDBT_Set_RegionNameLanguage(int language);  // 0 English, 1 Japanese
int ISDBT_Get_RegionNameLanguage();
const char* ISDBT_Get_RegionName(int id);

// Area presets
int ISDBT_Get_PresetAreaChannelCount(int area_index);
int ISDBT_Get_PresetAreaChannelNumber(int n, int area_index);

// Preset list
constexpr int kPresetSlots = 24;
constexpr uint8_t kPresetNoKey = 64;
constexpr uint8_t kPresetEmptyChannel = 57;

struct ISDBT_PRESET_SLOT {
  uint8_t group_key;             // 64 when empty
  uint16_t transport_stream_id;  // 0xFFFF when empty
  uint16_t value;                // written only by ISDBT_Set_PresetChannel
  char name[31];
  uint8_t remote_key;     // 24 when empty
  uint8_t channel_index;  // 57 when empty
  uint16_t spare;
};

struct ISDBT_PRESET_BANK {
  uint8_t first_key_low;   // first group key below 10, 64 when none
  uint8_t first_key_high;  // first group key in 10..63, 64 when none
  char label[32];
  ISDBT_PRESET_SLOT slots[kPresetSlots];
};

struct ISDBT_PRESET_LIST {
  uint8_t current_bank;
  uint8_t current_slot;
  ISDBT_PRESET_BANK banks[2];
  uint8_t option;
};

int ISDBT_Reset_PresetChannelList(int bank);
int ISDBT_Reset_CurPresetChannelList();
void ISDBT_Set_PresetOption(int flag);
void ISDBT_Reset_PresetBank(int bank);
void ISDBT_Reset_CurPresetBank();
int ISDBT_Set_PresetChannelListByAreaIndex(int bank, int area_index);
int ISDBT_Set_CurPresetChannelListByRegion(int area_code);
int ISDBT_Get_PresetBank();
int ISDBT_Set_PresetBank0(int arg);
uint8_t ISDBT_Get_PresetBankRegionKey(int bank, int high);  // high: key in 10..63
uint8_t ISDBT_Get_CurPresetBankRegionKey(int high);
uint8_t ISDBT_Get_PresetChannelIndex(int bank, int slot);
uint8_t ISDBT_Get_CurPresetChannelIndex(int slot);
const char* ISDBT_Get_PresetName(int bank, int slot);
const char* ISDBT_Get_CurPresetName(int slot);
uint8_t ISDBT_Get_PresetRemoconKey(int bank, int slot);
uint8_t ISDBT_Get_CurPresetRemoconKey(int slot);
uint8_t ISDBT_Get_PresetGroupKey(int bank, int slot);
uint8_t ISDBT_Get_CurPresetGroupKey(int slot);
int ISDBT_Get_PresetGroupKeySlot(int bank, int slot);  // the variant that returns the slot
uint16_t ISDBT_Get_PresetTStreamID(int bank, int slot);
uint16_t ISDBT_Get_CurPresetTStreamID(int slot);
uint8_t ISDBT_Get_PresetSlotEnd(int bank, int slot);
int ISDBT_Get_PresetCurSlot();
int ISDBT_Set_PresetCurSlot(int slot);
int ISDBT_Get_PresetFirstSlot();
int ISDBT_Get_PresetNextSlot();
int ISDBT_Get_PresetPrevSlot();
int ISDBT_Get_PresetCount();
int ISDBT_Set_PresetChannel(int slot, const ISDBT_PRESET_SLOT* record);
const ISDBT_PRESET_LIST* ISDBT_Get_PresetList();
