#!/usr/bin/env python3
"""The idle service with its console on: how often its main thread wakes, and
how soon a console line is acted on.

  idle_wakeups.py BUILD_DIR ROOT        (run inside a namespace of its own)

pelmora runs stand-alone (its console on) and is made idle with "playstop";
then once more without the console, as beside the user interface.
Over 10 s its main thread's context switches (voluntary and involuntary, from
/proc/<pid>/task/<tid>/status) are counted: it waits for a datagram, a console
command or a stop signal and wakes only for one of them or at the end of its
idle wait, so at most 10 a second. The whole process's figure is printed
beside it. Then a few "volume" lines are typed: each is acted on (its log
line shows) well within a second of the console taking it. The service is
stopped by its id, with a time-out, also on failure.
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import CONSOLE_READY, check, file_text, finish, sanitizer_slowdown, stop_all, wait_text  # noqa: E402

BUILD, ROOT = sys.argv[1], sys.argv[2]
TOOLS = os.path.join(BUILD, "tools")
LOG = os.path.join(ROOT, "tmp", "pelmora.log")
SECONDS = 10.0
MAIN_WAKES_PER_SECOND = 10
# A line is acted on in a few milliseconds; the bound leaves room for a busy
# machine (and four times that under a sanitizer).
ACTED_WITHIN = 1.0
procs = []


ACTED_WITHIN *= sanitizer_slowdown(BUILD)


def switches(pid, tid):
    """The thread's context switches so far (voluntary + involuntary), or None
    when it has gone."""
    try:
        with open("/proc/%d/task/%d/status" % (pid, tid)) as f:
            fields = dict(l.split(":", 1) for l in f.read().splitlines() if ":" in l)
    except OSError:
        return None
    return int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])


def all_switches(pid):
    """{tid: context switches} of every thread of the process."""
    out = {}
    for name in os.listdir("/proc/%d/task" % pid):
        n = switches(pid, int(name))
        if n is not None:
            out[int(name)] = n
    return out


def thread_name(pid, tid):
    try:
        with open("/proc/%d/task/%d/comm" % (pid, tid)) as f:
            return f.read().strip()
    except OSError:
        return "?"


def console(*lines):
    subprocess.run([os.path.join(TOOLS, "kvo-console"), "--root", ROOT, *lines], check=True,
                   env=dict(os.environ, KVO_PLATFORM_ROOT=ROOT), stdout=subprocess.DEVNULL)


def idle_wakeups(p, name):
    before = all_switches(p.pid)
    t0 = time.monotonic()
    time.sleep(SECONDS)
    after = all_switches(p.pid)
    took = time.monotonic() - t0
    per_thread = {tid: (after[tid] - before[tid]) / took for tid in before if tid in after}
    main = per_thread.get(p.pid, float("inf"))
    print("      %s: main thread %.1f wake-ups a second; whole process %.1f"
          % (name, main, sum(per_thread.values())), flush=True)
    for tid, rate in sorted(per_thread.items(), key=lambda kv: -kv[1]):
        if rate >= 1:
            print("        %-16s %-7d %6.1f a second" % (thread_name(p.pid, tid), tid, rate), flush=True)
    check(main <= MAIN_WAKES_PER_SECOND, "%s: the idle main thread wakes at most %d times a second (%.1f)"
          % (name, MAIN_WAKES_PER_SECOND, main))


def console_lines_acted_on():
    delays = []
    for volume in (31, 42, 53, 64, 75):
        offset = len(file_text(LOG))
        console("volume -i %d" % volume)
        t0 = time.monotonic()
        seen = wait_text(LOG, "Audio Volume level(%d)" % volume, 10, offset, poll=0.002)
        delays.append(time.monotonic() - t0 if seen else float("inf"))
        check(seen and delays[-1] < ACTED_WITHIN,
              "volume %d is acted on within %.1f s (%.3f s)" % (volume, ACTED_WITHIN, delays[-1]))
    print("      console line to its action: median %.1f ms, longest %.1f ms"
          % (1000 * statistics.median(delays), 1000 * max(delays)), flush=True)


def start(args, ready):
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    with open(LOG, "w") as out:
        p = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), *args], env=env, stdout=out, stderr=out)
    procs.append(p)
    check(wait_text(LOG, ready, 60), "pelmora %s is up" % " ".join(args))
    return p


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    p = start(["-standalone", "1"], CONSOLE_READY)
    console("playstop")
    # The start-up's own work settles first.
    time.sleep(1.0)
    idle_wakeups(p, "console on")
    console_lines_acted_on()
    stop_all(procs)
    procs.clear()
    # Without the console (beside the user interface) the loop waits the same way.
    p = start([], "KVO_PVL_VIDIRIZOZ_UI_PROCESS_Thread] TID(")
    time.sleep(1.0)
    idle_wakeups(p, "console off")


try:
    main()
finally:
    stop_all(procs)
finish(LOG)
