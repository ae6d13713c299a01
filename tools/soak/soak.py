#!/usr/bin/env python3
"""Drives pelmora on the sample air for a given time, the way a restless viewer
and a busy user interface would together, and reports what the service's
sanitizer (thread or address/undefined-behaviour) said.

  soak.py BUILD ROOT SECONDS [SEED]

Run inside a network namespace of its own with ROOT as the platform root
(tools/soak/run-soak.sh does that). After a scan of the sample air the service
is driven in runs of KVO_SOAK_RUN seconds (45 unless set); each run ends the
service by the next kind of end in turn (console "exit", SIGTERM, SIGINT),
behind a few queued console commands, and a new service is started for the
next run, until SECONDS have passed. In each run three threads work at once:
  - the console (kvo-console): sets of each service found, audio-track
    changes, caption on/off, signal queries, play stops, info, handover on/off,
    full-seg/one-seg switches and dual-decoding on/off;
  - the datagram port (kvo-ipc, the codes the user interface may send): sets,
    audio-track changes, caption on/off, service-time queries, dual decoding
    on/off, and now and then a handover search (channel 27 made to fade away
    through its signal profile, handover on, a set of 27) and a handover stop;
  - scans: a full scan every 10 to 30 s, from the console or as a datagram,
    either stopped part-way (1 to 8 s in) or left to its end; while it runs,
    both threads above send tune-only single scans ("scan1 -c CH -t 1 -d 0",
    code 145) of other channels every 0.1 to 0.5 s.
Each end must give status 0, the closing banner, no line of the shutdown
watchdog and no shared-memory block left. Prints the counts of what was
driven, each end's time (from the ask to the process's end), each sanitizer
report (with the lines after it) found in the services' output, and the
reports' signatures (kind and the first frame of each stack); the exit
status is 0 only when there was no report and every end and command went
right."""
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
SUPPORT = os.path.join(HERE, "..", "..", "tests", "service", "proc_air")
sys.path.insert(0, SUPPORT)
sys.path.insert(0, os.path.join(HERE, "..", "toolargs"))
from svcrig import Rig  # noqa: E402
from tool_args import script_arguments  # noqa: E402

_ap = script_arguments("soak.py", __doc__,
                       "build-tsan/tools/kvo-netns --root ROOT -- python3 tools/soak/soak.py build-tsan ROOT 600")
_ap.add_argument("build", metavar="BUILD", help="a build tree with pelmora and the tools")
_ap.add_argument("root", metavar="ROOT", help="the platform root, with the sample air under sim/air")
_ap.add_argument("seconds", metavar="SECONDS", type=float, help="how long the soak runs")
_ap.add_argument("seed", metavar="SEED", type=int, nargs="?", help="the random seed (default: the time)")
_args = _ap.parse_args()
BUILD, ROOT, SECONDS = _args.build, _args.root, _args.seconds
SEED = _args.seed if _args.seed is not None else int(time.time())
RUN_SECONDS = float(os.environ.get("KVO_SOAK_RUN", "45"))
AIR = os.path.join(ROOT, "sim", "air")
CH27, CH33 = 26, 32
PLAN_CHANNELS = range(0, 50)  # the UHF plan's indexes
GOOD = "-45 30 0 0"
SHM_KEY = 3501
ENDS = ("exit", "SIGTERM", "SIGINT")
CLOSING_BANNER = "Close QUENLOR ISDBT-FULLSEG Framework Service"
WATCHDOG = "[kvo_shutdown_watchdog]"
SCAN_DONE = 116
REPORT = re.compile(r"WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|"
                    r"runtime error:|SUMMARY: (Thread|Address|UndefinedBehavior)Sanitizer")
FRAME = re.compile(r"^\s*#(\d+) ")
SOURCE = re.compile(r" ([^\s<]+?:\d+)(?::\d+)? \(")
# The thread sanitizer's exit status once it has reported (the end itself may
# have been orderly).
TSAN_REPORTED = 66


def services():
    """(channel, three-digit number, service id) of every stored service."""
    path = os.path.join(ROOT, "kvo_data", "ISDBT_CH_HOME.db")
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(path)
    try:
        return db.execute("SELECT channelNumber, threedigitNumber, serviceID FROM channels").fetchall()
    finally:
        db.close()


def write_profile(khz, text):
    path = os.path.join(AIR, "%d.profile" % khz)
    if os.path.islink(path):
        os.unlink(path)
    with open(path, "w") as f:
        f.write(text)


def shm_blocks():
    """Keys of the System V shared-memory blocks of this IPC namespace."""
    with open("/proc/sysvipc/shm") as f:
        return [int(l.split()[0]) for l in f.read().splitlines()[1:] if l.strip()]


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.n = {}

    def add(self, what):
        with self.lock:
            self.n[what] = self.n.get(what, 0) + 1


class Drive:
    """What the threads of one run share."""

    def __init__(self, rig, rows, counts, errors):
        self.rig, self.rows, self.counts, self.errors = rig, rows, counts, errors
        self.stop = threading.Event()      # the run is over
        self.scanning = threading.Event()  # a full scan was asked for and has not ended

    def other_channel(self, rnd):
        return rnd.choice(list(PLAN_CHANNELS) + [c for c, _, _ in self.rows])

    def pause(self, rnd, low, high):
        self.stop.wait(rnd.uniform(low, high))


def console_driver(drive, rnd):
    rig, counts = drive.rig, drive.counts
    while not drive.stop.is_set():
        ch, num, sid = rnd.choice(drive.rows)
        pick = rnd.random()
        try:
            if drive.scanning.is_set() and pick < 0.85:
                rig.console("scan1 -c %d -t 1 -d 0" % drive.other_channel(rnd))
                counts.add("console scan1 tune-only during a full scan")
                drive.pause(rnd, 0.1, 0.5)
                continue
            pick = rnd.random()
            if pick < 0.13:
                rig.console("set -c %d -t %d -a %d -m 0" % (ch, num, rnd.randrange(3)))
                counts.add("console set")
            elif pick < 0.26:
                rig.console("set2 -c %d -s %d -a %d -m 0" % (ch, sid, rnd.randrange(3)))
                counts.add("console set2")
            elif pick < 0.42:
                rig.console("audiotrack -i %d" % rnd.randrange(3))
                counts.add("console audio track")
            elif pick < 0.50:
                rig.console("subtitle -c %d -t 0 -i 0" % rnd.randrange(2))
                counts.add("console caption on/off")
            elif pick < 0.62:
                rig.console("getsignal")
                counts.add("console signal query")
            elif pick < 0.67:
                rig.console("playstop")
                counts.add("console play stop")
            elif pick < 0.73:
                rig.console("info")
                counts.add("console info")
            elif pick < 0.80:
                rig.console("handover -c %d" % rnd.randrange(2))
                counts.add("console handover on/off")
            elif pick < 0.93:
                rig.console("dualset -i %d" % rnd.randrange(2))
                counts.add("console full-seg/one-seg switch")
            else:
                rig.console("dualenable -c %d" % rnd.randrange(2))
                counts.add("console dual decoding on/off")
        except subprocess.CalledProcessError as e:
            drive.errors.append("console: %s" % e)
        drive.pause(rnd, 0.05, 2.0)


def datagram_driver(drive, rnd):
    rig, counts, rows = drive.rig, drive.counts, drive.rows
    searching_until = 0.0
    while not drive.stop.is_set():
        ch, num, _ = rnd.choice(rows)
        pick = rnd.random()
        now = time.monotonic()
        try:
            if drive.scanning.is_set() and pick < 0.85:
                rig.send(145, drive.other_channel(rnd), 1, 0, 0)
                counts.add("datagram scan1 tune-only during a full scan")
                drive.pause(rnd, 0.1, 0.5)
                continue
            pick = rnd.random()
            if pick < 0.27:
                rig.send(49, ch, num, rnd.randrange(3), 0, 0)
                counts.add("datagram set")
            elif pick < 0.45:
                rig.send(162, rnd.randrange(3))
                counts.add("datagram audio track")
            elif pick < 0.56:
                rig.send(152, rnd.randrange(2), 0, 0, 0)
                counts.add("datagram caption on/off")
            elif pick < 0.68:
                rig.send(153, rnd.randrange(2))
                counts.add("datagram caption display on/off")
            elif pick < 0.72 and now > searching_until:
                # A handover search: 27 fades away (its profile's clock starts at
                # the next tune), the set of 27 with handover on.
                write_profile(557143, "clock first-tune\n0 %s\n2 lost\n" % GOOD)
                rig.send(150, 1)
                full = [n for c, n, _ in rows if c == CH27]
                if full:
                    rig.send(49, CH27, full[0], 0, 0, 0)
                searching_until = now + 20
                counts.add("datagram handover search")
            elif pick < 0.81:
                rig.send(150, 0)
                write_profile(557143, "0 %s\n" % GOOD)
                counts.add("datagram handover stop")
            elif pick < 0.90:
                rig.send(156, rnd.randrange(2), 0)
                counts.add("datagram dual decoding on/off")
            else:
                rig.send(168, 0)
                counts.add("datagram service time query")
        except subprocess.CalledProcessError as e:
            drive.errors.append("datagram: %s" % e)
        drive.pause(rnd, 0.05, 2.0)


def scan_driver(drive, rnd):
    """Full rescans, one at a time: stopped part-way or left to their end."""
    rig, counts = drive.rig, drive.counts
    drive.pause(rnd, 3.0, 10.0)
    while not drive.stop.is_set():
        t = rig.now()
        by_console = rnd.random() < 0.5
        try:
            if by_console:
                rig.console("scan -t 0 -c 0 -a 0 -f 2")
            else:
                rig.send(16, 0, 0, 0, 2, 0)
            drive.scanning.set()
            stop_after = rnd.uniform(1.0, 8.0) if rnd.random() < 0.6 else None
            how = "console" if by_console else "datagram"
            if stop_after is not None:
                drive.stop.wait(stop_after)
                if not scan_done(rig, t) and not drive.stop.is_set():
                    if rnd.random() < 0.5:
                        rig.console("scanstop")
                    else:
                        rig.send(144, 1)
                    counts.add("full scan (%s) stopped part-way by a scan stop" % how)
                else:
                    counts.add("full scan (%s) ended before its stop (its end, or a set)" % how)
            else:
                counts.add("full scan (%s) left to run (to its end, or a set)" % how)
            # Its end (notification 116), or the run's.
            while not drive.stop.is_set() and rig.wait_note(SCAN_DONE, 0.5, t) is None:
                pass
        except subprocess.CalledProcessError as e:
            drive.errors.append("scan: %s" % e)
        drive.scanning.clear()
        drive.pause(rnd, 10.0, 30.0)


def scan_done(rig, since):
    """Whether a scan's end (notification 116) came at or after SINCE."""
    return any(code == SCAN_DONE for _, code, _ in rig.notes_since(since))


def start_service():
    rig = Rig(BUILD, ROOT, ["-standalone", "1"])
    if rig.wait_line(r"\[KVO_PVL_VIDIRIZOZ_CUI_Poll\] console ready", 120) is None:
        rig.stop()
        return None
    return rig


def end_service(rig, kind, counts):
    """Ends the service by KIND behind four queued console commands; returns
    (seconds from the ask to the end, problems)."""
    problems = []
    try:
        rig.console(*(["getsignal"] * 4))
    except subprocess.CalledProcessError as e:
        problems.append("queued commands not taken: %s" % e)
    t0 = time.monotonic()
    if kind == "exit":
        try:
            rig.console("exit")
        except subprocess.CalledProcessError as e:
            problems.append("exit not taken: %s" % e)
    else:
        rig.service.send_signal(getattr(signal, kind))
    try:
        status = rig.service.wait(60)
    except subprocess.TimeoutExpired:
        status = None
    took = time.monotonic() - t0
    counts.add("end by %s" % kind)
    time.sleep(0.2)  # the last lines read
    with rig.lock:
        text = "\n".join(t for _, t in rig.lines)
    if status == TSAN_REPORTED:
        counts.add("end with the sanitizer's status %d (it reported)" % TSAN_REPORTED)
    elif status != 0:
        problems.append("status %s" % status)
    if CLOSING_BANNER not in text:
        problems.append("no closing banner")
    if WATCHDOG in text:
        problems.append("a watchdog line: %s" % [l for l in text.splitlines() if WATCHDOG in l][:1])
    if SHM_KEY in shm_blocks():
        problems.append("the shared-memory block left")
    return took, problems


def signature(lines, i):
    """A report's kind and the first frame with a source line of each of its
    first two stacks."""
    kind = re.sub(r" \(pid=\d+\)", "", lines[i].strip())
    stacks = []  # the first source frame of each stack, or None so far
    for text in lines[i + 1:i + 160]:
        if REPORT.search(text):
            break
        m = FRAME.match(text)
        if not m:
            continue
        if m.group(1) == "0":
            if len(stacks) == 2:
                break
            stacks.append(None)
        where = SOURCE.search(text)
        if stacks and stacks[-1] is None and where and "sanitizer" not in where.group(1):
            path = where.group(1)
            top = os.path.realpath(os.path.join(HERE, "..", ".."))
            if path.startswith(top):
                path = os.path.relpath(path, top)
            while path.startswith("../"):
                path = path[3:]
            stacks[-1] = path
    return "%s | %s" % (kind, " vs ".join(f or "?" for f in stacks))


def main():
    rnd = random.Random(SEED)
    print("soak: seed %d, %d s in runs of %d s, build %s, root %s" % (SEED, SECONDS, RUN_SECONDS, BUILD, ROOT),
          flush=True)
    write_profile(557143, "0 %s\n" % GOOD)
    errors, ends, logs = [], [], []
    counts = Counts()
    ok = True
    rig = start_service()
    if rig is None:
        print("soak: pelmora did not start")
        return 1
    t = rig.now()
    rig.console("scan -t 0 -c 0 -a 0 -f 2")
    if rig.wait_line(r"Total Scanned Channels", 600, t) is None and not scan_done(rig, t):
        print("soak: the scan did not end")
        ok = False
    rows = services() or [(CH27, 0, 0)]
    print("soak: %d services after the scan" % len(rows), flush=True)
    end_at = time.monotonic() + SECONDS
    run = 0
    while rig is not None:
        drive = Drive(rig, rows, counts, errors)
        threads = [threading.Thread(target=f, args=(drive, random.Random(rnd.random())), daemon=True)
                   for f in (console_driver, datagram_driver, scan_driver)]
        for th in threads:
            th.start()
        run_end = min(end_at, time.monotonic() + RUN_SECONDS)
        while time.monotonic() < run_end and rig.service.poll() is None:
            time.sleep(0.5)
        drive.stop.set()
        for th in threads:
            th.join()
        if rig.service.poll() is not None:
            print("soak: pelmora ended by itself (status %s)" % rig.service.returncode)
            ok = False
        else:
            # Still answering: a command is taken.
            t = rig.now()
            rig.console("info")
            if rig.wait_line(r"CURRENT CHANNEL INFO", 60, t) is None:
                print("soak: pelmora no longer answers its console")
                ok = False
            kind = ENDS[run % len(ENDS)]
            took, problems = end_service(rig, kind, counts)
            ends.append((run, kind, took, problems))
            print("soak: run %d ended by %s in %.3f s%s" % (run, kind, took,
                                                            "" if not problems else ": " + "; ".join(problems)),
                  flush=True)
            ok = ok and not problems
        rig.stop()
        with rig.lock:
            logs.append([text for _, text in rig.lines])
        log = os.path.join(ROOT, "tmp", "pelmora.log")
        if os.path.exists(log):
            os.replace(log, os.path.join(ROOT, "tmp", "pelmora-run%d.log" % run))
        run += 1
        rig = None
        if time.monotonic() < end_at:
            rig = start_service()
            if rig is None:
                print("soak: pelmora did not start again")
                ok = False
    time.sleep(0.5)
    for what in sorted(counts.n):
        print("soak: %5d  %s" % (counts.n[what], what))
    for run, kind, took, problems in ends:
        print("soak: end %d by %-7s %.3f s %s" % (run, kind, took, "ok" if not problems else "; ".join(problems)))
    for e in errors[:20]:
        print("soak: command failed: %s" % e)
    signatures = {}
    report_lines = 0
    for run, lines in enumerate(logs):
        reports = [i for i, text in enumerate(lines) if REPORT.search(text)]
        report_lines += len(reports)
        for i in reports:
            print("soak: REPORT in run %d at line %d:" % (run, i))
            for text in lines[i:i + 40]:
                print("    " + text)
            if "WARNING:" in lines[i] or "ERROR:" in lines[i] or "runtime error" in lines[i]:
                sig = signature(lines, i)
                signatures[sig] = signatures.get(sig, 0) + 1
    for sig in sorted(signatures):
        print("soak: signature %3d x %s" % (signatures[sig], sig))
    print("soak: %d sanitizer report lines, %d signatures, %d runs; service logs %s" %
          (report_lines, len(signatures), len(logs), os.path.join(ROOT, "tmp", "pelmora-run*.log")))
    return 0 if ok and not report_lines and not errors else 1


sys.exit(main())
