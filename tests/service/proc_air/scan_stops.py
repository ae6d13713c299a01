#!/usr/bin/env python3
"""Stops, exits and failed stores around the scans, on the sample air, inside
a network namespace of its own.

  scan_stops.py BUILD_DIR ROOT GROUP

  ends     every stop command (scanstop, playstop, exit, SIGTERM) after each
           kind of scan and tune (whole plan, area, one channel, a tune of one
           channel, a handover search): each is answered and the service ends
           within a second of its exit
  rescan   a rescan stopped (scanstop), ended (exit) or terminated (SIGTERM)
           early, in the middle and late: the stored list is the old one, whole
  startup  with the other cores busy, a fresh platform root and a scan of one
           channel sent as soon as the service's message thread runs: the
           channel is stored, 5 runs of 5
  store    the channel file replaced by a directory: a scan fails with a line
           and a failed notification; the directory removed while the service
           runs: the next scan stores
  air      air files that cannot play (empty, shorter than a packet, without
           sync bytes) and no air folder: each tune names its own file and
           fault once, no generic read errors beside it
  plan     a single scan, a tune and a set of a channel outside the plan,
           while 27 plays: refused with their failure notification, nothing
           stopped
  tuner    a rescan of the UHF band with a tune of 27 alone (scan1 -t 1)
           asked for every 0.3 s during it, by the console and by datagram in
           turn: each tune is refused with a line and 117 with 0, and the list
           stored is the one a rescan without them stores (one such rescan,
           or as many as the environment's KVO_TUNER_ROUNDS says)

Every process started here is stopped by its id.
"""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from svcrig import Rig  # noqa: E402
import channel_rows  # noqa: E402
from svc_harness import check, empty_folder, finish  # noqa: E402

BUILD, ROOT, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
ROUNDS = int(os.environ.get("KVO_TUNER_ROUNDS", "1"))   # rescans of the tuner group
AIR = os.path.join(ROOT, "sim", "air")
DATA = os.path.join(ROOT, "kvo_data")
DB = os.path.join(DATA, "ISDBT_CH_HOME.db")
CH21, CH27, CH33 = 20, 26, 32          # plan indexes of the sample channels
ALL = 15                               # band mask: the whole Japanese plan
UHF = 1 << 1                           # band 1: channels 13 to 62
GOOD = "-45 30 0 0"
MARK = (3, 999)                        # a row of a channel without a broadcast
COLUMNS = ("channelNumber, serviceID, serviceType, PMT_PID, videoPID, audioPID, TStreamID, "
           "threedigitNumber, channelName")
EXIT_LIMIT = 1.0                       # seconds from the exit's sending to the service's end


def start(args=()):
    rig = Rig(BUILD, ROOT, args)
    check(rig.wait_line(r"\[kvo_pvl_proc_thread_task\] TID", 30) is not None, "pelmora starts")
    return rig


def rows():
    return channel_rows.rows(DB, COLUMNS)


def mark():
    return channel_rows.mark(DB, MARK, COLUMNS)


def write_profile(khz, text):
    path = os.path.join(AIR, "%d.profile" % khz)
    if os.path.islink(path):
        os.unlink(path)
    with open(path, "w") as f:
        f.write(text)


def remove_profile(khz):
    path = os.path.join(AIR, "%d.profile" % khz)
    if os.path.lexists(path):
        os.unlink(path)


def scan_one(rig, channel, clear=1, seconds=40):
    t = rig.now()
    rig.send(145, channel, 0, clear)
    return rig.wait_note(117, seconds, t)


def set_first_full(rig, channel):
    full = [r[7] for r in rows() if r[0] == channel and r[2] == 0x01]
    check(bool(full), "ch %d has a full-seg row" % channel)
    t = rig.now()
    rig.send(49, channel, full[0] if full else 0, 0, 0, 0)
    done = rig.wait_note(120, 20, t)
    check(done is not None and done[2] == [1], "set ch %d answers 120 with 1 (%s)" % (channel, done))
    return full[0] if full else 0


def ended_within(rig, seconds, what, t0=None):
    """Waits for the service's end (timed from T0, else from now): the seconds it took."""
    t0 = time.monotonic() if t0 is None else t0
    try:
        status = rig.service.wait(timeout=seconds + 5)
    except subprocess.TimeoutExpired:
        status = None
    took = time.monotonic() - t0
    check(status is not None and took < seconds,
          "%s: the service ends within %.1f s (%.2f s, status %s)" % (what, seconds, took, status))
    return took


def send_exit(rig, how):
    """Ends the service by the exit command or SIGTERM; seconds from the sending to its end."""
    t0 = time.monotonic()
    if how == "SIGTERM":
        rig.service.send_signal(signal.SIGTERM)
        return ended_within(rig, EXIT_LIMIT, how, t0)
    # The sender may linger after the datagram went: the service's end is timed on its own.
    sender = subprocess.Popen([os.path.join(rig.tools, "kvo-ipc"), "--root", ROOT, "send", "65"], env=rig.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return ended_within(rig, EXIT_LIMIT, how, t0)
    finally:
        sender.wait()



# ---------------------------------------------------------------------------
def begin_full(rig):
    t = rig.now()
    rig.send(16, 0, 0, 10, ALL)
    check(rig.wait_note(119, 20, t) is not None, "the whole-plan scan runs")


def begin_area(rig):
    t = rig.now()
    rig.send(16, 2, 0, 23, ALL)   # the area scan type: refused by the scan, 116 all the same
    check(rig.wait_note(116, 20, t) is not None, "the area scan answers 116")


def begin_single(rig):
    t = rig.now()
    rig.send(145, CH27, 0, 1)
    check(rig.wait_line(r"kvo_tuner_select_channel\] set \(%d\)ch" % CH27, 20, t) is not None,
          "the scan of ch 27 tunes")


def begin_tune(rig):
    t = rig.now()
    rig.send(145, CH27, 1, 0)
    check(rig.wait_line(r"kvo_tuner_select_channel\] set \(%d\)ch" % CH27, 20, t) is not None,
          "the tune of ch 27 answers")


def begin_handover(rig):
    # 27 plays, then its signal is lost: the handover search starts (134 with 1).
    full = set_first_full(rig, CH27)
    t = rig.now()
    rig.send(150, 1)
    check(rig.wait_note(134, 60, t, lambda w: w[:1] == [1]) is not None,
          "the handover search of %d starts (134)" % full)


KINDS = (("whole plan", begin_full), ("area", begin_area), ("one channel", begin_single),
         ("tune only", begin_tune), ("handover search", begin_handover))
STOPS = ("scanstop", "playstop", "exit", "SIGTERM")


def ends():
    # The list the handover case plays from.
    remove_profile(557143)
    rig = start()
    try:
        check(scan_one(rig, CH27) is not None, "ch 27 scanned")
    finally:
        rig.stop()
    timings = []
    for kind, begin in KINDS:
        for stop in STOPS:
            what = "%s, then %s" % (kind, stop)
            if kind == "handover search":
                write_profile(557143, "clock first-tune\n0 %s\n2 lost\n" % GOOD)
            rig = start()
            try:
                begin(rig)
                if stop in ("scanstop", "playstop"):
                    t = rig.now()
                    if stop == "scanstop":
                        rig.send(144)
                        # Answered: the next command runs at once (a stop waits for no scan for ever).
                        rig.send(170)
                        check(rig.wait_line(r"GetCountryCodeInfo : ", 3, t) is not None,
                              "%s: the next command runs within 3 s" % what)
                    else:
                        rig.send(7)
                        check(rig.wait_note(121, 3, t) is not None, "%s: answered by 121 within 3 s" % what)
                    took = send_exit(rig, "exit")
                else:
                    took = send_exit(rig, stop)
                timings.append((what, took, rig.service.returncode))
            finally:
                rig.stop()
                remove_profile(557143)
    # Status 1: the end's watchdog ended the process (a step of the orderly end was late).
    print("exit times: " + ", ".join("%s %.2f s (status %s)" % w for w in timings))


# ---------------------------------------------------------------------------
def rescan():
    remove_profile(557143)
    rig = start()
    try:
        t = rig.now()
        rig.send(16, 0, 0, 10, UHF)
        done = rig.wait_note(116, 240, t)
        check(done is not None, "the first scan ends with 116")
    finally:
        rig.stop()
    new = rows()
    # 33's weaker signal is not always found: two channels make a list to lose.
    check({r[0] for r in new} >= {CH21, CH27}, "the first scan stores 21 and 27 (%s)"
          % sorted({r[0] for r in new}))
    # Points of the rescan, by its progress (119 carries the channel index last).
    points = (("early", CH21 - 3), ("middle", CH27), ("late", CH33 + 4))
    for stop in ("scanstop", "exit", "SIGTERM"):
        for name, channel in points:
            old = mark()
            rig = start()
            try:
                t = rig.now()
                rig.send(16, 0, 0, 10, UHF)
                at = rig.wait_note(119, 120, t, lambda w, c=channel: len(w) > 1 and w[1] >= c)
                check(at is not None, "%s %s: the rescan reaches ch %d" % (stop, name, channel))
                if stop == "scanstop":
                    t = rig.now()
                    rig.send(144)
                    check(rig.wait_note(116, 5, t) is not None, "scanstop %s: 116 follows" % name)
                    send_exit(rig, "exit after scanstop")
                else:
                    send_exit(rig, stop)
            finally:
                rig.stop()
            got = rows()
            check(got == old, "%s %s in the rescan: the stored list is the old one, whole (%d rows of %d: %s)"
                  % (stop, name, len(got), len(old), sorted({r[0] for r in got})))


# ---------------------------------------------------------------------------
def busy_cores():
    """One spinning process per core this test may run on (the test loads the
    machine itself; a run pinned to some cores loads those, not the others)."""
    spin = [sys.executable, "-c", "while True: pass"]
    return [subprocess.Popen(spin) for _ in range(len(os.sched_getaffinity(0)) or 2)]


def fresh_data():
    empty_folder(DATA)


def startup():
    remove_profile(557143)
    load = busy_cores()
    stored = 0
    try:
        for run in range(5):
            fresh_data()
            rig = Rig(BUILD, ROOT)
            try:
                # As soon as the process layer's message thread runs.
                check(rig.wait_line(r"\[kvo_pvl_proc_thread_msg\] TID", 60) is not None,
                      "run %d: the message thread runs" % run)
                done = scan_one(rig, CH27, 1, 120)
                ok = done is not None and done[2] == [1]
                check(ok, "run %d: the scan of 27 answers 117 with 1 (%s)" % (run, done))
            finally:
                rig.stop()
            got = {r[0] for r in rows()}
            stored += 1 if got == {CH27} else 0
            check(got == {CH27}, "run %d: 27's rows stored (%s)" % (run, sorted(got)))
    finally:
        for p in load:
            p.kill()
            p.wait()
    print("stored in %d of 5 runs" % stored)


# ---------------------------------------------------------------------------
def store():
    remove_profile(557143)
    fresh_data()
    os.makedirs(DB)   # a directory in the channel file's place
    rig = start()
    try:
        t = rig.now()
        done = scan_one(rig, CH27)
        check(done is not None and done[2] == [0], "with no store, 117 carries 0 (%s)" % (done,))
        check(rig.find_line(r"channel store cannot be", t) is not None, "a line says the store cannot be used")
        t = rig.now()
        rig.send(16, 0, 0, 10, UHF)
        done = rig.wait_note(116, 30, t)
        check(done is not None and done[2] == [-1], "with no store, a whole scan answers 116 with -1 (%s)"
              % (done,))
        check(rig.find_line(r"\[kvo_manager_tuner_scan\] the channel store cannot be written", t) is not None,
              "and says why")
        os.rmdir(DB)   # the fault removed while the service runs
        t = rig.now()
        done = scan_one(rig, CH27)
        check(done is not None and done[2] == [1], "the store put right: 117 carries 1 (%s)" % (done,))
        check(rig.find_line(r"channel store is open again", t) is not None, "a line says the store is open again")
    finally:
        rig.stop()
    check({r[0] for r in rows()} == {CH27}, "27's rows are stored (%s)" % sorted({r[0] for r in rows()}))


# ---------------------------------------------------------------------------
def plan():
    remove_profile(557143)
    rig = start()
    try:
        check(scan_one(rig, CH27) is not None, "ch 27 scanned")
        set_first_full(rig, CH27)
        for what, code, words, answer in (("scan1 -c 200", 145, (200, 0, 0), 117),
                                          ("scan1 -c 200 -t 1", 145, (200, 1, 0), 117),
                                          ("set -c 200", 49, (200, 101, 0, 0, 0), 120)):
            t = rig.now()
            rig.send(code, *words)
            check(rig.wait_line(r"is not in the channel plan: refused", 5, t) is not None, what + ": refused")
            if answer is not None:
                note = rig.wait_note(answer, 5, t)
                check(note is not None and note[2] == [0], "%s: %d carries 0 (%s)" % (what, answer, note))
            time.sleep(0.5)
            stopped = [n for n in rig.notes_since(t) if n[1] == 139 and n[2] == [0, 0, 0, 0]]
            check(not stopped and rig.find_line(r"KVOPvLProc_TuneOneChannel|\[kvo_pvl_proc_set\]", t) is None,
                  what + ": what plays is not stopped")
    finally:
        rig.stop()


# ---------------------------------------------------------------------------
def air():
    """Air files that cannot play, and no air folder: each tune names the tuned
    frequency's own file with its own fault once, and no generic read errors follow."""
    ts = os.path.join(AIR, "557143.ts")
    kept = ts + ".kept"
    os.rename(ts, kept)
    noise = bytes((i * 7 + 1) % 0x47 or 1 for i in range(50000))
    cases = (("empty", b"", "short read: the file is empty"),
             ("shorter than a packet", b"\x47" + bytes(99),
              "short read: 100 bytes from the first sync byte on, less than one packet"),
             ("unsynchronised", noise, "no sync byte in the first 18800 bytes"))
    try:
        for what, data, fault in cases:
            with open(ts, "wb") as f:
                f.write(data)
            rig = start()
            try:
                done = scan_one(rig, CH27)
                check(done is not None, "%s: the scan of 27 answers 117 (%s)" % (what, done))
                done = scan_one(rig, 29)   # 575143 kHz: no file
                check(done is not None, "%s: the scan of 30 answers 117 (%s)" % (what, done))
                lines = [l for _, l in rig.lines if "SIM]" in l or "Size Error" in l]
                named = [l for l in lines if l.endswith("/557143.ts: " + fault)]
                missing = [l for l in lines if l.endswith("/575143.ts: missing: no broadcast file for the tuned frequency")]
                check(len(named) == 1 and len(missing) == 1 and len(lines) == 2,
                      "%s: one line for each tune, naming its own file and fault (%s)" % (what, lines))
            finally:
                rig.stop()
        os.rename(AIR, AIR + ".away")
        try:
            rig = start()
            try:
                for ch in (CH27, 29):
                    check(scan_one(rig, ch) is not None, "no air folder: the scan of %d answers 117" % (ch + 1))
                lines = [l for _, l in rig.lines if "SIM]" in l or "Size Error" in l]
                check(len(lines) == 1 and "missing: no air folder" in lines[0],
                      "no air folder: said once (%s)" % lines)
            finally:
                rig.stop()
        finally:
            os.rename(AIR + ".away", AIR)
    finally:
        if os.path.lexists(ts):
            os.unlink(ts)
        os.rename(kept, ts)



def scan_uhf(rig, tune_every=None):
    """A whole scan of the UHF band; with TUNE_EVERY, a tune of 27 alone asked
    for that often while it runs. The tunes asked for, refused, and the 117s
    with 0 that came."""
    t = rig.now()
    rig.send(16, 0, 0, 10, UHF)
    check(rig.wait_note(119, 30, t) is not None, "the rescan runs")
    asked = 0
    senders = []
    # Asked for on a steady beat, whatever each sender takes to deliver.
    while tune_every is not None and rig.wait_note(116, t + (asked + 1) * tune_every - rig.now(), t) is None \
            and rig.now() - t < 240:
        if asked % 2 == 0:
            argv = [os.path.join(rig.tools, "kvo-console"), "--root", ROOT, "scan1 -c %d -t 1 -d 0" % CH27]
        else:
            argv = [os.path.join(rig.tools, "kvo-ipc"), "--root", ROOT, "send", "145", str(CH27), "1", "0"]
        senders.append(subprocess.Popen(argv, env=rig.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        asked += 1
    for p in senders:
        p.wait()
    done = rig.wait_note(116, 240, t)
    check(done is not None, "the rescan ends with 116 (%s)" % (done,))
    time.sleep(0.5)   # the last tune's answer
    with rig.lock:
        refused = sum(1 for _, text in rig.lines if "the tune of ch %d is refused" % CH27 in text)
    failed = len([n for n in rig.notes_since(t) if n[1] == 117 and n[2] == [0]])
    return asked, refused, failed


def start_with_console():
    rig = start(["-standalone", "1"])   # the console is read in stand-alone mode
    check(rig.wait_line(r"\[KVO_PVL_VIDIRIZOZ_CUI_Poll\] console ready", 20) is not None,
          "pelmora reads its console")
    return rig


def tuner():
    remove_profile(557143)
    # 33's weak signal is not always found: without it, every scan finds the same list.
    for name in ("593143.ts", "593143.profile"):
        if os.path.lexists(os.path.join(AIR, name)):
            os.unlink(os.path.join(AIR, name))
    rig = start_with_console()
    try:
        scan_uhf(rig)
    finally:
        rig.stop()
    old = rows()
    check({r[0] for r in old} == {CH21, CH27}, "the first scan stores 21 and 27 (%s)"
          % sorted({r[0] for r in old}))
    for n in range(ROUNDS):
        rig = start_with_console()
        try:
            asked, refused, failed = scan_uhf(rig, 0.3)
        finally:
            rig.stop()
        got = rows()
        same = got == old
        print("round %d: %d tunes asked during the rescan, %d refused, %d answered by 117 with 0; "
              "stored channels %s, %s" % (n + 1, asked, refused, failed, sorted({r[0] for r in got}),
                                         "the same list" if same else "a different list"))
        check(asked >= 5, "round %d: tunes were asked during the rescan (%d)" % (n + 1, asked))
        # The last ones asked for may come after the scan let the tuner go, and run.
        check(refused >= asked - 2 and failed == refused,
              "round %d: the tunes refused with a line and 117 with 0 (%d asked, %d lines, %d notes)"
              % (n + 1, asked, refused, failed))
        check(same, "round %d: the rescan stores the list a rescan without tunes stores (%d rows of %d: %s)"
              % (n + 1, len(got), len(old), sorted({r[0] for r in got})))


{"ends": ends, "rescan": rescan, "startup": startup, "store": store, "plan": plan, "air": air,
 "tuner": tuner}[GROUP]()
finish(os.path.join(ROOT, "tmp", "pelmora.log"), 120)
