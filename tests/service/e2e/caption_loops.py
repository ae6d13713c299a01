#!/usr/bin/env python3
"""Captions in every loop of the Brazilian sample air, on a loaded machine.

  caption_loops.py BUILD_DIR ROOT     (run inside a namespace of its own)

The service runs on two cores while busy loops keep the other cores (up to
four of them) and the service's own two busy. After a scan of channel 7 the
full-seg service is set; from the moment the caption path says it is ready,
three loops of the live air (10 s each, one caption in each) must bring three
captions onto the caption plane, each captured with its ink while it shows.
A miss names the last step the caption reached: the PES routed to the caption
path, decoded, drawn on a page, shown.
"""
import ctypes
import os
import re
import signal
import sqlite3
import subprocess
import sys
import time

import pictures

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import CONSOLE_READY, check, file_text, finish, stop_all, wait_text  # noqa: E402

BUILD, ROOT = sys.argv[1], sys.argv[2]
TOOLS = os.path.join(BUILD, "tools")
LOG = os.path.join(ROOT, "tmp", "pelmora.log")
NOTES = os.path.join(ROOT, "tmp", "notes.txt")
SHOTS = os.path.join(ROOT, "tmp", "shots")
SCAN_INDEX = 0  # VHF channel 7, first in the Brazilian plan
TSID = 0x0641
LOOP = 10.0
LOOPS = 3
STEPS = (("PES routed", "[CAPTION] PES routed: type 0"), ("decoded", "[CAPTION] PES decoded: type 0"),
         ("drawn", "[CAPTION] page drawn: type 0"), ("shown", "[CAPTION] page shown: type 0"))
CLEARED = "[CAPTION] cleared"
procs = []
loaders = []


def pinned(cpus):
    """Runs the child on CPUS, and ends it with this script however that ends."""
    def setup():
        os.sched_setaffinity(0, cpus)
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    return setup


def load(service_cpus, other_cpus):
    """A busy loop on each other core and one more on the service's cores."""
    spin = [sys.executable, "-c", "while True: pass"]
    for cpu in other_cpus:
        loaders.append(subprocess.Popen(spin, preexec_fn=pinned({cpu})))
    loaders.append(subprocess.Popen(spin, preexec_fn=pinned(service_cpus)))
    procs.extend(loaders)


def pause_load(paused):
    """Holds the busy loops while the caption plane is captured: the service
    ran loaded up to the show, and the observer must not come late to a
    caption that shows for two seconds."""
    for p in loaders:
        p.send_signal(signal.SIGSTOP if paused else signal.SIGCONT)


def console(*lines):
    subprocess.run([os.path.join(TOOLS, "kvo-console"), "--root", ROOT, *lines], check=True)


def notes():
    out = []
    with open(NOTES, errors="replace") as f:
        for line in f:
            m = re.search(r"code=(\d+) .*words=\d+((?: -?\d+)*)", line)
            if m:
                out.append((int(m.group(1)), [int(w) for w in m.group(2).split()]))
    return out


def wait_note(code, seconds, since):
    end = time.time() + seconds
    while time.time() < end:
        found = [w for c, w in notes()[since:] if c == code]
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    os.makedirs(SHOTS, exist_ok=True)
    allowed = sorted(os.sched_getaffinity(0))
    service_cpus = set(allowed[:2])
    load(service_cpus, allowed[2:6])
    print("      service on cores %s, busy loops on %s and one more on the service's" %
          (sorted(service_cpus), allowed[2:6]), flush=True)
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    with open(NOTES, "w") as n:
        procs.append(subprocess.Popen([os.path.join(TOOLS, "kvo-ipc"), "--root", ROOT, "listen", "--seconds",
                                       "300", "--words"], env=env, stdout=n, stderr=n,
                                      preexec_fn=pinned(service_cpus)))
    with open(LOG, "w") as out:
        service = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-standalone", "1", "-country", "1"],
                                   env=env, stdout=out, stderr=out, preexec_fn=pinned(service_cpus))
    procs.append(service)
    check(wait_text(LOG, CONSOLE_READY, 30), "pelmora starts and reads its console")

    before = len(notes())
    subprocess.run([os.path.join(TOOLS, "kvo-ipc"), "--root", ROOT, "send", "145", str(SCAN_INDEX), "0", "1"],
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(wait_note(117, 60, before) is not None, "the scan of VHF channel 7 ends")
    db = sqlite3.connect(os.path.join(ROOT, "kvo_data", "ISDBT_CH_HOME.db"))
    full = db.execute("SELECT channelNumber, threedigitNumber FROM channels WHERE TStreamID=? AND serviceType=1",
                      (TSID,)).fetchall()
    db.close()
    check(bool(full), "the scan stored the full-seg service of TS 0x%X" % TSID)
    if not full:
        return

    offset = len(file_text(LOG))
    console("set -c %d -t %d" % full[0])
    check(wait_text(LOG, "[CAPTION] path ready", 20, offset), "the caption path is ready after the set")
    text = file_text(LOG)
    ready = text.find("[CAPTION] path ready", offset)
    offset = text.find("\n", ready) + 1
    # Each show is captured at once: a caption a viewer sees stays on the
    # plane for longer than a capture takes.
    end = time.time() + LOOPS * LOOP + 1.0
    shown, inked = 0, []
    while time.time() < end:
        text = file_text(LOG)
        count = text[offset:].count(STEPS[3][1])
        if count > shown:
            shown = count
            shot = os.path.join(SHOTS, "caption-%d.png" % shown)
            pause_load(True)
            try:
                inked.append(pictures.capture_while_shown(TOOLS, ROOT, shot, LOG, len(text), CLEARED)[0])
            finally:
                pause_load(False)
        time.sleep(0.05)
    tail = file_text(LOG)[offset:]
    reached = [(name, tail.count(line)) for name, line in STEPS]
    print("      %d captions shown, pixels of ink when captured: %s" % (shown, inked), flush=True)
    check(shown >= LOOPS, "a caption shows in each of %d loops: %d shows (%s)" %
          (LOOPS, shown, ", ".join("%s %d" % r for r in reached)))
    if shown < LOOPS:
        missing = next((name for name, n in reached if n < LOOPS), "shown")
        print("      the step that fell short: %s" % missing, flush=True)
    check(len([i for i in inked if i >= 200]) >= LOOPS,
          "each caption shown is on the caption plane when captured (ink %s)" % inked)
    console("exit")


try:
    main()
finally:
    stop_all(procs)
finish(LOG)
