#!/usr/bin/env python3
"""A whole scan of the UHF band that meets something on its way, on the sample
air, inside a network namespace of its own. Each case starts from a stored
list (a first scan's, with a marking row added), runs one whole scan and
checks what the scan answered and the list it left.

  scan_faults.py BUILD_DIR ROOT CASE

CASE is a name of the CASES table below. What a case may leave: the old list
whole (with its marking row), the list the scan found (a command that was
refused left the scan alone), or, for a delete that waited for the scan's
end, no rows; never a part of a list.

Every process started here is stopped by its id.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from svcrig import Rig  # noqa: E402
import channel_rows  # noqa: E402
from svc_harness import check, empty_folder, finish  # noqa: E402

BUILD, ROOT, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
AIR = os.path.join(ROOT, "sim", "air")
DATA = os.path.join(ROOT, "kvo_data")
FIRMWARE = os.path.join(ROOT, "kvo_gtk", "firmware")
HOME_DB = os.path.join(DATA, "ISDBT_CH_HOME.db")
AUTO_DB = os.path.join(DATA, "ISDBT_CH_AUTO.db")
CH21, CH23, CH27 = 20, 22, 26          # plan indexes
UHF = 1 << 1                           # band 1: channels 13 to 62
MARK = (3, 999)                        # a row of a channel without a broadcast
COLUMNS = ("channelNumber, serviceID, serviceType, PMT_PID, videoPID, audioPID, TStreamID, "
           "threedigitNumber, channelName")
SCAN_SECONDS = 240


def start(what="pelmora", args=()):
    rig = Rig(BUILD, ROOT, args)
    check(rig.wait_line(r"\[kvo_pvl_proc_thread_task\] TID", 30) is not None, what + " starts")
    return rig


def rows(path=HOME_DB):
    return channel_rows.rows(path, COLUMNS)


def channels(path=HOME_DB):
    return sorted({r[0] for r in rows(path)})


def begin_scan(rig):
    t = rig.now()
    rig.send(16, 0, 0, 10, UHF)
    return t


def reached(rig, t, channel):
    """Waits until the scan's progress (119, the channel index last) reaches CHANNEL."""
    at = rig.wait_note(119, SCAN_SECONDS, t, lambda w: len(w) > 1 and w[1] >= channel)
    check(at is not None, "the scan reaches plan index %d" % channel)


def scan_end(rig, t):
    done = rig.wait_note(116, SCAN_SECONDS, t)
    check(done is not None, "the scan ends with 116 (%s)" % (done,))
    return done


def answers_at_once(rig, what):
    """The main loop still answers: the country code query is printed within 3 s."""
    t = rig.now()
    rig.send(170)
    check(rig.wait_line(r"GetCountryCodeInfo : ", 3, t) is not None, "%s: the next command runs at once" % what)


def base_list():
    """A first scan's list, marked: (the scan's rows, the marked rows)."""
    empty_folder(DATA)
    rig = start("the first scan's pelmora")
    try:
        done = scan_end(rig, begin_scan(rig))
        check(done is not None and done[2] == [0], "the first scan answers 116 with 0 (%s)" % (done,))
    finally:
        rig.stop()
    found = rows()
    check(channels() == [CH21, CH27], "the first scan stores 21 and 27 (%s)" % channels())
    return found, channel_rows.mark(HOME_DB, MARK, COLUMNS)


# ---------------------------------------------------------------------------
# What each case does during or before the scan, and what it expects.
def delete_waits(code, words, answer, every=None):
    """A delete sent once the scan reaches ch 23 (or every EVERY seconds from
    then on): it waits for the scan's end, then runs and is answered."""
    def run(rig, found, old):
        t = begin_scan(rig)
        reached(rig, t, CH23)
        asked = 0
        while True:
            rig.send(code, *words)
            asked += 1
            if asked == 1:
                check(rig.wait_line(r"a scan or handover search runs: the delete of .* waits for its end", 5, t)
                      is not None, "the delete waits for the scan's end, with a line")
                answers_at_once(rig, "a delete waiting")
            if every is None or rig.wait_note(116, every, t) is not None:
                break
        done = scan_end(rig, t)
        check(done is not None and done[2] == [0], "the scan itself stores its list: 116 with 0 (%s)" % (done,))
        # The service's lines come through their own pipe: they may follow the note.
        end = rig.wait_line(r"\[kvo_manager_tuner_scan\] -?\d+$", 5, t)
        deleted = rig.wait_line(r"the search has ended: .* deleted", 10, t)
        check(end is not None and deleted is not None and deleted[0] >= end[0],
              "the delete runs after the scan's end (%s, %s)" % (end, deleted))
        answers = [n for n in rig.notes_since(t) if n[1] == answer]
        deadline = time.monotonic() + 10
        while len(answers) < asked and time.monotonic() < deadline:
            time.sleep(0.1)
            answers = [n for n in rig.notes_since(t) if n[1] == answer]
        check(len(answers) == asked and all(n[2] == [1] and n[0] >= done[0] for n in answers),
              "each of the %d deletes is answered by %d with 1 after 116 (%s)" % (asked, answer, answers))
        return []
    return run


def tuner_off_during(rig, found, old):
    t = begin_scan(rig)
    reached(rig, t, CH23)
    rig.send(184, 0, 0)
    check(rig.wait_line(r"a scan or handover search runs: the tuner power \(0\) is not changed", 5, t)
          is not None, "the power-off is refused with a line")
    answers_at_once(rig, "a power-off refused")
    done = scan_end(rig, t)
    check(done is not None and done[2] == [0], "the scan goes on and stores: 116 with 0 (%s)" % (done,))
    return found


def tuner_off_before(rig, found, old):
    t = rig.now()
    rig.send(184, 0, 0)
    check(rig.wait_line(r"onoff\[0\]", 5, t) is not None, "the tuner is switched off")
    time.sleep(0.5)
    t = begin_scan(rig)
    done = scan_end(rig, t)
    check(done is not None and done[2] == [-1], "a scan on a tuner switched off answers 116 with -1 (%s)" % (done,))
    check(rig.wait_line(r"the tuner is switched off: no scan, the stored list stays", 5, t) is not None,
          "one line names the cause")
    return old


def no_tuner(rig, found, old):
    done = scan_end(rig, begin_scan(rig))
    check(done is not None and done[2] == [-1], "without a tuner 116 carries -1 (%s)" % (done,))
    check(rig.wait_line(r"the tuner could not be opened: no scan, the stored list stays", 5) is not None,
          "one line names the cause")
    return old


def no_air(rig, found, old):
    t = begin_scan(rig)
    done = scan_end(rig, t)
    check(done is not None and done[2] == [0], "a scan that ran answers 116 with 0 (%s)" % (done,))
    check(rig.wait_line(r"\[kvo_manager_tuner_scan\] no channel found: the stored list stays", 5, t) is not None,
          "one line says nothing was found")
    return old


def three_digit(found, channel):
    """The three-digit number of CHANNEL's full-seg service in the list FOUND."""
    numbers = [r[7] for r in found if r[0] == channel and r[2] == 1]
    check(len(numbers) > 0, "the stored list has a full-seg service on plan index %d" % channel)
    return numbers[0]


def readers_during(rig, found, old):
    """When the scan reaches ch 23 (ch 21 written again, ch 27 not yet): the
    channel list shown is the stored one, and a set of ch 27 waits for the
    scan's end, is looked up then and plays."""
    number = three_digit(found, CH27)
    t = begin_scan(rig)
    reached(rig, t, CH23)
    asked = rig.now()
    rig.console("show")
    shown = rig.wait_line(r"^ 27\s+26\s", 5, asked)
    rig.send(49, CH27, number, 0, 0, 0)
    waits = rig.wait_line(r"the set of ChannelNo\[26\] waits for its end", 5, asked)
    done = scan_end(rig, t)
    check(done is not None and done[2] == [0], "the scan stores its list: 116 with 0 (%s)" % (done,))
    check(shown is not None and shown[0] < done[0],
          "show during the scan lists ch 27 of the stored list (%s)" % (shown,))
    check(waits is not None and waits[0] < done[0],
          "the set waits for the scan's end, with a line (%s)" % (waits,))
    early = [n for n in rig.notes_since(asked) if n[1] == 120 and n[0] < done[0]]
    check(early == [], "nothing is set before the scan's end (%s)" % early)
    played = rig.wait_note(120, 30, done[0])
    check(played is not None and played[2][:1] == [1], "the set plays after the scan: 120 with 1 (%s)" % (played,))
    failed = rig.find_line(r"Failed to find ChannelNo\[26\], ThreeDigitNo\[%d\]" % number, asked)
    check(failed is None, "ch 27 is found in the stored list (%s)" % (failed,))
    return found


def set_then_exit(rig, found, old):
    """A set of ch 21 that waits for the scan, then the service's end: the scan
    stops, its list is given up and the waiting set is dropped, never played."""
    number = three_digit(found, CH21)
    t = begin_scan(rig)
    reached(rig, t, CH23)
    rig.send(49, CH21, number, 0, 0, 0)
    check(rig.wait_line(r"the set of ChannelNo\[20\] waits for its end", 5, t) is not None,
          "the set waits for the scan's end, with a line")
    rig.send(65)
    check(rig.wait_line(r"the service ends: 1 waiting set\(s\) dropped", 10, t) is not None,
          "the end drops the waiting set, with a line")
    try:
        status = rig.service.wait(timeout=30)
    except Exception:  # noqa: BLE001 - a service that does not end is the fault shown
        status = None
    check(status == 0, "the service ends by itself with status 0 (%s)" % status)
    played = [n for n in rig.notes_since(t) if n[1] == 120]
    check(played == [], "nothing is set after the end was asked for (%s)" % played)
    return old


def moved_away(path):
    """Before the case's service starts: PATH renamed; after it: back."""
    return (lambda: os.rename(path, path + ".away"), lambda: os.rename(path + ".away", path))


NOTHING = (lambda: None, lambda: None)
# Cases that type into the console, which is read in stand-alone mode.
STANDALONE = {"readers_during"}

# name: (what the case does, what is put aside around the case's service)
CASES = {
    "delete_home": (delete_waits(176, (0, 0), 124), NOTHING),
    "delete_home_every_second": (delete_waits(176, (0, 0), 124, every=1.0), NOTHING),
    "delete_all": (delete_waits(175, (0,), 123), NOTHING),
    "tuner_off_during": (tuner_off_during, NOTHING),
    "tuner_off_before": (tuner_off_before, NOTHING),
    "no_tuner": (no_tuner, moved_away(FIRMWARE)),
    "no_air": (no_air, moved_away(AIR)),
    "readers_during": (readers_during, NOTHING),
    "set_then_exit": (set_then_exit, NOTHING),
}


# A scan refused for a value out of its range (country codes are 0 and 1).
def country_refused(rig, found, old):
    """A whole scan for country code 7: refused before anything stops, with one line, and answered 116
    with -1; the stored list stays as it was, its country codes and names too."""
    with_country = COLUMNS + ", countryCode"
    before = channel_rows.rows(HOME_DB, with_country)
    t = rig.now()
    rig.send(16, 0, 7, 10, UHF)
    done = rig.wait_note(116, 10, t)
    check(done is not None and done[2] == [-1], "a scan for country 7 answers 116 with -1 (%s)" % (done,))
    check(rig.wait_line(r"command 16 \(Scan\) refused: country code 7 is out of range \(0 to 1\), nothing changed$",
                        5, t) is not None, "one line names the value refused")
    answers_at_once(rig, "a scan refused")
    check(rig.find_line(r"Cmd_Scan:1172|\[KVOPvLProc_Scan\]", t) is None, "no scan was started")
    check(channel_rows.rows(HOME_DB, with_country) == before, "the stored list keeps its country codes")
    return old


CASES["country_refused"] = (country_refused, NOTHING)


def run_case(name):
    action, (put_aside, put_back) = CASES[name]
    found, old = base_list()
    put_aside()
    try:
        rig = start(args=["-standalone", "1"] if name in STANDALONE else [])
        try:
            want = action(rig, found, old)
        finally:
            rig.stop()
    finally:
        put_back()
    got = rows()
    kind = {id(old): "the old list whole", id(found): "the list the scan found"}.get(id(want), "no rows")
    check(got == want, "%s: %s (%d rows of %d: %s)" % (name, kind, len(got), len(want), channels()))
    if name == "delete_all":
        check(rows(AUTO_DB) == [], "delete_all: the other list has no rows either")


# The sample's ch 33 is weak and not always found: without it every scan
# finds the same list.
for entry in ("593143.ts", "593143.profile", "557143.profile"):
    if os.path.lexists(os.path.join(AIR, entry)):
        os.unlink(os.path.join(AIR, entry))
run_case(CASE)
finish(os.path.join(ROOT, "tmp", "pelmora.log"), 150)
