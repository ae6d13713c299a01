#!/usr/bin/env python3
"""A scan killed at any point leaves the channel list whole.

  scan_kill.py BUILD_DIR ROOT      (run inside a network namespace of its own)

The sample air's three Japanese channels are rebuilt with their BIT every
second instead of every five (tests/service/managers/fast_tables.py), which
makes a scan of the band take about half as long. pelmora scans the UHF band
once: the list that scan stores is the new list of every later scan, and its
length is the scan's length. Then, at 20 points spread from the scan's start
to past its end: the stored list is marked (a row of a channel without a
broadcast is added, so that the old list differs from the new one), pelmora
starts, a scan of the band starts, and pelmora is killed (SIGKILL) that far
into the scan. pelmora starts again on what it left: the list must be the
marked old one or the new one, never a part of either. Every process started
here is stopped by its id.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from svcrig import Rig  # noqa: E402
import channel_rows  # noqa: E402
from svc_harness import check, finish  # noqa: E402

BUILD, ROOT = sys.argv[1], sys.argv[2]
AIR = os.path.join(ROOT, "sim", "air")
FAST_TABLES = os.path.join(HERE, "..", "managers", "fast_tables.py")
SAMPLES = os.path.join(HERE, "..", "..", "..", "tools", "kvo-broadcast", "samples")
DB = os.path.join(ROOT, "kvo_data", "ISDBT_CH_HOME.db")
UHF = 1 << 1           # band 1 of the Japanese plan: channels 13 to 62
POINTS = 20
MARK = (3, 999)        # the marking row: plan index 3 (nothing on the air), service 999
COLUMNS = ("channelNumber, serviceID, serviceType, PMT_PID, videoPID, audioPID, TStreamID, remoconID, "
           "threedigitNumber, networkID, channelName")


def quick_air():
    """21, 27 and 33 rebuilt with their BIT every second (their media from the
    sample air's cache) in place of the sample air's links."""
    for name, khz in (("japan-21.toml", 521143), ("japan-27.toml", 557143), ("japan-33.toml", 593143)):
        ts = os.path.join(AIR, "%d.ts" % khz)
        cache = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(ts))), "cache")
        out = os.path.join(ROOT, "tmp", "quick-%d.ts" % khz)
        built = subprocess.run([sys.executable, FAST_TABLES, os.path.join(SAMPLES, name), out, cache, "bit=1.0"],
                               env=dict(os.environ, KVO_TOOLS_DIR=os.path.join(BUILD, "tools")),
                               capture_output=True, text=True)
        check(built.returncode == 0, "%s rebuilt%s" % (name, "" if built.returncode == 0 else ": " + built.stderr[-1500:]))
        if built.returncode == 0:
            os.unlink(ts)
            os.rename(out, ts)


def rows():
    return channel_rows.rows(DB, COLUMNS)


def mark():
    return channel_rows.mark(DB, MARK, COLUMNS)


def start():
    rig = Rig(BUILD, ROOT)
    if rig.wait_line(r"\[kvo_pvl_proc_thread_task\] TID", 20) is None:
        check(False, "pelmora starts")
    return rig


def scan(rig):
    """Starts a scan of the UHF band; its start time."""
    t = rig.now()
    rig.send(16, 0, 0, 10, UHF)
    return t


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    quick_air()
    rig = start()
    try:
        t = scan(rig)
        done = rig.wait_note(116, 180, t)
        check(done is not None, "the first scan ends with 116")
        length = (done[0] if done else rig.now()) - t
    finally:
        rig.stop()
    new = rows()
    stored = sorted({r[0] for r in new})
    check(len(stored) >= 2, "the first scan stores the sample air's channels (%s)" % stored)
    print("the scan of the band: %.1f s, %d rows" % (length, len(new)))

    outcome = []
    for n in range(POINTS):
        at = 0.1 + (1.25 * length + 0.5) * n / (POINTS - 1)   # scans vary: the last points past the end
        old = mark()
        rig = start()
        try:
            t = scan(rig)
            while rig.now() < t + at:
                time.sleep(0.01)
            rig.service.kill()     # SIGKILL, by its id
            rig.service.wait()
        finally:
            rig.stop()
        rig = start()              # the service opens what the killed one left
        try:
            got = rows()
        finally:
            rig.stop()
        which = "old" if got == old else "new" if got == new else "PART"
        outcome.append(which)
        check(which != "PART", "killed %.2f s into the scan: the list is whole (%d rows: %s)"
              % (at, len(got), sorted({r[0] for r in got})))
    print("kill points: %s" % " ".join(outcome))
    check("old" in outcome, "some kill left the old list")


main()
finish(os.path.join(ROOT, "tmp", "pelmora.log"), 80)
