// The program's end, watched: once an exit is asked for (the exit command, a
// terminating signal) the end must begin, each step of the orderly end has a
// bound from its start, and the whole end a larger one. A step that has not
// returned by then is named in a line and the process ends at once (status 1),
// after the forced-end hook has removed what must not outlive it.
#pragma once

// At start-up: the watching thread (nothing is watched without it). False
// when it cannot start (one line says so): the program must not go on with an
// end that nothing bounds.
bool kvo_shutdown_watchdog_start();
// The exit is asked for; the first call counts. Until the end's first step the
// whole end's bound applies (the command running when a signal came must
// return first); from the first step each step has its own. Safe in a signal
// handler.
void kvo_shutdown_watchdog_arm();
// The step of the end now running, for the line (a string that lives on).
void kvo_shutdown_watchdog_step(const char* step);
// The orderly end is over (after the closing banner): nothing more is watched.
void kvo_shutdown_watchdog_disarm();
// Run by the watching thread just before it ends the process (set once, at
// start-up): it may only do what is safe while other threads are stuck.
void kvo_shutdown_watchdog_on_forced_end(void (*hook)());
// The sanitizers' builds run several times slower than the plain one: the
// bounds grow with them (a test or soak run under one is not cut short).
#if defined(__SANITIZE_THREAD__)
constexpr int kShutdownSlowdown = 4;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kShutdownSlowdown = 2;
#else
constexpr int kShutdownSlowdown = 1;
#endif
// How long one step of the orderly end may take, and the whole end (and the
// wait for its first step), in milliseconds. On an idle machine the whole end
// takes 0.2-0.3 s; on two cores shared with other work one step took more
// than 800 ms, so the bounds leave room for that: they are there for a step
// that never returns.
constexpr int kShutdownLimitMs = 2000 * kShutdownSlowdown;
constexpr int kShutdownTotalLimitMs = 6000 * kShutdownSlowdown;
