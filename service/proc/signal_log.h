// The signal-quality log: one CSV record per second of broadcast time at most,
// written through a stream writer to "/mnt/SD0/" (or "/nand1/").
#pragma once

#include "tuner/component/omx_orv700_component.h"

int log_signal_init();
void log_signal_deinit();
int log_signal_open();  // 0, -1 open failure, -2 already open, -3 no broadcast time
int log_signal_close();
int log_signal_get_status();
int log_signal_debug_toggle();
// strengths: {one-segment layer, other layers} of the same reading.
int log_signal_write(const TunerSignalInfo* info, const int strengths[2]);
