// Pieces shared by the process core and its handlers.
#pragma once

#include <cstdint>

#include "si/db/channel_db.h"

// Words of a channel row.
enum : int {
  kRowChannel = 0,
  kRowCountry = 1,
  kRowAudio = 2,
  kRowVideo = 3,
  kRowSt = 4,
  kRowSi = 5,
  kRowPmt = 6,
  kRowRemote = 7,
  kRowServiceType = 9,
  kRowServiceId = 10,
  kRowRegion = 11,
  kRowThreeDigit = 12,
  kRowNetwork = 16,
  kRowAudioType = 291,
  kRowVideoType = 292,
  kRowPcr = 293,
  kRowAudioTotal = 294,
  kRowAudioPids = 296,
  kRowAudioTypes = 300,
};

// Runs a code's handler after the transport table; 0 when the code has none.
int kvo_process_run_transport(int32_t code, int32_t* payload);
