// State shared by the process layer's files.
#pragma once

#include <atomic>

#include "service/proc/kvo_pvl_proc.h"

namespace kvo_proc {

extern ProcState g_state;
extern ProcCoreCallbacks g_core;
extern ProcOptions g_options;
// Channel information: caption present, resolution class, aspect code, audio class.
extern int g_chinfo[4];
extern std::atomic<int> g_parental_found;
extern int g_emergency_tuner;
// The threads' run flags (1 running, 0 asked to stop, -1 ended).
extern std::atomic<int> g_msg_run;
extern std::atomic<int> g_task_run;

int notify(int code, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0);
int notify_time(const ServiceTimeInfo& time);

// The shown-service fields from main (0) or sub (1).
void copy_shown(int index);
// Caption start for the shown service, with display and languages re-applied.
void start_captions();
bool is_1seg_pmt(int pid);
bool in_range(int value, int low, int high);
// The set record of the whole current state (force word given).
ProcSetRecord record_of_state(int force);

}  // namespace kvo_proc
