/*
 * Filters PSI/SI sections by version, decodes those that pass and hands each record to the hook
 * for its table id. ISDBT_TSPARSE_ProcessTableEx drives the path: pre-filter, decoding into
 * g_pSI_Table, dispatch, then release of the record. The pre-filter compares a section's version
 * with one of two stores: a registry keyed by request id, or, for EIT, a list of SEC_INFO records
 * keyed by service id. Both stores are guarded by g_tables_lock, which the public functions take
 * and the internal helpers that touch the stores expect to be held already.
 */
#include "si/table_dispatcher.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "captions/bits/bitparser.h"
#include "si/si_state.h"

ISDBT_SI_TABLE* g_pSI_Table = nullptr;

namespace {

// A section's version field has 5 bits (0..31), so 255 can never match one and stands for "nothing
// stored". A key of -1 marks a free slot.
struct RegistrySlot {
  uint8_t version = 255;
  uint8_t table_id = 255;
  int32_t key = -1;
};

constexpr int kRegistrySlots = 511;
std::array<RegistrySlot, kRegistrySlots> g_registry;
SEC_INFO* g_sec_info = nullptr;
ISDBT_TSPARSE_HOOKS g_hooks{};
// The registry and the section tracking are reset from the command and
// process-layer threads while the section decoder thread filters: one lock
// keeps a reset from freeing a record the filter is using.
std::mutex g_tables_lock;

SEC_INFO* find_or_create_sec_info(uint16_t service_id);
int eit_version(uint16_t service_id, int table_id);
void set_version(int request_id, int table_id, int version);

bool versioned_table(int tid) {
  return tid == 0x00 || tid == 0x02 || tid == 0x40 || tid == 0x42 || tid == 0xC8;
}

int registered_version(int request_id) {
  for (const auto& s : g_registry)
    if (s.key == request_id) return s.version;
  return 255;
}

bool is_play_state() { return g_hooks.is_play_state && g_hooks.is_play_state(); }

// Sections of a table flagged from 0 up to last.
int flagged(const uint8_t* row, int last) {
  int n = 0;
  for (int i = 0; i <= last; ++i) n += row[i] ? 1 : 0;
  return n;
}

// A purge the tracking asks for: made after the tables lock is released, so
// that a hook may call back into the dispatcher.
struct PendingPurge {
  int tid = -1;  // -1: none
  uint16_t service_id = 0;
};

void run_purge(const PendingPurge& p) {
  if (p.tid < 0) return;
  if (p.tid == 0x4E) {
    if (g_hooks.purge_pf_events) g_hooks.purge_pf_events(p.service_id, p.tid);
  } else if (g_hooks.purge_schedule_events) {
    g_hooks.purge_schedule_events(p.service_id, p.tid);
  }
}

// EIT section tracking (steps 8 to 13 of the pre-filter).
int track_eit(int tid, uint16_t service_id, int version, int section_number,
              int last_section_number, int segment_last, PendingPurge* purge) {
  SEC_INFO* info = find_or_create_sec_info(service_id);
  if (!info) {
    std::printf("[ISDBT_PARSER][%d] SEC_INFO is NULL!\n", 185);
    return tid;
  }
  // Maps table ids 0x4E..0x6D to rows 0..31, so 0x50 uses row 2.
  int idx = tid - 0x4E;
  if (info->versions[idx] == version) {
    std::printf("[ISDBT_PARSER][%d] SEC_INFO is already updated!!\n", 192);
    return tid;
  }
  uint8_t* row = info->flags[idx];
  // With no section below the last one flagged, collection of this table is only starting, so the
  // events stored for it are to be purged. The request is just noted here because the tables lock
  // is still held.
  if (last_section_number == 0 || flagged(row, last_section_number - 1) == 0) {
    purge->tid = tid;
    purge->service_id = service_id;
  }
  row[section_number] = 1;
  if (tid >= 0x50 && tid <= 0x5F) {
    // A schedule segment spans 8 section numbers but may end early. Section 9 with segment_last 9
    // gives seg_start 8; once 8 and 9 are both flagged, 8..15 are all marked, so the numbers that
    // are not sent cannot hold up completion.
    int seg_start = section_number & ~7;
    if (seg_start <= segment_last) {
      bool all = true;
      for (int i = seg_start; i <= segment_last; ++i) all = all && row[i];
      if (all)
        for (int i = seg_start; i < seg_start + 8 && i < kSecInfoRow; ++i) row[i] = 1;
    }
  }
  int count = flagged(row, last_section_number);
  // Segments cover three hours each, and those of today that have passed are credited as received:
  // an hour of 7 adds 2 * 8 = 16.
  if (tid == 0x50 || tid == 0x58) count += (ISDBT_TSPARSE_GetTOTHour() / 3) * 8;
  // Section numbers start at 0, so a table with last section 15 is complete at a count of 16. The
  // version is stored only then; storing it earlier would make the pre-filter drop the sections
  // still to come.
  if (count > last_section_number) {
    info->versions[idx] = static_cast<uint8_t>(version);
    for (auto& r : info->flags)
      for (auto& f : r) f = 0;
    std::printf("[EIT_dbg] table done. svc 0x%04X, tid 0x%02X, ver %d, j %d\n", service_id, tid,
                version, count);
  }
  return tid;
}

}  // namespace

// A null argument clears all hooks. The play state then reads as false, and the pre-filter stops
// recording versions.
void ISDBT_TSPARSE_SetHooks(const ISDBT_TSPARSE_HOOKS* hooks) {
  g_hooks = hooks ? *hooks : ISDBT_TSPARSE_HOOKS{};
}

void ISDBT_TSPARSE_Init() { g_pSI_Table = nullptr; }

namespace {

SEC_INFO* find_or_create_sec_info(uint16_t service_id) {
  for (SEC_INFO* s = g_sec_info; s; s = s->next)
    if (s->service_id == service_id) return s;
  auto* s = static_cast<SEC_INFO*>(std::calloc(1, sizeof(SEC_INFO)));
  if (!s) {
    std::printf("[ISDBT_PARSER][%d] malloc error!\n", 157);
    return nullptr;
  }
  std::printf("[EIT_dbg] GetEITSection alloc\n");
  s->service_id = service_id;
  // The zeroed memory suits the flags but not the versions, since 0 is a valid version and would
  // match a real section.
  for (auto& v : s->versions) v = 255;
  s->next = g_sec_info;
  g_sec_info = s;
  return s;
}

int eit_version(uint16_t service_id, int table_id) {
  if (table_id < 0x4E || table_id > 0x6D) return 255;
  for (SEC_INFO* s = g_sec_info; s; s = s->next)
    if (s->service_id == service_id) return s->versions[table_id - 0x4E];
  std::printf("[ISDBT_PARSER][%d] SEC_INFO is NULL!\n", 261);
  return 255;
}

void set_version(int request_id, int table_id, int version) {
  if (!versioned_table(table_id) || version < 0 || version >= 32) return;
  // Slots fill from the front and are emptied only all together by a reset, so an existing entry
  // for request_id is met before the first free slot and no duplicate arises. When all slots are
  // taken by other ids, nothing is stored and the lookup keeps returning 255.
  for (auto& s : g_registry) {
    if (s.key == -1 || s.key == request_id) {
      s.version = static_cast<uint8_t>(version);
      s.table_id = static_cast<uint8_t>(table_id);
      s.key = request_id;
      return;
    }
  }
}

}  // namespace

// The record stays owned by the list, and ISDBT_TSPARSE_ResetTables frees it, so the pointer must
// not be used after a reset.
SEC_INFO* GetEITSection(uint16_t service_id) {
  std::lock_guard<std::mutex> lock(g_tables_lock);
  return find_or_create_sec_info(service_id);
}

int ISDBT_TSPARSE_GetEITVersion(uint16_t service_id, int table_id) {
  std::lock_guard<std::mutex> lock(g_tables_lock);
  return eit_version(service_id, table_id);
}

void ISDBT_TSPARSE_SetTableVersion(int request_id, int table_id, int version) {
  std::lock_guard<std::mutex> lock(g_tables_lock);
  set_version(request_id, table_id, version);
}

int ISDBT_TSPARSE_GetTableVersion(int request_id) {
  std::lock_guard<std::mutex> lock(g_tables_lock);
  return registered_version(request_id);
}

int ISDBT_TSPARSE_GetRegistryUsed() {
  std::lock_guard<std::mutex> lock(g_tables_lock);
  int n = 0;
  for (const auto& s : g_registry) n += s.key != -1;
  return n;
}

void ISDBT_TSPARSE_ResetTables() {
  std::lock_guard<std::mutex> lock(g_tables_lock);
  g_registry.fill(RegistrySlot{});
  while (g_sec_info) {
    SEC_INFO* next = g_sec_info->next;
    std::free(g_sec_info);
    g_sec_info = next;
  }
}

// Returns the table id when the section should be processed, -1 when it is to be dropped and -2
// when it is malformed. These differ from the kSi results, and ISDBT_TSPARSE_ProcessTableEx
// translates them. Table ids that are not version-tracked pass on their first byte alone.
int ISDBT_TSPARSE_CheckSectionEx(bitparser* bp, const uint8_t* section, size_t size,
                                 int request_id) {
  if (!bp || !section || size < 1) return -1;
  int tid = section[0];
  bool eit_sched = tid >= 0x50 && tid <= 0x5F;
  if (!versioned_table(tid) && tid != 0x4E && !eit_sched) return tid;
  if (size < 8) return -2;  // too short for the long header

  // The engine's hooks are called outside the tables lock: a hook may call
  // back into the dispatcher.
  const bool play = is_play_state();
  PendingPurge purge;
  // The lock lives inside the lambda, so every return releases it before run_purge is called
  // below.
  const int result = [&]() -> int {
    std::lock_guard<std::mutex> lock(g_tables_lock);
    bitparser_init(bp, section, static_cast<uint16_t>(std::min<size_t>(size, 14)));
    using kvo::si::bits;
    bits(bp, 24);
    uint32_t ext = bits(bp, 16);
    // Byte 5 holds 2 reserved bits, the version and the current/next bit: 0xC7 gives version 3 and
    // current_next 1.
    bits(bp, 2);
    int version = static_cast<int>(bits(bp, 5));
    int current_next = static_cast<int>(bits(bp, 1));
    int section_number = static_cast<int>(bits(bp, 8));
    int last_section_number = static_cast<int>(bits(bp, 8));

    int stored = 255;
    int segment_last = 0;
    if (tid == 0x4E || eit_sched) {
      // An EIT section that is not yet current is passed on without a version check or tracking.
      if (current_next == 0) return tid;
      if (size < 14) return -2;
      bits(bp, 16);  // transport_stream_id
      bits(bp, 16);  // original_network_id
      segment_last = static_cast<int>(bits(bp, 8));
      if (tid == 0x4E && section_number > 3) return -2;
      if (tid >= 0x58) return -1;  // these schedule tables are never processed
      stored = eit_version(static_cast<uint16_t>(ext), tid);
    } else {
      stored = registered_version(request_id);
    }
    if (version == stored) return -1;
    // Outside the play state nothing is recorded, so the same version passes again later.
    if (!play) return tid;
    if (tid == 0x00 || tid == 0x02 || tid == 0x40 || tid == 0x42) {
      set_version(request_id, tid, version);
      return tid;
    }
    if (tid == 0xC8) {
      // Registering on an earlier section would make the version test above drop the rest of the
      // table.
      if (section_number == last_section_number) set_version(request_id, tid, version);
      return tid;
    }
    return track_eit(tid, static_cast<uint16_t>(ext), version, section_number, last_section_number,
                     segment_last, &purge);
  }();
  run_purge(purge);
  return result;
}

int ISDBT_TSPARSE_CheckSection(bitparser* bp, const uint8_t* section, int request_id) {
  if (!section) return -1;
  // The 12-bit length counts the bytes after the first three: 0xB0 0x0D gives 13, hence 16 in all.
  // The caller must hold that many bytes at section.
  size_t size = 3 + (((section[1] & 0x0F) << 8) | section[2]);
  return ISDBT_TSPARSE_CheckSectionEx(bp, section, size, request_id);
}

int ISDBT_TSPARSE_ProcessTableEx(bitparser* bp, const uint8_t* section, size_t size,
                                 int request_id) {
  int pre = ISDBT_TSPARSE_CheckSectionEx(bp, section, size, request_id);
  if (pre == -1) return kSiSkipped;
  if (pre == -2) return kSiFailed;

  // The record sits in a global that the tables lock does not cover, so sections must be processed
  // one at a time. Handlers get a pointer that is valid only during their call, as the record is
  // freed before returning.
  g_pSI_Table = nullptr;
  int ok = ISDBT_PARSER_DecodeSectionEx(bp, section, size, &g_pSI_Table);
  if (!g_pSI_Table) {
    std::printf("%s %d error : g_pSI_Table is NULL\n", "ISDBT_TSPARSE_ProcessTable", 2842);
    return kSiFailed;
  }
  if (!ok) {
    ISDBT_PARSER_FreeTable(&g_pSI_Table);
    return kSiFailed;
  }

  ISDBT_SI_TABLE* t = g_pSI_Table;
  int tid = static_cast<int>(t->table_id);
  int first = t->section_number == 0;
  int last = t->section_number == t->last_section_number;
  // These tables consist of a single section, so handlers see it as both first and last.
  if (tid == 0x70 || tid == 0x71) first = last = 1;

  auto run = [&](ISDBT_TABLE_HANDLER h) { return h ? h(first, last, t) : 0; };
  int result = tid;
  int hr = 0;
  switch (tid) {
    case 0x00:
      hr = run(g_hooks.pat);
      result = 0;
      break;
    case 0x02:
      hr = run(g_hooks.pmt);
      result = 2;
      break;
    case 0x05: result = 1; break;
    case 0x40:
      if (g_hooks.clear_channel_lists) g_hooks.clear_channel_lists();
      hr = run(g_hooks.nit);
      break;
    case 0x42:
      run(g_hooks.sdt);  // its own result is ignored
      // Only the last SDT section reports the table id; earlier ones return kSiFailed even though
      // the handler has run.
      result = last ? 0x42 : kSiFailed;
      break;
    case 0x4E: hr = run(g_hooks.eit); break;
    case 0x70: hr = run(g_hooks.tdt); break;
    case 0x73: hr = run(g_hooks.tot); break;
    case 0xC4: hr = run(g_hooks.bit); break;
    case 0xC8: hr = run(g_hooks.cdt); break;
    case 0x41:
    case 0x71:
      std::printf("########## ucTableID:0x%X\n", tid);
      result = kSiNotHandled;
      break;
    default:
      if (tid >= 0x50 && tid <= 0x5F) hr = run(g_hooks.eit);
      break;  // 0x46, 0x4A, 0x4F, 0x60..0x6F: nothing to do
  }
  // A negative handler result overrides whatever the switch chose.
  if (hr < 0) result = kSiFailed;
  ISDBT_PARSER_FreeTable(&g_pSI_Table);
  return result;
}

int ISDBT_TSPARSE_ProcessTable(bitparser* bp, const uint8_t* section, int request_id) {
  if (!section) return kSiFailed;
  size_t size = 3 + (((section[1] & 0x0F) << 8) | section[2]);
  return ISDBT_TSPARSE_ProcessTableEx(bp, section, size, request_id);
}
