#!/usr/bin/env python3
"""pelmora's end behind queued console commands, and under a second signal.

  ends.py BUILD_DIR ROOT        (run inside a namespace of its own)

An idle service (stand-alone, its console on, after "playstop") with the
process-monitor daemon stand-in beside it. Eight "getsignal" are typed, then
the end is asked for: "exit" on the console, SIGTERM or SIGINT. Then the same
with a second stop signal 30 ms after the first. Each time: status 0, the
closing banner, no shared-memory block left, the process monitor told of the
stop, no line of the shutdown watchdog; and the end comes well within the
time the queued commands used to hold it (the main loop once waited up to
200 ms on the transport between two console commands). Every process started
here is stopped by its id, with a time-out, also on failure.
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import (CLOSING_BANNER, CONSOLE_READY, check, exit_status, file_text, finish,  # noqa: E402
                         sanitizer_slowdown, start_monitord, stop_all, wait_text)

BUILD, ROOT = sys.argv[1], sys.argv[2]
TOOLS = os.path.join(BUILD, "tools")
MONLOG = os.path.join(ROOT, "tmp", "monitord.log")
SHM_KEY = 3501
WATCHDOG = "[kvo_shutdown_watchdog]"
QUEUED = ["getsignal"] * 8
# Well above an idle end (a few hundred ms) on a loaded machine, well below the
# 1.6 s that eight queued commands once added.
END_WITHIN = 1.5


# In a sanitizer build the bound is 4 times as long: there an idle end on two
# busy cores took up to 3.04 s (the leak check at the exit too), so the time
# cannot tell the queued commands' 1.6 s apart: the plain build's bound does
# that, the sanitizer builds' only that the end comes.
END_WITHIN *= sanitizer_slowdown(BUILD)
procs = []


def shm_blocks():
    with open("/proc/sysvipc/shm") as f:
        return [int(l.split()[0]) for l in f.read().splitlines()[1:] if l.strip()]


def stop_frames():
    """How many stop frames (command 1) the daemon has received."""
    try:
        text = file_text(MONLOG)
    except OSError:
        return 0
    n = 0
    for line in text.splitlines():
        if line.startswith("frame "):
            parts = line[len("frame "):].split(" | ")[0].split()
            if len(parts) > 2 and int(parts[2], 16) == 1:
                n += 1
    return n


def console(*lines):
    subprocess.run([os.path.join(TOOLS, "kvo-console"), "--root", ROOT, *lines], check=True,
                   env=dict(os.environ, KVO_PLATFORM_ROOT=ROOT), stdout=subprocess.DEVNULL)


def case(name, end):
    """Runs one service, queues the commands, ends it with END(process) and
    checks how it ended."""
    log = os.path.join(ROOT, "tmp", "pelmora-%s.log" % name.replace(" ", "-"))
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    with open(log, "w") as out:
        p = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-standalone", "1", "-monitor", "1"],
                             env=env, stdout=out, stderr=out)
    procs.append(p)
    check(wait_text(log, CONSOLE_READY, 60), "%s: pelmora reads its console" % name)
    console("playstop")
    stops = stop_frames()
    t0 = end(p)
    status = exit_status(p, 30)
    took = time.monotonic() - t0
    text = file_text(log)
    print("      %s: ended %.3f s after the end was asked for" % (name, took), flush=True)
    check(status == 0, "%s: status 0 (%s)" % (name, status))
    check(took < END_WITHIN, "%s: ended within %.1f s (%.3f s)" % (name, END_WITHIN, took))
    check(CLOSING_BANNER in text, "%s: the closing banner" % name)
    check(WATCHDOG not in text, "%s: no line of the shutdown watchdog" % name)
    check(SHM_KEY not in shm_blocks(), "%s: no shared-memory block left (%s)" % (name, shm_blocks()))
    time.sleep(0.3)
    check(stop_frames() == stops + 1, "%s: the process monitor is told of the stop" % name)
    return text


def console_exit(p):
    console(*QUEUED)
    t0 = time.monotonic()
    console("exit")
    return t0


def signal_after_queue(*signals):
    def end(p):
        console(*QUEUED)
        t0 = time.monotonic()
        for i, s in enumerate(signals):
            if i:
                time.sleep(0.03)
            p.send_signal(s)
        return t0
    return end


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    procs.append(start_monitord(TOOLS, ROOT, dict(os.environ, KVO_PLATFORM_ROOT=ROOT), MONLOG))
    case("console exit", console_exit)
    for s in (signal.SIGTERM, signal.SIGINT):
        text = case(s.name, signal_after_queue(s))
        check("[kvo_service_main] %s: exit" % s.name in text, "%s: the log names the signal" % s.name)
    for first, second in ((signal.SIGTERM, signal.SIGINT), (signal.SIGINT, signal.SIGTERM)):
        case("%s then %s" % (first.name, second.name), signal_after_queue(first, second))


try:
    main()
finally:
    stop_all(procs)
finish()
