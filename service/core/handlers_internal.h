// Pieces shared by the process core and its handlers.
#pragma once

#include <cstdint>

#include "si/db/channel_db.h"

// Runs a code's handler after the transport table: 1 it ran, 0 the code has
// none, -1 a value was out of range (refused with its line; no handler ran).
int kvo_process_run_transport(int32_t code, int32_t* payload);

// Through which dispatcher a code reaches its handler: 1 the local list, 2 the
// transport, 3 both, 0 none (no handler or no command).
int kvo_process_routes(int32_t code);
