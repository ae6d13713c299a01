#!/usr/bin/env python3
"""Both programs ended by each stop signal, with the process-monitor daemon
stand-in beside them.

  stop_signals.py BUILD_DIR       (run under kvo-ui-run: its own platform root,
                                   network and IPC namespaces, an X server)

pelmora: SIGTERM, SIGINT, SIGHUP and SIGQUIT; vistrel: SIGTERM and SIGINT.
For each: the program says which signal ended it, ends with status 0, leaves
no shared-memory block and no UDP socket of the transport behind, and tells
the process monitor that it stops (its stop frame after its start frame).
vistrel's settings file is stored whole (no temporary file left).

Then a second stop signal 30 ms after the first: either program still ends
the way the first began (status 0, no shared-memory block left, the stop frame
sent).
"""
import os
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import (CLOSING_BANNER, CONSOLE_READY, check, exit_status, file_text, finish,  # noqa: E402
                         start_monitord, stop_all, wait_text)

BUILD = sys.argv[1]
ROOT = os.environ["KVO_PLATFORM_ROOT"]
TOOLS = os.path.join(BUILD, "tools")
MONLOG = os.path.join(ROOT, "tmp", "monitord.log")
SHM_KEY = 3501
PORTS = (130, 131, 136)
SETTINGS = os.path.join(ROOT, "kvo_data", "isdbt_setting_file")
procs = []

PROGRAMS = {
    # program: (arguments, the line once it runs, the line of the signal)
    "pelmora": (["-standalone", "1", "-monitor", "1"], CONSOLE_READY, "[kvo_service_main] %s: exit"),
    "vistrel": (["-monitor", "1"], "[kvo_gui_event_thread] TID(", "[kvo_gui_main] %s: exit"),
}
CASES = [("pelmora", s) for s in ("SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT")] + \
        [("vistrel", s) for s in ("SIGTERM", "SIGINT")]


def frames():
    """The commands of the frames the daemon received, in order."""
    out = []
    try:
        text = file_text(MONLOG)
    except OSError:
        return out
    for line in text.splitlines():
        if line.startswith("frame "):
            parts = line[len("frame "):].split(" | ")[0].split()
            if len(parts) > 2:
                out.append(int(parts[2], 16))
    return out


def shm_blocks():
    """Keys of the System V shared-memory blocks of this IPC namespace."""
    with open("/proc/sysvipc/shm") as f:
        return [int(l.split()[0]) for l in f.read().splitlines()[1:] if l.strip()]


def udp_ports():
    """Local ports of the UDP sockets of this network namespace."""
    with open("/proc/net/udp") as f:
        return {int(l.split()[1].split(":")[1], 16) for l in f.read().splitlines()[1:] if l.strip()}


def start(program, log):
    args, ready, _ = PROGRAMS[program]
    env = dict(os.environ)
    with open(log, "w") as out:
        p = subprocess.Popen([os.path.join(BUILD, "bin", program)] + args, env=env, stdout=out, stderr=out)
    procs.append(p)
    up = wait_text(log, ready, 30)
    if program == "vistrel":
        time.sleep(1.0)  # the player screen's first event
    return p, up


def case(program, name):
    log = os.path.join(ROOT, "tmp", "%s-%s.log" % (program, name))
    before = len(frames())
    p, up = start(program, log)
    what = "%s %s" % (program, name)
    check(up, "%s: the program runs" % what)
    check(SHM_KEY in shm_blocks(), "%s: the shared-memory block exists while it runs" % what)
    p.send_signal(getattr(signal, name))
    status = exit_status(p, 30)
    text = file_text(log)
    check(status == 0, "%s: status 0 (%s)" % (what, status))
    check(PROGRAMS[program][2] % name in text, "%s: the log says which signal ended it" % what)
    check(SHM_KEY not in shm_blocks(), "%s: no shared-memory block left (%s)" % (what, shm_blocks()))
    left = udp_ports() & set(PORTS)
    check(not left, "%s: no socket of the transport left (%s)" % (what, sorted(left)))
    time.sleep(0.3)
    commands = [c for c in frames()[before:] if c != 5]  # heartbeats apart
    check(commands[-2:] == [0, 1], "%s: the monitor is told of the start, then the stop (%s)" % (what, commands))
    if program == "pelmora":
        check(CLOSING_BANNER in text, "%s: the closing banner" % what)
    else:
        check(os.path.exists(SETTINGS) and os.path.getsize(SETTINGS) == 620 and
              not os.path.exists(SETTINGS + ".tmp"), "%s: the settings file is stored whole" % what)


def second_signal(program, first, second):
    """A second stop signal 30 ms after the first: it is left, and the end the
    first began runs to its close (status 0, no shared-memory block, the
    monitor told of the stop)."""
    what = "%s %s then %s" % (program, first, second)
    log = os.path.join(ROOT, "tmp", "%s-%s-%s.log" % (program, first, second))
    before = len(frames())
    p, up = start(program, log)
    check(up, "%s: the program runs" % what)
    p.send_signal(getattr(signal, first))
    time.sleep(0.03)
    p.send_signal(getattr(signal, second))
    status = exit_status(p, 30)
    text = file_text(log)
    check(status == 0, "%s: status 0, not ended by the signal (%s)" % (what, status))
    check(SHM_KEY not in shm_blocks(), "%s: no shared-memory block left (%s)" % (what, shm_blocks()))
    time.sleep(0.3)
    commands = [c for c in frames()[before:] if c != 5]
    check(commands[-2:] == [0, 1], "%s: the monitor is told of the start, then the stop (%s)" % (what, commands))
    if program == "pelmora":
        check(CLOSING_BANNER in text, "%s: the closing banner" % what)
        check("[kvo_shutdown_watchdog]" not in text, "%s: no line of the shutdown watchdog" % what)


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    procs.append(start_monitord(TOOLS, ROOT, dict(os.environ), MONLOG))
    for program, name in CASES:
        case(program, name)
    for program in ("pelmora", "vistrel"):
        second_signal(program, "SIGTERM", "SIGINT")
        second_signal(program, "SIGINT", "SIGTERM")


try:
    main()
finally:
    stop_all(procs)
finish()
