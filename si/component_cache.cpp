/*
 * Gathers one programme's streams into a single file-wide record that the getters read. Sections
 * must take effect in the order PAT, PMT, object descriptors: the PAT empties the record, the PMT
 * creates a slot per accepted stream, and the descriptors fill those slots, matched by ES_ID. The
 * state moves 1, 2, 8 along that path, and a table arriving early does not advance it. Streams are
 * remembered as slot indices, with kCompNone meaning not found.
 */
#include "si/component_cache.h"

#include <algorithm>
#include <cstring>

namespace {

// Index 0 is a real slot, so zero-initialising alone would make all four roles point at the first
// component.
ISDBT_COMP_INFO g_comp = [] {
  ISDBT_COMP_INFO c{};
  c.od_slot = c.scene_slot = c.video_slot = c.audio_slot = kCompNone;
  return c;
}();

void clear() {
  g_comp = ISDBT_COMP_INFO{};
  g_comp.od_slot = g_comp.scene_slot = g_comp.video_slot = g_comp.audio_slot = kCompNone;
}

ISDBT_COMP_SLOT* slot_by_es_id(uint16_t es_id, uint8_t* index) {
  for (int i = 0; i < g_comp.component_count; ++i)
    if (g_comp.slots[i].ES_ID == es_id) {
      if (index) *index = static_cast<uint8_t>(i);
      return &g_comp.slots[i];
    }
  return nullptr;
}

void copy_config(ISDBT_COMP_SLOT& s, const ISDBT_SI_ES_INFO& es) {
  s.objectTypeIndication = es.objectTypeIndication;
  s.streamType = es.streamType;
  s.bufferSizeDB = es.bufferSizeDB;
  s.maxBitrate = es.maxBitrate;
  s.avgBitrate = es.avgBitrate;
  // The length is clamped before the copy so that memcpy cannot run past s.dsi; longer decoder
  // info is cut.
  s.dsi_length = std::min<uint16_t>(es.dsi_length, kSiMaxDecoderSpecificInfo);
  std::memcpy(s.dsi, es.dsi, s.dsi_length);
  s.sl = es.sl;
}

// 0xFFFF lies outside the 13-bit PID range, so it cannot be mistaken for a stream's PID.
uint16_t slot_pid(uint8_t slot) { return slot < kCompSlots ? g_comp.slots[slot].pid : 0xFFFF; }

const uint8_t* slot_dsi(uint8_t slot, int* count) {
  if (slot >= kCompSlots) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = g_comp.slots[slot].dsi_length;
  return g_comp.slots[slot].dsi;
}

}  // namespace

const ISDBT_SL_CONFIG* ISDBT_COMP_GetSLConfig(int kind) {
  // A kind outside 0 to 2 gives null, while a valid kind whose stream is not yet known gives an
  // all-zero config, so null means only a bad argument.
  uint8_t slot = kind == 0   ? g_comp.od_slot
                 : kind == 1 ? g_comp.video_slot
                 : kind == 2 ? g_comp.audio_slot
                             : kCompNone;
  if (kind < 0 || kind > 2) return nullptr;
  if (slot >= kCompSlots) {
    static const ISDBT_SL_CONFIG empty{};
    return &empty;
  }
  return &g_comp.slots[slot].sl;
}

// The pointer leads into the live record, not a snapshot: the next PAT or reset changes what the
// caller sees through it.
const ISDBT_COMP_INFO* ISDBT_COMP_GetInfo() { return g_comp.state == 8 ? &g_comp : nullptr; }
int ISDBT_COMP_GetState() { return g_comp.state; }
int ISDBT_COMP_GetPMTVersion() { return g_comp.pmt_version; }
int ISDBT_COMP_GetProgramCount() { return g_comp.program_count; }
uint16_t ISDBT_COMP_GetODPID() { return slot_pid(g_comp.od_slot); }
uint16_t ISDBT_COMP_GetVideoPID() { return slot_pid(g_comp.video_slot); }
uint16_t ISDBT_COMP_GetAudioPID() { return slot_pid(g_comp.audio_slot); }
const uint8_t* ISDBT_COMP_GetVideoDSI(int* count) { return slot_dsi(g_comp.video_slot, count); }
const uint8_t* ISDBT_COMP_GetAudioDSI(int* count) { return slot_dsi(g_comp.audio_slot, count); }

const ISDBT_COMP_SLOT* ISDBT_COMP_GetDecoderConfig(int video) {
  uint8_t slot = video ? g_comp.video_slot : g_comp.audio_slot;
  return slot < kCompSlots ? &g_comp.slots[slot] : nullptr;
}

// The first slot with the PID wins; on -1 the outputs keep the caller's values.
int ISDBT_COMP_GetByPID(uint16_t pid, uint8_t* object_type, uint8_t* stream_type, uint16_t* es_id) {
  for (int i = 0; i < g_comp.component_count; ++i) {
    const auto& s = g_comp.slots[i];
    if (s.pid != pid) continue;
    if (object_type) *object_type = s.objectTypeIndication;
    if (stream_type) *stream_type = s.streamType;
    if (es_id) *es_id = s.ES_ID;
    return 0;
  }
  return -1;
}

void ISDBT_COMP_Reset() { clear(); }

int ISDBT_COMP_ProcessPAT(int skip, const ISDBT_SI_TABLE* t) {
  if (skip || !t) return 0;
  // Clearing comes before the count test, so even a PAT without entries drops the old programme
  // and leaves state 0.
  clear();
  if (t->u.pat.count == 0) return 0;
  g_comp.state = 1;
  g_comp.pat_version = t->version_number;
  g_comp.transport_stream_id = t->table_id_extension;
  g_comp.program_number = t->u.pat.entries[0].program_number;
  g_comp.pmt_pid = t->u.pat.entries[0].pid;
  g_comp.program_count = 1;
  return 1;
}

int ISDBT_COMP_ProcessPMT(int skip, const ISDBT_SI_TABLE* t) {
  if (skip || !t) return 0;
  g_comp.pcr_pid = t->u.pmt.PCR_PID;
  g_comp.pmt_version = t->version_number;
  g_comp.component_count = 0;
  // The bound stops at 15 components, leaving the last slot unfilled.
  for (const ISDBT_SI_PMT_ES* es = t->u.pmt.streams; es && g_comp.component_count < kCompSlots - 1;
       es = es->next) {
    uint32_t st = es->stream_type;
    // Skipped streams take no slot, so a slot index is not the PMT position: types 0x12, 0x02,
    // 0x13 fill slots 0 and 1.
    if (st != 0x12 && st != 0x1B && st != 0x0F && st != 0x13) continue;
    ISDBT_COMP_SLOT& s = g_comp.slots[g_comp.component_count++];
    s = ISDBT_COMP_SLOT{};
    s.pid = es->elementary_PID;
    for (const ISDBT_SI_DESCRIPTOR* d = es->descriptors; d; d = d->next)
      if (d->tag == kSiDescSl) s.ES_ID = d->u.sl.ES_ID;
  }
  // This pass must follow the stream loop, because the IOD's entries are matched against the
  // ES_IDs stored there.
  for (const ISDBT_SI_DESCRIPTOR* d = t->u.pmt.program_info; d; d = d->next) {
    if (d->tag != kSiDescIod) continue;
    for (const ISDBT_SI_ES_INFO* es = d->u.iod.es_list; es; es = es->next) {
      uint8_t index = kCompNone;
      ISDBT_COMP_SLOT* s = slot_by_es_id(es->ES_ID, &index);
      if (!s) continue;
      copy_config(*s, *es);
      if (es->streamType == 1 && es->dependsOn_ES_ID == 0 && g_comp.od_slot == kCompNone)
        g_comp.od_slot = index;
      if (es->streamType == 3 && g_comp.scene_slot == kCompNone) g_comp.scene_slot = index;
    }
  }
  // Advancing only from 1 lets a repeated PMT leave state 8 alone, so ISDBT_COMP_GetInfo keeps
  // answering.
  if (g_comp.state == 1) g_comp.state = 2;
  return g_comp.component_count;
}

int ISDBT_COMP_ProcessOD(int skip, const ISDBT_SI_TABLE* t) {
  if (skip || !t) return 0;
  for (const ISDBT_SI_OD* od = t->u.od.list; od; od = od->next) {
    for (const ISDBT_SI_ES_INFO* es = od->es_list; es; es = es->next) {
      uint8_t index = kCompNone;
      ISDBT_COMP_SLOT* s = slot_by_es_id(es->ES_ID, &index);
      if (!s) continue;
      copy_config(*s, *es);
      // The first matching stream keeps the role; later ones still get their config copied but do
      // not replace it.
      if (es->streamType == 4 && g_comp.video_slot == kCompNone) g_comp.video_slot = index;
      if (es->streamType == 5 && g_comp.audio_slot == kCompNone) g_comp.audio_slot = index;
      s->od_values[0] = es->ES_ID;
      s->od_values[1] = es->dependsOn_ES_ID;
      s->od_values[2] = es->OCR_ES_Id;
    }
  }
  if (g_comp.state == 2) g_comp.state = 8;
  return 0;
}

// Returns the table id for a handled table (0 for a PAT, so 0 is success), -1 when decoding fails
// and -2 for other tables; the handlers' own results are dropped.
int ISDBT_COMP_ProcessSection(bitparser* bp, const uint8_t* section, int /*request_id*/) {
  ISDBT_SI_TABLE* t = nullptr;
  int ok = ISDBT_PARSER_DecodeSection(bp, section, &t);
  int result = -1;
  if (ok && t) {
    switch (t->table_id) {
      case 0x00:
        ISDBT_COMP_ProcessPAT(0, t);
        result = 0x00;
        break;
      case 0x02:
        ISDBT_COMP_ProcessPMT(0, t);
        result = 0x02;
        break;
      case 0x05:
        ISDBT_COMP_ProcessOD(0, t);
        result = 0x05;
        break;
      case 0x40:
      case 0x70: result = static_cast<int>(t->table_id); break;
      case 0x42: result = 0x42; break;
      case 0x4E: result = 0x4E; break;
      default: result = -2; break;
    }
  }
  // Freed on every path, so the handlers must copy whatever the cache keeps.
  ISDBT_PARSER_FreeTable(&t);
  return result;
}
