// Section decoding: one PSI/SI section into a newly allocated table record.
#include <cstdlib>
#include <cstring>

#include "si/component_cache.h"
#include "si/parser_internal.h"
#include "si/parser_state.h"
#include "si/ts_headers.h"

using namespace kvo::si;
using namespace kvo::si::detail;

namespace kvo::si {
ParserState& parser_state() {
  static ParserState state;
  return state;
}
}  // namespace kvo::si

namespace {

template <typename T>
T* alloc_entry() {
  return static_cast<T*>(ISDBT_PARSER_Alloc(sizeof(T)));
}

// table_id_extension, version, current_next, section numbers.
void read_long_header(bitparser* bp, ISDBT_SI_TABLE* t) {
  t->table_id_extension = static_cast<uint16_t>(bits(bp, 16));
  bits(bp, 2);
  t->version_number = bits(bp, 5);
  t->current_next_indicator = bits(bp, 1);
  t->section_number = bits(bp, 8);
  t->last_section_number = bits(bp, 8);
}

void read_utc(bitparser* bp, uint16_t& mjd, uint8_t& h, uint8_t& m, uint8_t& s) {
  mjd = static_cast<uint16_t>(bits(bp, 16));
  h = bcd(bits(bp, 8));
  m = bcd(bits(bp, 8));
  s = bcd(bits(bp, 8));
}

bool decode_pat(bitparser* bp, ISDBT_SI_TABLE* t, int section_length) {
  int n = std::max(section_length - 9, 0) / 4;
  n = std::min(n, static_cast<int>(bp->remaining) / 4);
  if (n > 0) {
    t->u.pat.entries =
        static_cast<ISDBT_SI_PAT_ENTRY*>(ISDBT_PARSER_Alloc(sizeof(ISDBT_SI_PAT_ENTRY) * n));
    if (!t->u.pat.entries) return false;
  }
  for (int i = 0; i < n; ++i) {
    t->u.pat.entries[i].program_number = static_cast<uint16_t>(bits(bp, 16));
    bits(bp, 3);
    t->u.pat.entries[i].pid = static_cast<uint16_t>(bits(bp, 13));
  }
  t->u.pat.count = static_cast<uint16_t>(n);
  return true;
}

bool is_audio_type(uint32_t st) { return st == 0x03 || st == 0x04 || st == 0x0F || st == 0x13; }
bool is_video_type(uint32_t st) { return st == 0x01 || st == 0x02 || st == 0x12 || st == 0x1B; }

bool decode_pmt(bitparser* bp, ISDBT_SI_TABLE* t, int section_length) {
  auto& st = parser_state();
  auto& pmt = t->u.pmt;
  bits(bp, 3);
  pmt.PCR_PID = static_cast<uint16_t>(bits(bp, 13));
  bits(bp, 4);
  int info_len = static_cast<int>(bits(bp, 12));
  int loop = section_length - 13 - info_len;
  ISDBT_PARSER_ParseDescriptors(bp, info_len, &pmt.program_info);
  pmt.program_info_count = static_cast<uint16_t>(st.descriptor_count);
  loop = clamp_len(bp, loop);
  const uint8_t* end = bp->cur + loop;
  ISDBT_SI_PMT_ES** tail = &pmt.streams;
  while (end - bp->cur >= 5) {
    auto* es = alloc_entry<ISDBT_SI_PMT_ES>();
    if (!es) break;
    es->stream_type = bits(bp, 8);
    bits(bp, 3);
    es->elementary_PID = static_cast<uint16_t>(bits(bp, 13));
    bits(bp, 4);
    int es_len = std::min(static_cast<int>(bits(bp, 12)), static_cast<int>(end - bp->cur));
    ++st.running_stream;
    es->odd_position = st.running_stream & 1;
    uint32_t type = es->stream_type;
    if (is_audio_type(type)) {
      ++st.audio_count;
      es->odd_position = st.audio_count & 1;
    } else if (is_video_type(type)) {
      st.video_present = 1;
      ++st.video_count;
      es->odd_position = st.video_count & 1;
    }
    // LATM audio (0x11) keeps its descriptors too: its language descriptor
    // names the audio tracks of the service.
    bool parse = type < 28 && (is_audio_type(type) || is_video_type(type) || type == 0x06 ||
                               type == 0x0D || type == 0x11);
    if (parse) {
      ISDBT_PARSER_ParseDescriptors(bp, es_len, &es->descriptors);
      es->descriptor_count = static_cast<uint16_t>(st.descriptor_count);
    } else {
      skip(bp, es_len);
    }
    ++st.stream_count;
    *tail = es;
    tail = &es->next;
  }
  seek(bp, end);
  pmt.es_count = static_cast<uint16_t>(st.stream_count);
  pmt.audio_count = static_cast<uint16_t>(st.audio_count);
  pmt.video_present = static_cast<uint8_t>(st.video_present);
  return true;
}

bool decode_nit(bitparser* bp, ISDBT_SI_TABLE* t, int section_length) {
  auto& nit = t->u.nit;
  bits(bp, 4);
  int net_len = static_cast<int>(bits(bp, 12));
  ISDBT_PARSER_ParseDescriptors(bp, net_len, &nit.network_descriptors);
  nit.network_descriptor_count = static_cast<uint16_t>(parser_state().descriptor_count);
  bits(bp, 4);
  bits(bp, 12);  // transport_stream_loop_length; the loop is taken from the section
  nit.ts_count = static_cast<uint16_t>(
      ISDBT_PARSER_ParseNITLoop(bp, section_length - 13 - net_len, &nit.streams));
  return true;
}

bool decode_sdt(bitparser* bp, ISDBT_SI_TABLE* t, int section_length) {
  t->u.sdt.original_network_id = static_cast<uint16_t>(bits(bp, 16));
  bits(bp, 8);
  if (section_length >= 13)
    t->u.sdt.service_count = static_cast<uint16_t>(
        ISDBT_PARSER_ParseSDTLoop(bp, section_length - 12, &t->u.sdt.services));
  return true;
}

bool decode_eit(bitparser* bp, ISDBT_SI_TABLE* t, int section_length) {
  auto& eit = t->u.eit;
  eit.transport_stream_id = static_cast<uint16_t>(bits(bp, 16));
  eit.original_network_id = static_cast<uint16_t>(bits(bp, 16));
  eit.segment_last_section_number = bits(bp, 8);
  eit.last_table_id = bits(bp, 8);
  int loop = clamp_len(bp, section_length - 15);
  const uint8_t* end = bp->cur + loop;
  ISDBT_SI_EIT_EVENT** tail = &eit.events;
  while (end - bp->cur >= 12) {
    auto* ev = alloc_entry<ISDBT_SI_EIT_EVENT>();
    if (!ev) break;
    ev->event_id = static_cast<uint16_t>(bits(bp, 16));
    read_utc(bp, ev->start_mjd, ev->start_hour, ev->start_minute, ev->start_second);
    ev->duration_hour = bcd(bits(bp, 8));
    ev->duration_minute = bcd(bits(bp, 8));
    ev->duration_second = bcd(bits(bp, 8));
    ev->running_status = bits(bp, 3);
    ev->free_CA_mode = bits(bp, 1);
    int desc_len = static_cast<int>(bits(bp, 12));
    *tail = ev;
    tail = &ev->next;
    ++eit.event_count;
    if (desc_len > end - bp->cur) break;  // kept without descriptors; the loop ends
    ISDBT_PARSER_ParseDescriptors(bp, desc_len, &ev->descriptors);
    ev->descriptor_count = static_cast<uint16_t>(parser_state().descriptor_count);
  }
  seek(bp, end);
  return true;
}

bool decode_rst(bitparser* bp, ISDBT_SI_TABLE* t, int section_length) {
  int n = std::min(section_length, static_cast<int>(bp->remaining)) / 9;
  ISDBT_SI_RST_ENTRY** tail = &t->u.rst.entries;
  for (int i = 0; i < n; ++i) {
    auto* e = alloc_entry<ISDBT_SI_RST_ENTRY>();
    if (!e) break;
    e->transport_stream_id = static_cast<uint16_t>(bits(bp, 16));
    e->original_network_id = static_cast<uint16_t>(bits(bp, 16));
    e->service_id = static_cast<uint16_t>(bits(bp, 16));
    e->event_id = static_cast<uint16_t>(bits(bp, 16));
    bits(bp, 5);
    e->running_status = bits(bp, 3);
    *tail = e;
    tail = &e->next;
    ++t->u.rst.count;
  }
  return true;
}

bool decode_tot(bitparser* bp, ISDBT_SI_TABLE* t) {
  auto& tm = t->u.time;
  read_utc(bp, tm.mjd, tm.hour, tm.minute, tm.second);
  bits(bp, 4);
  int len = static_cast<int>(bits(bp, 12));
  ISDBT_PARSER_ParseDescriptors(bp, len, &tm.descriptors);
  tm.descriptor_count = static_cast<uint8_t>(parser_state().descriptor_count);
  return true;
}

bool decode_bit(bitparser* bp, ISDBT_SI_TABLE* t, int section_length) {
  auto& b = t->u.bit;
  bits(bp, 3);
  b.broadcast_view_propriety = bits(bp, 1);
  int first_len = static_cast<int>(bits(bp, 12));
  ISDBT_PARSER_ParseDescriptors(bp, first_len, &b.descriptors);
  b.descriptor_count = static_cast<uint16_t>(parser_state().descriptor_count);
  b.broadcaster_count = static_cast<uint16_t>(
      ISDBT_PARSER_ParseBITLoop(bp, section_length - 11 - first_len, &b.broadcasters));
  return true;
}

bool decode_cdt(bitparser* bp, ISDBT_SI_TABLE* t, int section_length) {
  auto& c = t->u.cdt;
  c.original_network_id = static_cast<uint16_t>(bits(bp, 16));
  c.data_type = bits(bp, 8);
  bits(bp, 4);
  int loop = static_cast<int>(bits(bp, 12));
  skip(bp, loop);
  if (!(loop < section_length - 14 && c.data_type == 1 && t->section_number <= 5)) return false;
  c.logo_type = bits(bp, 8);
  bits(bp, 7);
  c.logo_id = static_cast<uint16_t>(bits(bp, 9));
  bits(bp, 4);
  c.logo_version = static_cast<uint16_t>(bits(bp, 12));
  c.data_size = static_cast<uint16_t>(bits(bp, 16));
  int room = std::min(section_length - loop - 21, static_cast<int>(bp->remaining));
  if (c.data_size > room || bp->error) {
    c.logo_type = c.logo_id = c.logo_version = c.data_size = 0;
    return false;
  }
  if (c.data_size > 0) {
    c.data = static_cast<uint8_t*>(ISDBT_PARSER_AllocEx(c.data_size));
    if (!c.data) return false;
    read_bytes(bp, c.data, c.data_size, c.data_size);
  }
  return true;
}

bool decode_od(bitparser* bp, ISDBT_SI_TABLE* t, int section_length) {
  auto& od = t->u.od;
  // Bytes of the section body before the CRC.
  const uint8_t* end = bp->cur + clamp_len(bp, section_length - 9);
  ISDBT_SL_HEADER sl{};
  const uint8_t* payload = nullptr;
  int hl = ISDBT_PARSER_ParseSLHeader(bp, bp->cur, &payload, ISDBT_COMP_GetSLConfig(0), &sl);
  if (hl < 0 || bp->cur >= end) return true;  // nothing after the SL header
  uint32_t cmd = bits(bp, 8);
  int size = 0;
  for (int i = 0; i < 4 && bp->cur < end; ++i) {
    uint32_t b = bits(bp, 8);
    size = (size << 7) | static_cast<int>(b & 0x7F);
    if (!(b & 0x80)) break;
  }
  if (cmd != 1) return true;
  const uint8_t* cmd_end = bp->cur + std::min(size, std::max(0, static_cast<int>(end - bp->cur)));
  ISDBT_SI_OD** tail = &od.list;
  while (cmd_end - bp->cur >= 2) {
    uint32_t tag = bits(bp, 8);
    if (tag != 1 && tag != 2) break;
    int dsize = 0;
    for (int i = 0; i < 4 && bp->cur < cmd_end; ++i) {
      uint32_t b = bits(bp, 8);
      dsize = (dsize << 7) | static_cast<int>(b & 0x7F);
      if (!(b & 0x80)) break;
    }
    const uint8_t* desc_end =
        bp->cur + std::min(dsize, std::max(0, static_cast<int>(cmd_end - bp->cur)));
    auto* o = alloc_entry<ISDBT_SI_OD>();
    if (!o) break;
    o->tag = tag;
    o->ObjectDescriptorID = static_cast<uint16_t>(bits(bp, 10));
    uint32_t url = bits(bp, 1);
    if (tag == 2) {
      bits(bp, 1);
      bits(bp, 4);
      if (!url) skip(bp, std::min(5, std::max(0, static_cast<int>(desc_end - bp->cur))));
    } else {
      bits(bp, 5);
    }
    if (!url && bp->cur < desc_end)
      o->es_count = static_cast<uint16_t>(
          ISDBT_PARSER_ParseESDescriptors(bp, static_cast<int>(desc_end - bp->cur), &o->es_list));
    seek(bp, desc_end);
    *tail = o;
    tail = &o->next;
    ++od.count;
  }
  return true;
}

}  // namespace

int ISDBT_PARSER_DecodeSectionEx(bitparser* bp, const uint8_t* section, size_t size,
                                 ISDBT_SI_TABLE** out) {
  if (out) *out = nullptr;
  if (!bp || !section || !out || size < 3) return 0;
  auto& st = parser_state();
  st = ParserState{};

  bitparser_init(bp, section, static_cast<uint16_t>(std::min<size_t>(size, 4)));
  uint32_t table_id = bits(bp, 8);
  uint32_t syntax = bits(bp, 1);
  if (syntax == 0 && table_id != 0x70 && table_id != 0x71 && table_id != 0x73) return 0;
  bits(bp, 3);
  int section_length = static_cast<int>(bits(bp, 12));
  // From here on nothing beyond the section, nor beyond the bytes held, is read.
  size_t avail = std::min<size_t>(size - 3, static_cast<size_t>(section_length));
  bitparser_init(bp, section + 3, static_cast<uint16_t>(avail));
  bp->error = 0;

  bool long_header = true;
  switch (table_id) {
    case 0x00:
    case 0x02:
    case 0x05:
    case 0x40:
    case 0x41:
    case 0x4A:
    case 0x42:
    case 0x46:
    case 0xC4:
    case 0xC8: break;
    case 0x70:
    case 0x71:
    case 0x73: long_header = false; break;
    default:
      if (table_id >= 0x4E && table_id <= 0x6F) break;
      return 0;  // not a table this parser decodes
  }

  auto* t = static_cast<ISDBT_SI_TABLE*>(ISDBT_PARSER_Alloc(sizeof(ISDBT_SI_TABLE)));
  if (!t) return 0;
  *out = t;
  t->table_id = table_id;
  if (long_header) read_long_header(bp, t);

  bool ok = false;
  switch (table_id) {
    case 0x00: ok = decode_pat(bp, t, section_length); break;
    case 0x02: ok = decode_pmt(bp, t, section_length); break;
    case 0x05: ok = decode_od(bp, t, section_length); break;
    case 0x40:
    case 0x41:
    case 0x4A: ok = decode_nit(bp, t, section_length); break;
    case 0x42:
    case 0x46: ok = decode_sdt(bp, t, section_length); break;
    case 0x70:
      read_utc(bp, t->u.time.mjd, t->u.time.hour, t->u.time.minute, t->u.time.second);
      ok = true;
      break;
    case 0x71: ok = decode_rst(bp, t, section_length); break;
    case 0x73: ok = decode_tot(bp, t); break;
    case 0xC4: ok = decode_bit(bp, t, section_length); break;
    case 0xC8: ok = decode_cdt(bp, t, section_length); break;
    default: ok = decode_eit(bp, t, section_length); break;
  }
  return ok ? 1 : 0;
}

int ISDBT_PARSER_DecodeSection(bitparser* bp, const uint8_t* section, ISDBT_SI_TABLE** out) {
  if (out) *out = nullptr;
  if (!section) return 0;
  size_t length = 3 + (((section[1] & 0x0F) << 8) | section[2]);
  return ISDBT_PARSER_DecodeSectionEx(bp, section, length, out);
}

// ---------------------------------------------------------------------------
// Entry loops

int ISDBT_PARSER_ParseNITLoop(bitparser* bp, int loop_length, ISDBT_SI_NIT_TS** out) {
  if (!bp || !out) return 0;
  *out = nullptr;
  const uint8_t* end = bp->cur + clamp_len(bp, loop_length);
  ISDBT_SI_NIT_TS** tail = out;
  int count = 0;
  while (end - bp->cur >= 6) {
    auto* ts = alloc_entry<ISDBT_SI_NIT_TS>();
    if (!ts) break;
    ts->transport_stream_id = static_cast<uint16_t>(bits(bp, 16));
    ts->original_network_id = static_cast<uint16_t>(bits(bp, 16));
    bits(bp, 4);
    int len = std::min(static_cast<int>(bits(bp, 12)), static_cast<int>(end - bp->cur));
    ISDBT_PARSER_ParseDescriptors(bp, len, &ts->descriptors);
    ts->descriptor_count = static_cast<uint16_t>(parser_state().descriptor_count);
    *tail = ts;
    tail = &ts->next;
    ++count;
  }
  seek(bp, end);
  return count;
}

int ISDBT_PARSER_ParseSDTLoop(bitparser* bp, int loop_length, ISDBT_SI_SDT_SERVICE** out) {
  if (!bp || !out) return 0;
  *out = nullptr;
  const uint8_t* end = bp->cur + clamp_len(bp, loop_length);
  ISDBT_SI_SDT_SERVICE** tail = out;
  int count = 0;
  while (end - bp->cur >= 5) {
    auto* s = alloc_entry<ISDBT_SI_SDT_SERVICE>();
    if (!s) break;
    s->service_id = static_cast<uint16_t>(bits(bp, 16));
    bits(bp, 3);
    bits(bp, 3);
    s->EIT_schedule_flag = bits(bp, 1);
    s->EIT_present_following_flag = bits(bp, 1);
    s->running_status = bits(bp, 3);
    if (s->running_status == 2 || s->running_status == 3) s->running_status = 1;
    s->free_CA_mode = bits(bp, 1);
    int len = std::min(static_cast<int>(bits(bp, 12)), static_cast<int>(end - bp->cur));
    ISDBT_PARSER_ParseDescriptors(bp, len, &s->descriptors);
    s->descriptor_count = static_cast<uint16_t>(parser_state().descriptor_count);
    *tail = s;
    tail = &s->next;
    ++count;
  }
  seek(bp, end);
  return count;
}

int ISDBT_PARSER_ParseBITLoop(bitparser* bp, int loop_length, ISDBT_SI_BIT_BROADCASTER** out) {
  if (!bp || !out) return 0;
  *out = nullptr;
  const uint8_t* end = bp->cur + clamp_len(bp, loop_length);
  ISDBT_SI_BIT_BROADCASTER** tail = out;
  int count = 0;
  while (end - bp->cur >= 3) {
    auto* b = alloc_entry<ISDBT_SI_BIT_BROADCASTER>();
    if (!b) break;
    bits(bp, 8);  // broadcaster_id
    bits(bp, 4);
    int len = std::min(static_cast<int>(bits(bp, 12)), static_cast<int>(end - bp->cur));
    ISDBT_PARSER_ParseDescriptors(bp, len, &b->descriptors);
    b->descriptor_count = static_cast<uint16_t>(parser_state().descriptor_count);
    *tail = b;
    tail = &b->next;
    ++count;
  }
  seek(bp, end);
  return count;
}
