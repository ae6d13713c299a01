#!/usr/bin/env python3
"""Drives pelmora on the sample air for a given time, the way a restless viewer
and a busy user interface would together, and reports what the service's
sanitizer (thread or address/undefined-behaviour) said.

  soak.py BUILD ROOT SECONDS [SEED]

Run inside a network namespace of its own with ROOT as the platform root
(tools/soak/run-soak.sh does that). After a scan of the sample air, two
threads send commands 0.05 to 2 s apart until SECONDS have passed:
  - the console (kvo-console): sets of each service found, audio-track
    changes, caption on/off, signal queries, play stops, info, handover on/off;
  - the datagram port (kvo-ipc, the codes the user interface may send): sets,
    audio-track changes, caption on/off, service-time queries, and now and
    then a handover search (channel 27 made to fade away through its signal
    profile, handover on, a set of 27) and a handover stop.
At the end the service is asked to exit. Prints the counts of what was sent,
and each sanitizer report (with the lines after it) found in the service's
output; the exit status is 0 only when there was none and the service kept
answering to the end."""
import os
import random
import re
import sqlite3
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
SUPPORT = os.path.join(HERE, "..", "..", "tests", "service", "proc_air")
sys.path.insert(0, SUPPORT)
from svcrig import Rig  # noqa: E402

BUILD, ROOT, SECONDS = sys.argv[1], sys.argv[2], float(sys.argv[3])
SEED = int(sys.argv[4]) if len(sys.argv) > 4 else int(time.time())
AIR = os.path.join(ROOT, "sim", "air")
CH27, CH33 = 26, 32
GOOD = "-45 30 0 0"
REPORT = re.compile(r"WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|"
                    r"runtime error:|SUMMARY: (Thread|Address|UndefinedBehavior)Sanitizer")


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


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.n = {}

    def add(self, what):
        with self.lock:
            self.n[what] = self.n.get(what, 0) + 1


def console_driver(rig, rows, end, rnd, counts, errors):
    while time.monotonic() < end:
        ch, num, sid = rnd.choice(rows)
        pick = rnd.random()
        try:
            if pick < 0.15:
                rig.console("set -c %d -t %d -a %d -m 0" % (ch, num, rnd.randrange(3)))
                counts.add("console set")
            elif pick < 0.30:
                rig.console("set2 -c %d -s %d -a %d -m 0" % (ch, sid, rnd.randrange(3)))
                counts.add("console set2")
            elif pick < 0.50:
                rig.console("audiotrack -i %d" % rnd.randrange(3))
                counts.add("console audio track")
            elif pick < 0.60:
                rig.console("subtitle -c %d -t 0 -i 0" % rnd.randrange(2))
                counts.add("console caption on/off")
            elif pick < 0.76:
                rig.console("getsignal")
                counts.add("console signal query")
            elif pick < 0.81:
                rig.console("playstop")
                counts.add("console play stop")
            elif pick < 0.88:
                rig.console("info")
                counts.add("console info")
            else:
                rig.console("handover -c %d" % rnd.randrange(2))
                counts.add("console handover on/off")
        except subprocess.CalledProcessError as e:
            errors.append("console: %s" % e)
        time.sleep(rnd.uniform(0.05, 2.0))


def datagram_driver(rig, rows, end, rnd, counts, errors):
    searching_until = 0.0
    while time.monotonic() < end:
        ch, num, _ = rnd.choice(rows)
        pick = rnd.random()
        now = time.monotonic()
        try:
            if pick < 0.30:
                rig.send(49, ch, num, rnd.randrange(3), 0, 0)
                counts.add("datagram set")
            elif pick < 0.50:
                rig.send(162, rnd.randrange(3))
                counts.add("datagram audio track")
            elif pick < 0.62:
                rig.send(152, rnd.randrange(2), 0, 0, 0)
                counts.add("datagram caption on/off")
            elif pick < 0.76:
                rig.send(153, rnd.randrange(2))
                counts.add("datagram caption display on/off")
            elif pick < 0.80 and now > searching_until:
                # A handover search: 27 fades away (its profile's clock starts at
                # the next tune), the set of 27 with handover on.
                write_profile(557143, "clock first-tune\n0 %s\n2 lost\n" % GOOD)
                rig.send(150, 1)
                full = [n for c, n, _ in rows if c == CH27]
                if full:
                    rig.send(49, CH27, full[0], 0, 0, 0)
                searching_until = now + 20
                counts.add("datagram handover search")
            elif pick < 0.90:
                rig.send(150, 0)
                write_profile(557143, "0 %s\n" % GOOD)
                counts.add("datagram handover stop")
            else:
                rig.send(168, 0)
                counts.add("datagram service time query")
        except subprocess.CalledProcessError as e:
            errors.append("datagram: %s" % e)
        time.sleep(rnd.uniform(0.05, 2.0))


def main():
    rnd = random.Random(SEED)
    print("soak: seed %d, %d s, build %s, root %s" % (SEED, SECONDS, BUILD, ROOT), flush=True)
    write_profile(557143, "0 %s\n" % GOOD)
    rig = Rig(BUILD, ROOT, ["-standalone", "1"])
    errors = []
    counts = Counts()
    ok = True
    try:
        if rig.wait_line(r"\[KVO_PVL_VIDIRIZOZ_CUI_Poll\] console ready", 120) is None:
            print("soak: pelmora did not start")
            return 1
        t = rig.now()
        rig.console("scan -t 0 -c 0 -a 0 -f 2")
        if rig.wait_line(r"Total Scanned Channels", 600, t) is None:
            print("soak: the scan did not end")
            ok = False
        rows = services() or [(CH27, 0, 0)]
        print("soak: %d services after the scan" % len(rows), flush=True)
        end = time.monotonic() + SECONDS
        threads = [threading.Thread(target=console_driver, args=(rig, rows, end, random.Random(rnd.random()),
                                                                  counts, errors), daemon=True),
                   threading.Thread(target=datagram_driver, args=(rig, rows, end, random.Random(rnd.random()),
                                                                   counts, errors), daemon=True)]
        for th in threads:
            th.start()
        last_report = time.monotonic()
        while any(th.is_alive() for th in threads):
            time.sleep(1)
            if time.monotonic() - last_report >= 60:
                last_report = time.monotonic()
                with rig.lock:
                    found = sum(1 for _, text in rig.lines if REPORT.search(text))
                print("soak: %.0f s, %d sanitizer lines so far" % (rig.now() - t, found), flush=True)
            if rig.service.poll() is not None:
                print("soak: pelmora ended by itself (status %s)" % rig.service.returncode)
                ok = False
                break
        for th in threads:
            th.join()
        # Still answering: a command is taken and the service ends on exit.
        t = rig.now()
        rig.console("info")
        if rig.wait_line(r"CURRENT CHANNEL INFO", 60, t) is None:
            print("soak: pelmora no longer answers its console")
            ok = False
        rig.console("exit")
        try:
            rig.service.wait(60)
        except subprocess.TimeoutExpired:
            print("soak: pelmora did not end within 60 s of exit")
            ok = False
    finally:
        rig.stop()
    time.sleep(0.5)
    for what in sorted(counts.n):
        print("soak: sent %5d  %s" % (counts.n[what], what))
    for e in errors[:20]:
        print("soak: command failed: %s" % e)
    with rig.lock:
        lines = [text for _, text in rig.lines]
    reports = [i for i, text in enumerate(lines) if REPORT.search(text)]
    for i in reports:
        print("soak: REPORT at line %d:" % i)
        for text in lines[i:i + 40]:
            print("    " + text)
    print("soak: %d sanitizer report lines; service log %s" % (len(reports), os.path.join(ROOT, "tmp", "pelmora.log")))
    return 0 if ok and not reports and not errors else 1


sys.exit(main())
