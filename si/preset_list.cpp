/*
 * Keeps one process-wide list of channel presets and answers queries about it slot by slot.
 * Loading an area joins several tables: each area item names a broadcaster group and a remote key,
 * the group supplies the station, and the station's name id leads to a region name. Names are
 * copied into the slots at that moment, so the language has to be chosen before the area is
 * loaded. All functions work on the same unlocked state, so calls from several threads need
 * ordering by the caller.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "si/region_tables.h"

namespace {

// Selects the name column in ISDBT_Get_RegionName: 0 gives English, 1 gives Japanese.
int g_language = 1;
// Built by a lambda so that the empty markers are in place before the first call; filled()
// recognises an empty slot by channel_index alone, not by zeroed memory.
ISDBT_PRESET_LIST g_list = [] {
  ISDBT_PRESET_LIST l{};
  for (auto& b : l.banks) {
    b.first_key_low = b.first_key_high = kPresetNoKey;
    for (auto& s : b.slots) {
      s.group_key = kPresetNoKey;
      s.transport_stream_id = 0xFFFF;
      s.remote_key = 24;
      s.channel_index = kPresetEmptyChannel;
    }
  }
  return l;
}();

// Empties the slots and both region keys but leaves the label alone, so loading an area keeps the
// bank's label.
void clear_bank(ISDBT_PRESET_BANK& b) {
  for (auto& s : b.slots) {
    s = ISDBT_PRESET_SLOT{};
    s.group_key = kPresetNoKey;
    s.transport_stream_id = 0xFFFF;
    s.remote_key = 24;
    s.channel_index = kPresetEmptyChannel;
  }
  b.first_key_low = b.first_key_high = kPresetNoKey;
}

// The common range check of the slot getters. It gives null for every bank but 0, and each getter
// turns that null into its own fallback value.
const ISDBT_PRESET_SLOT* slot_of(int bank, int slot) {
  if (bank != 0 || slot < 0 || slot >= kPresetSlots) return nullptr;
  return &g_list.banks[0].slots[slot];
}

// Does not check slot: callers must pass 0 to kPresetSlots - 1.
bool filled(int slot) {
  return g_list.banks[g_list.current_bank].slots[slot].channel_index != kPresetEmptyChannel;
}

// Remembers the first key seen in each range, and later ones do not replace it. Keys 12, 3, 15 in
// that order leave low = 3 and high = 12; a key above 63 is ignored.
void note_key(ISDBT_PRESET_BANK& b, uint8_t key) {
  if (key < 10 && b.first_key_low == kPresetNoKey) b.first_key_low = key;
  if (key >= 10 && key <= 63 && b.first_key_high == kPresetNoKey) b.first_key_high = key;
}

}  // namespace

// Affects later lookups only; names already copied into slots stay in the old language.
int ISDBT_Set_RegionNameLanguage(int language) {
  if (language != 0 && language != 1) return 0;
  g_language = language;
  return 1;
}

int ISDBT_Get_RegionNameLanguage() { return g_language; }

const char* ISDBT_Get_RegionName(int id) {
  // Binary search by id (the table holds every id in order).
  int lo = 0, hi = kRegionNameCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int v = g_RegionNameTable[mid].id;
    if (v == id) {
      // Id 0 means "no name", so it gives null just like an id that is not found.
      if (id == 0) return nullptr;
      const auto& r = g_RegionNameTable[mid];
      return g_language == 0 ? r.english : r.japanese;
    }
    if (v < id)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// Returns -1 for a bad area, which keeps it apart from an area with no items.
int ISDBT_Get_PresetAreaChannelCount(int area_index) {
  if (area_index < 0 || area_index >= kAreaPresetCount) return -1;
  return g_AreaPresetTable[area_index].count;
}

int ISDBT_Get_PresetAreaChannelNumber(int n, int area_index) {
  if (area_index < 0 || area_index >= kAreaPresetCount) return -1;
  const auto& a = g_AreaPresetTable[area_index];
  if (n < 0 || n >= a.count) return -1;
  return a.items[n].channel_index;
}

int ISDBT_Reset_PresetChannelList(int bank) {
  if (bank != 0) return 0;
  clear_bank(g_list.banks[0]);
  // Wipes the whole label first, so no bytes of a longer old label remain behind the new text.
  std::memset(g_list.banks[0].label, 0, sizeof g_list.banks[0].label);
  std::strcpy(g_list.banks[0].label, "PRESET 1");
  return 1;
}

int ISDBT_Reset_CurPresetChannelList() {
  return ISDBT_Reset_PresetChannelList(g_list.current_bank);
}

// Also empties the bank, so the option must be set before an area is loaded, not after.
void ISDBT_Set_PresetOption(int flag) {
  g_list.option = flag ? 1 : 0;
  g_list.current_bank = 0;
  ISDBT_Reset_PresetChannelList(0);
}

// Unlike ISDBT_Reset_PresetChannelList, this keeps the label and moves the current slot back to 0.
void ISDBT_Reset_PresetBank(int bank) {
  if (bank != 0) return;
  clear_bank(g_list.banks[0]);
  if (g_list.current_bank == 0) g_list.current_slot = 0;
}

void ISDBT_Reset_CurPresetBank() { ISDBT_Reset_PresetBank(g_list.current_bank); }

int ISDBT_Set_PresetChannelListByAreaIndex(int bank, int area_index) {
  // Checked before clear_bank, so a bad argument leaves the present list untouched.
  if (bank != 0 || area_index < 0 || area_index >= kAreaPresetCount) return 0;
  ISDBT_PRESET_BANK& b = g_list.banks[0];
  clear_bank(b);
  const ISDBT_AREA_PRESET& area = g_AreaPresetTable[area_index];
  // Counts filled slots apart from the item index, so skipped items leave no gap: if item 1 has no
  // station, items 0 and 2 land in slots 0 and 1.
  int next = 0;
  for (int i = 0; i < area.count && next < kPresetSlots; ++i) {
    const ISDBT_PRESET_ITEM& item = area.items[i];
    if (item.group_key >= kBroadcasterGroupCount) continue;
    const ISDBT_BROADCASTER_GROUP& g = g_BroadcasterGroupTable[item.group_key];
    const ISDBT_BROADCASTER_ENTRY* station = nullptr;
    for (int e = 0; e < g.count && !station; ++e)
      if (g.entries[e].remote_key == item.remote_key) station = &g.entries[e];
    if (!station) continue;  // the item takes no slot
    ISDBT_PRESET_SLOT& s = b.slots[next++];
    s.transport_stream_id = station->transport_stream_id;
    std::memset(s.name, 0, sizeof s.name);
    if (const char* name = ISDBT_Get_RegionName(station->name_id))
      std::strncpy(s.name, name, 30);  // cut to 30 bytes, always terminated
    s.group_key = item.group_key;
    s.remote_key = item.remote_key;
    s.channel_index = item.channel_index;
    note_key(b, item.group_key);
  }
  return 1;
}

// Area codes 10 to 62 map to table indexes 0 to 52; the callee checks the index against the table
// size again.
int ISDBT_Set_CurPresetChannelListByRegion(int area_code) {
  if (area_code < 10 || area_code > 62) {
    std::printf("[%s] Areacode must be %d ~ %d \n", "ISDBT_Set_CurPresetChannelListByRegion", 10,
                62);
    return 0;
  }
  return ISDBT_Set_PresetChannelListByAreaIndex(g_list.current_bank, area_code - 10);
}

int ISDBT_Get_PresetBank() { return g_list.current_bank; }

int ISDBT_Set_PresetBank0(int arg) {
  if (arg != 0) return 0;
  g_list.current_bank = 0;
  return 1;
}

uint8_t ISDBT_Get_PresetBankRegionKey(int bank, int high) {
  if (bank < 0 || bank > 1) return kPresetNoKey;
  return high ? g_list.banks[bank].first_key_high : g_list.banks[bank].first_key_low;
}
uint8_t ISDBT_Get_CurPresetBankRegionKey(int high) {
  return ISDBT_Get_PresetBankRegionKey(g_list.current_bank, high);
}

uint8_t ISDBT_Get_PresetChannelIndex(int bank, int slot) {
  const auto* s = slot_of(bank, slot);
  if (!s) return kPresetEmptyChannel;
  uint8_t c = s->channel_index;
  // With the option on, the reported index is one lower than the stored one, so 13 reads as 12.
  // Index 0 and the empty marker pass unchanged; ISDBT_Get_PresetSlotEnd returns the stored value.
  if (g_list.option && c != kPresetEmptyChannel && c > 0) --c;
  return c;
}
uint8_t ISDBT_Get_CurPresetChannelIndex(int slot) {
  return ISDBT_Get_PresetChannelIndex(g_list.current_bank, slot);
}

// The pointer leads into the list itself, so its text changes when the slot is reloaded or
// cleared.
const char* ISDBT_Get_PresetName(int bank, int slot) {
  const auto* s = slot_of(bank, slot);
  return s ? s->name : nullptr;
}
const char* ISDBT_Get_CurPresetName(int slot) {
  return ISDBT_Get_PresetName(g_list.current_bank, slot);
}

uint8_t ISDBT_Get_PresetRemoconKey(int bank, int slot) {
  const auto* s = slot_of(bank, slot);
  return s ? s->remote_key : 0;
}
uint8_t ISDBT_Get_CurPresetRemoconKey(int slot) {
  return ISDBT_Get_PresetRemoconKey(g_list.current_bank, slot);
}

uint8_t ISDBT_Get_PresetGroupKey(int bank, int slot) {
  const auto* s = slot_of(bank, slot);
  return s ? s->group_key : 0;
}
uint8_t ISDBT_Get_CurPresetGroupKey(int slot) {
  return ISDBT_Get_PresetGroupKey(g_list.current_bank, slot);
}
// Echoes the slot number when it is valid, else 0, so a result of 0 does not tell the two cases
// apart.
int ISDBT_Get_PresetGroupKeySlot(int bank, int slot) { return slot_of(bank, slot) ? slot : 0; }

uint16_t ISDBT_Get_PresetTStreamID(int bank, int slot) {
  const auto* s = slot_of(bank, slot);
  return s ? s->transport_stream_id : 0;
}
uint16_t ISDBT_Get_CurPresetTStreamID(int slot) {
  return ISDBT_Get_PresetTStreamID(g_list.current_bank, slot);
}

uint8_t ISDBT_Get_PresetSlotEnd(int bank, int slot) {
  const auto* s = slot_of(bank, slot);
  return s ? s->channel_index : kPresetEmptyChannel;
}

int ISDBT_Get_PresetCurSlot() { return g_list.current_slot; }

int ISDBT_Set_PresetCurSlot(int slot) {
  if (slot < 0 || slot >= kPresetSlots) return 0;
  g_list.current_slot = static_cast<uint8_t>(slot);
  return 1;
}

int ISDBT_Get_PresetFirstSlot() {
  for (int i = 0; i < kPresetSlots; ++i)
    if (filled(i)) return i;
  return kPresetSlots;
}

int ISDBT_Get_PresetNextSlot() {
  // Starts behind the current slot and wraps round; the last step lands on the current slot
  // itself, so a lone filled slot is its own successor. The cursor is not moved.
  for (int step = 1; step <= kPresetSlots; ++step) {
    int i = (g_list.current_slot + step) % kPresetSlots;
    if (filled(i)) return i;
  }
  return kPresetSlots;
}

int ISDBT_Get_PresetPrevSlot() {
  for (int step = 1; step <= kPresetSlots; ++step) {
    // Adding kPresetSlots before subtracting keeps the left operand of % from going negative.
    int i = (g_list.current_slot + kPresetSlots - step) % kPresetSlots;
    if (filled(i)) return i;
  }
  return kPresetSlots;
}

int ISDBT_Get_PresetCount() {
  int n = 0;
  for (int i = 0; i < kPresetSlots; ++i) n += filled(i);
  return n;
}

int ISDBT_Set_PresetChannel(int slot, const ISDBT_PRESET_SLOT* record) {
  if (slot < 0 || slot >= kPresetSlots || !record) return 0;
  ISDBT_PRESET_BANK& b = g_list.banks[g_list.current_bank];
  ISDBT_PRESET_SLOT& s = b.slots[slot];
  s.group_key = record->group_key;
  s.transport_stream_id = record->transport_stream_id;
  s.value = record->value;
  std::memcpy(s.name, record->name, sizeof s.name);
  // Forces a terminator, since the record's name is copied as raw bytes and may lack one.
  s.name[sizeof s.name - 1] = '\0';
  s.remote_key = record->remote_key;
  s.channel_index = record->channel_index;
  note_key(b, record->group_key);
  return 1;
}

// Gives a live view, not a snapshot: later setters show through it, and channel indexes appear
// without the option's adjustment.
const ISDBT_PRESET_LIST* ISDBT_Get_PresetList() { return &g_list; }
