// The single entry through which every PSI/SI section reaches the service
// information module: a pre-filter that drops what is already known (same
// version of a table, EIT sections already received), the section parser, and
// dispatch of the decoded record to the handler of its table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "si/si_tables.h"

struct bitparser;

// Results of the entry besides the table id.
constexpr int kSiFailed = -1;
constexpr int kSiNotHandled = -2;
constexpr int kSiSkipped = -3;

using ISDBT_TABLE_HANDLER = int (*)(int first, int last, ISDBT_SI_TABLE* table);

// What the dispatcher needs from the rest of the service. A null member means
// "nothing to do" (for a handler: success).
struct ISDBT_TSPARSE_HOOKS {
  int (*is_play_state)();                                 // the demux manager plays
  void (*purge_pf_events)(int service_id, int table_id);  // EPG list, present/following
  void (*purge_schedule_events)(int service_id, int table_id);
  void (*clear_channel_lists)();  // before every NIT
  ISDBT_TABLE_HANDLER pat, pmt, nit, sdt, eit, tdt, tot, bit, cdt;
};

void ISDBT_TSPARSE_SetHooks(const ISDBT_TSPARSE_HOOKS* hooks);

extern ISDBT_SI_TABLE* g_pSI_Table;

void ISDBT_TSPARSE_Init();
int ISDBT_TSPARSE_ProcessTable(bitparser* bp, const uint8_t* section, int request_id);
// The same with the number of bytes actually held at section.
int ISDBT_TSPARSE_ProcessTableEx(bitparser* bp, const uint8_t* section, size_t size,
                                 int request_id);
int ISDBT_TSPARSE_CheckSection(bitparser* bp, const uint8_t* section, int request_id);
int ISDBT_TSPARSE_CheckSectionEx(bitparser* bp, const uint8_t* section, size_t size,
                                 int request_id);
void ISDBT_TSPARSE_SetTableVersion(int request_id, int table_id, int version);
void ISDBT_TSPARSE_ResetTables();

// Section tracking of one service's EIT tables 0x4E..0x6D.
constexpr int kSecInfoTables = 32;
constexpr int kSecInfoRow = 256;  // one flag per section_number 0..255
struct SEC_INFO {
  uint16_t service_id;
  uint8_t versions[kSecInfoTables];
  uint8_t flags[kSecInfoTables][kSecInfoRow];
  SEC_INFO* next;
};

SEC_INFO* GetEITSection(uint16_t service_id);
int ISDBT_TSPARSE_GetEITVersion(uint16_t service_id, int table_id);

// Registry look-up for tests and diagnostics: the version registered under a
// request id (255 when none) and the number of slots in use.
int ISDBT_TSPARSE_GetTableVersion(int request_id);
int ISDBT_TSPARSE_GetRegistryUsed();
