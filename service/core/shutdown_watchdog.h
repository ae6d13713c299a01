// The program's end, watched: once an exit is asked for (the exit command, a
// terminating signal) each step of the orderly end has a bound from its
// start, and the whole end a larger one. A step that has not returned by then
// is named in a line and the process ends at once.
#pragma once

// At start-up: the watching thread (nothing is watched without it).
void kvo_shutdown_watchdog_start();
// The exit is asked for: the bound runs from the first call. Safe in a
// signal handler.
void kvo_shutdown_watchdog_arm();
// The step of the end now running, for the line (a string that lives on).
void kvo_shutdown_watchdog_step(const char* step);
// How long one step of the orderly end may take, and the whole end, in
// milliseconds (on an idle machine the whole end takes well under the first).
constexpr int kShutdownLimitMs = 800;
constexpr int kShutdownTotalLimitMs = 4000;
