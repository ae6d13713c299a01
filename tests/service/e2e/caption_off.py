#!/usr/bin/env python3
"""Captions off takes the caption off the screen, and so does a channel change.

  caption_off.py BUILD_DIR ROOT     (run inside a namespace of its own)

On the Japanese sample air (channels 27 and 21): after single scans of both
channels the full-seg service of channel 27 plays until a caption is on the
caption plane. Then caption index 0 (command 154, as the caption screen's OFF
sends it): from its acknowledgement on, the caption plane is empty within
0.5 s and stays empty for 10 s (two loops of the air, four captions due). The
service takes the page off before it shows any later one. Then captions on
again (index 1), a caption on the plane once more, and a change to channel
21: channel 27's page is gone once the caption output of channel 27 has
ended, and the plane stays empty on channel 21 (which has no captions).
"""
import os
import re
import sqlite3
import subprocess
import sys
import time

import pictures

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import CONSOLE_READY, check, file_text, finish, stop, stop_all, wait_text  # noqa: E402

BUILD, ROOT = sys.argv[1], sys.argv[2]
TOOLS = os.path.join(BUILD, "tools")
LOG = os.path.join(ROOT, "tmp", "pelmora.log")
NOTES = os.path.join(ROOT, "tmp", "notes.txt")
SHOTS = os.path.join(ROOT, "tmp", "shots")
SCANS = ((26, 1), (20, 0))  # (scan index, clear the database): UHF 27, then UHF 21
TSID = {27: 0x7FE1, 21: 0x7FE2}
SHOWN = "[CAPTION] page shown: type 0"
REMOVED = "[CAPTION] removed: type 0"
INDEX_LINE = "subtitle index[%d]"
EXIT_DONE = "Out subtitle_demux_exit"
READY = "[CAPTION] path ready"
EMPTY_WITHIN = 0.5
STAY_EMPTY = 10.0
procs = []
ENV = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)


def console(*lines):
    subprocess.run([os.path.join(TOOLS, "kvo-console"), "--root", ROOT, *lines], check=True)


def send(*words):
    subprocess.run([os.path.join(TOOLS, "kvo-ipc"), "--root", ROOT, "send", *map(str, words)], env=ENV,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=True)


def caption_index(index):
    """Sends caption index INDEX (command 154, which has no answer) and waits
    for the service's line of it: the time that line was seen, or None."""
    offset = len(file_text(LOG))
    send(154, index)
    end = time.time() + 20
    while time.time() < end:
        if INDEX_LINE % index in file_text(LOG)[offset:]:
            return time.time()
        time.sleep(0.02)
    return None


def notes():
    with open(NOTES, errors="replace") as f:
        return [int(m.group(1)) for m in re.finditer(r"code=(\d+)", f.read())]


def wait_note(code, seconds, since):
    end = time.time() + seconds
    while time.time() < end:
        if code in notes()[since:]:
            return True
        time.sleep(0.1)
    return False


durations = []


def inked_now(name):
    """Whether the caption plane shows anything but zeros now."""
    shot = os.path.join(SHOTS, name)
    began = time.time()
    shown = pictures.capture(TOOLS, ROOT, "caption", shot)
    durations.append(time.time() - began)
    return shown and not pictures.blank(shot)


def caption_on_plane(seconds, name):
    """Waits up to SECONDS for a caption page the service shows from now on
    and captures it while it shows: its pixels of ink (0 when none)."""
    offset = len(file_text(LOG))
    end = time.time() + seconds
    while time.time() < end:
        text = file_text(LOG)
        at = text.find(SHOWN, offset)
        if at >= 0:
            ink, _ = pictures.capture_while_shown(TOOLS, ROOT, os.path.join(SHOTS, name), LOG, at,
                                                  "[CAPTION] removed")
            if ink:
                return ink
            offset = at + len(SHOWN)
        time.sleep(0.05)
    return 0


def watch_empty(start, seconds, tag):
    """Captures the caption plane from now until START + SECONDS: (seconds
    after START at which each capture began, whether it held ink)."""
    samples = []
    n = 0
    while time.time() < start + seconds:
        began = time.time() - start
        n += 1
        samples.append((began, inked_now("%s-%03d.png" % (tag, n))))
    return samples


def seen_after(pattern, offset, start, seconds):
    """Seconds after START at which PATTERN was seen in the log past OFFSET
    (polled every 10 ms, until START + SECONDS), or None."""
    while time.time() < start + seconds:
        if pattern in file_text(LOG)[offset:]:
            return time.time() - start
        time.sleep(0.01)
    return None


def full_seg(db, ch):
    rows = db.execute("SELECT channelNumber, threedigitNumber FROM channels WHERE TStreamID=? AND serviceType=1",
                      (TSID[ch],)).fetchall()
    return rows[0] if rows else None


def main():
    os.makedirs(SHOTS, exist_ok=True)
    with open(NOTES, "w") as n:
        listener = subprocess.Popen([os.path.join(TOOLS, "kvo-ipc"), "--root", ROOT, "listen", "--seconds", "600",
                                     "--words"], env=ENV, stdout=n, stderr=n)
    procs.append(listener)
    with open(LOG, "w") as out:
        procs.append(subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-standalone", "1", "-country", "0"],
                                      env=ENV, stdout=out, stderr=out))
    check(wait_text(LOG, CONSOLE_READY, 60), "pelmora starts and reads its console")
    for index, clear in SCANS:
        before = len(notes())
        send(145, index, 0, clear)
        check(wait_note(117, 90, before), "the single scan of scan index %d ends" % index)
    db = sqlite3.connect(os.path.join(ROOT, "kvo_data", "ISDBT_CH_HOME.db"))
    ch27, ch21 = full_seg(db, 27), full_seg(db, 21)
    db.close()
    check(ch27 is not None and ch21 is not None, "the scans stored the full-seg services of ch 27 and 21")
    if ch27 is None or ch21 is None:
        return
    stop(listener)

    offset = len(file_text(LOG))
    console("set -c %d -t %d" % ch27)
    check(wait_text(LOG, READY, 30, offset), "the caption path of ch 27 is ready")
    ink = caption_on_plane(25, "ch27-on.png")
    check(ink >= 200, "a caption of ch 27 is on the caption plane (%d pixels of ink)" % ink)

    # Captions off.
    offset = len(file_text(LOG))
    t_ack = caption_index(0)
    check(t_ack is not None, "the service takes caption index 0")
    if t_ack is None:
        return
    removed = seen_after(REMOVED, offset, t_ack, EMPTY_WITHIN)
    samples = watch_empty(t_ack, STAY_EMPTY + EMPTY_WITHIN, "off")
    first_empty = next((t for t, inked in samples if not inked), None)
    late = [round(t, 2) for t, inked in samples if t >= EMPTY_WITHIN and inked]
    print("      after caption index 0: the removal logged %s s after the command's line; the first capture "
          "(begun %s s after it) empty: %s; %d captures over %.1f s"
          % ("%.2f" % removed if removed is not None else "-", "%.2f" % samples[0][0] if samples else "-",
             bool(samples) and not samples[0][1], len(samples), STAY_EMPTY + EMPTY_WITHIN), flush=True)
    # A capture takes a second or more on a loaded machine: the plane must be
    # empty in the first one begun within 0.5 s, and in every later one.
    check(first_empty is not None and first_empty <= EMPTY_WITHIN and not samples[0][1],
          "the caption plane is empty within %.1f s of the command (first empty capture begun at %s s)"
          % (EMPTY_WITHIN, "%.2f" % first_empty if first_empty is not None else "-"))
    check(not late, "the caption plane stays empty for %d s after caption index 0 (inked captures begun at %s s)"
          % (STAY_EMPTY, late[:5]))
    tail = file_text(LOG)[offset:]
    at_index, at_removed = tail.find(INDEX_LINE % 0), tail.find(REMOVED)
    check(0 <= at_index < at_removed, "the service takes the page off after the command (removal logged)")
    check(at_removed < 0 or SHOWN not in tail[at_removed:],
          "no caption page is shown after the removal while the index is 0")

    # Captions on again, then a change to ch 21.
    check(caption_index(1) is not None, "the service takes caption index 1")
    ink = caption_on_plane(25, "ch27-again.png")
    check(ink >= 200, "a caption of ch 27 is on the caption plane again (%d pixels of ink)" % ink)
    offset = len(file_text(LOG))
    t_set = time.time()
    console("set -c %d -t %d" % ch21)
    samples = []
    n = 0
    ready_at = None
    while time.time() < t_set + 30:
        text = file_text(LOG)[offset:]
        ended = EXIT_DONE in text
        if ready_at is None and READY in text:
            ready_at = time.time()
        n += 1
        samples.append((ended, time.time() - t_set, inked_now("change-%03d.png" % n)))
        if ready_at is not None and time.time() > ready_at + 5:
            break
    check(ready_at is not None, "the caption path of ch 21 is ready")
    after_end = [round(t, 2) for ended, t, inked in samples if ended and inked]
    ended_at = next((t for ended, t, _ in samples if ended), None)
    print("      change to ch 21: ch 27's caption output ended by %s s after the set; %d captures after it"
          % ("%.2f" % ended_at if ended_at is not None else "-", len([s for s in samples if s[0]])), flush=True)
    check(ended_at is not None and not after_end,
          "ch 27's page is gone at the change: no ink on the caption plane once ch 27's caption output "
          "ended (%s), through 5 s on ch 21" % (after_end[:5],))
    durations.sort()
    print("      a capture of the caption plane took %.2f s (median), %.2f s at most"
          % (durations[len(durations) // 2], durations[-1]), flush=True)
    console("exit")


try:
    main()
finally:
    stop_all(procs)
finish(LOG)
