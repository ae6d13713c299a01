// Sections through the dispatcher and the table handlers into the databases:
// the channel lists flushed into the in-memory channel database, logos and
// EPG into files of a temporary root in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "captions/bits/bitparser.h"
#include "platform/platform_root.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/db/epg_db.h"
#include "si/handlers/si_handlers.h"
#include "si/table_dispatcher.h"

namespace {

int g_state = 1;
bitparser* g_bp = nullptr;

bool setup() {
  static char dir[] = "/dev/shm/kvo-hfuzz-XXXXXX";
  if (!mkdtemp(dir)) return false;
  std::atexit([] {
    CloseDB_EPG_Table();
    CloseDB_Table();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  kvo::platform::set_root(dir);
  static ISDBT_DB_HOOKS hooks{};
  hooks.demux_get_state = [] { return g_state; };
  ISDBT_DB_SetHooks(&hooks);
  OpenDB_Table();
  OpenDB_EPG_Table();
  SetDB_Memory_Handle();
  ISDBT_TSPARSE_Init();
  ISDBT_TSPARSE_GetSIState()->channel_number = 27;
  ISDBT_TSPARSE_SetTextCountry(8);
  ISDBT_TSPARSE_InstallHandlers();
  return bitparser_create(&g_bp) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = setup();
  if (!ready || size < 2) return 0;
  // The first byte picks the demux state (scan, play, handover).
  g_state = data[0] % 3;
  ISDBT_TSPARSE_ResetTables();
  const int result = ISDBT_TSPARSE_ProcessTableEx(g_bp, data + 1, size - 1, data[0] >> 2);
  // The databases are written as the service writes them, after a table:
  // events (and the clock they are dated by) into the EPG, anything else into
  // the channel lists. A section the dispatcher skipped left nothing to write;
  // writing anyway took three quarters of the time.
  if (result == kSiSkipped) return 0;
  const uint8_t table_id = data[1];
  if ((table_id >= 0x4E && table_id <= 0x6F) || table_id == 0x70 || table_id == 0x73) {
    EPGDB_UpdateAll(0, 27, 0x4800, 0);
  } else {
    UpdateDB_Channel_SQL(27, 0, -1);
    UpdateDB_Service_SQL(27, 0, -1);
  }
  return 0;
}
