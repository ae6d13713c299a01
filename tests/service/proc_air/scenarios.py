#!/usr/bin/env python3
"""pelmora's process layer and managers on the simulated air, one scenario per
run, inside a network namespace of its own (port-130 listener beside the
service).

  scenarios.py BUILD_DIR ROOT SCENARIO

  scans     scan type 1, band mask 0, one channel (27, and one without a
            broadcast), then the whole Japanese plan (mask 15)
  switch    stand-alone: channel 27 weakens and recovers; the service shows
            one-seg, then full-seg again by itself
  advise    the same signal without "-standalone": only notification 132
  handover  handover on, 27 lost, 33 steady: the search plays 33

The signal profiles are shortened (switching counts checks of 300 ms, not
seconds): weak from WEAK_AT, good again from GOOD_AT. With the defaults a
switch to one-seg takes 8 checks (2.4 s) and back 12 (3.6 s); the driver's
strength is an average of its last four readings, which adds about a second.
"""
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from svcrig import Rig  # noqa: E402
from svc_harness import check, es_pids, failures, si_tables, table_id, take_pat_pmt  # noqa: E402

BUILD, ROOT, SCENARIO = sys.argv[1], sys.argv[2], sys.argv[3]
TOOLS = os.path.join(BUILD, "tools")
AIR = os.path.join(ROOT, "sim", "air")
CH27, CH33, CH21 = 26, 32, 20          # plan indexes of the sample channels
EMPTY = 12                             # 473143 kHz: nothing on the air
GOOD = "-45 30 0 0"
WEAK = "-70 20 0.0045 0"               # bit error rate 4.5e-3: full-seg strength 5
WEAK_AT, GOOD_AT = 4.0, 9.0
TO_ONE, TO_FULL = 2.4, 3.6             # 8 and 12 checks
LAG = 1.6                              # the driver's four-reading average and the check phase


def write_profile(khz, text):
    path = os.path.join(AIR, "%d.profile" % khz)
    if os.path.islink(path):
        os.unlink(path)
    with open(path, "w") as f:
        f.write(text)


def db_rows(where=""):
    path = os.path.join(ROOT, "kvo_data", "ISDBT_CH_HOME.db")
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(path)
    try:
        return db.execute("SELECT channelNumber, threedigitNumber, serviceID, serviceType, PMT_PID, videoPID, "
                          "audioPID, TStreamID, remoconID, channelName, networkID FROM channels " + where).fetchall()
    finally:
        db.close()


def dump(khz):
    """What a broadcast carries: TSID, network id, remote id, {sid: PMT PID}, {sid: streams}, {sid: (type, name)}."""
    d = {"tsid": None, "nid": None, "remote": None, "ts_name": None, "pmt": {}, "streams": {}, "services": {}}
    for t in si_tables(TOOLS, os.path.join(AIR, "%d.ts" % khz)):
        tid = table_id(t)
        if take_pat_pmt(t, d):
            continue
        if tid == 0x40:
            d["nid"] = int(t["table_id_extension"], 16)
            for ts in t["transport_streams"]:
                for desc in ts["descriptors"]:
                    if desc.get("tag") == "0xCD":
                        d["remote"] = desc["remote_control_key_id"]
                        d["ts_name"] = desc["ts_name"]["utf8"]
        elif tid == 0x42:
            for s in t["services"]:
                for desc in s["descriptors"]:
                    if desc.get("tag") == "0x48":
                        d["services"][int(s["service_id"], 16)] = (int(desc["service_type"], 16),
                                                                   desc["service_name"]["utf8"])
    return d


def rows_match(rows, d, channel):
    """Every stored row of CHANNEL against the broadcast's PAT, PMTs, NIT and SDT (the name is
    the NIT's TS name where it has one, else the SDT's service name)."""
    check(sorted(r[2] for r in rows) == sorted(d["pmt"]),
          "ch %d: one row per PAT programme (%s, PAT %s)" % (channel, sorted(r[2] for r in rows), sorted(d["pmt"])))
    for ch, num, sid, stype, pmt, video, audio, tsid, remote, name, nid in rows:
        streams = d["streams"].get(sid, [])
        vids, auds = es_pids(streams)
        want = (channel, d["pmt"].get(sid), vids[0] if vids else None, auds[0] if auds else None, d["tsid"],
                d["remote"], d["services"].get(sid, (None, None))[0], d["ts_name"] or d["services"].get(sid, (None, None))[1],
                d["nid"])
        got = (ch, pmt, video, audio, tsid, remote, stype, name, nid)
        check(got == want, "row sid 0x%X (channel, PMT, video, audio, TSID, remote id, type, name, network): "
                           "%s, broadcast %s" % (sid, got, want))


def start(args=()):
    rig = Rig(BUILD, ROOT, args)
    check(rig.wait_line(r"\[kvo_pvl_proc_thread_task\] TID", 20) is not None, "pelmora starts")
    return rig


def scan_one(rig, channel, clear=1):
    t = rig.now()
    rig.send(145, channel, 0, clear)
    done = rig.wait_note(117, 40, t)
    check(done is not None, "scan of ch %d ends with 117" % channel)
    return t, done


def numbers(channel):
    """Three-digit numbers of the full-seg and one-seg service of CHANNEL."""
    rows = db_rows("WHERE channelNumber=%d" % channel)
    full = [r[1] for r in rows if r[3] == 0x01]
    one = [r[1] for r in rows if r[3] == 0xC0]
    return (full[0] if full else None), (one[0] if one else None)


def set_service(rig, channel, number):
    t = rig.now()
    rig.send(49, channel, number, 0, 0, 0)
    done = rig.wait_note(120, 15, t)
    check(done is not None and done[2] == [1], "set ch %d number %s answers 120 with 1 (%s)" % (channel, number, done))
    return t


def codes(notes, keep=(116, 117, 118, 119)):
    return [c for _, c, _ in notes if c in keep]


# ---------------------------------------------------------------------------
def scans():
    rig = start()
    try:
        # Scan type 1: refused, nothing written, 116 all the same.
        t = rig.now()
        rig.send(16, 1, 0, 10, 15)
        check(rig.wait_note(116, 10, t) is not None, "scan type 1: 116")
        check(rig.find_line(r"Invalid scan type = 1", t) is not None, "scan type 1: the invalid-type line")
        check(rig.find_line(r"\[kvo_manager_tuner_scan\] -1", t) is not None, "scan type 1: result -1")
        check(codes(rig.notes_since(t)) == [116], "scan type 1: only 116 (%s)" % codes(rig.notes_since(t)))

        # Band mask 0: 118 with the plan's seeds unchanged (last, first), nothing scanned.
        t = rig.now()
        rig.send(16, 0, 0, 10, 0)
        check(rig.wait_note(116, 10, t) is not None, "mask 0: 116")
        got = [(c, w[:2]) for _, c, w in rig.notes_since(t) if c in (116, 117, 118, 119)]
        check(got == [(118, [112, 0]), (116, [0])], "mask 0: 118 (112, 0) then 116, no 119 (%s)" % got)
        check(db_rows() == [], "mask 0 and scan type 1 leave the channel database empty")

        # One channel: 27. 119 (100, 27's index) then 117; its rows are what its tables carry.
        t, _ = scan_one(rig, CH27)
        got = [(c, w[:2]) for _, c, w in rig.notes_since(t) if c in (116, 117, 118, 119)]
        check([g[:1] if g[0] == 117 else g for g in got] == [(119, [100, CH27]), (117,)],
              "scan of 27: 119 (100, %d), then 117 (%s)" % (CH27, got))
        rows_match(db_rows("WHERE channelNumber=%d" % CH27), dump(557143), CH27)

        # A channel without a broadcast: the bounded wait, -1, nothing written.
        t0 = time.monotonic()
        t, _ = scan_one(rig, EMPTY, clear=0)
        check(time.monotonic() - t0 < 20, "the empty channel's scan ends in %.1f s" % (time.monotonic() - t0))
        check(rig.find_line(r"Max Wait count\(24\)", t) is not None or
              rig.find_line(r"error in kvo_tuner_select_channel", t) is not None,
              "the empty channel ends by its wait or its failed tune")
        check(db_rows("WHERE channelNumber=%d" % EMPTY) == [], "nothing written for the empty channel")
        check(len(db_rows("WHERE channelNumber=%d" % CH27)) == 2, "27's rows stay")

        # The whole Japanese plan: 118 once (0, 112), 113 progress notes, 116 last.
        t = rig.now()
        rig.send(16, 0, 0, 10, 15)
        check(rig.wait_note(116, 120, t) is not None, "mask 15: 116 at the end (%.1f s)" % (rig.now() - t))
        got = [(c, w[:2]) for _, c, w in rig.notes_since(t) if c in (116, 117, 118, 119)]
        check(got[:1] == [(118, [0, 112])], "mask 15: 118 (0, 112) first (%s)" % got[:1])
        progress = [w for c, w in got if c == 119]
        check([w[1] for w in progress] == list(range(113)), "mask 15: one 119 per channel, in plan order")
        check([w[0] for w in progress] == [100 * (n + 1) // 113 for n in range(113)],
              "mask 15: progress 100 x n / 113")
        check(got[-1][0] == 116 and codes(rig.notes_since(t)).count(116) == 1, "mask 15: 116 once, last")
        # 27 and 33 carry one transport stream; the overlap rule keeps the
        # stronger, 27, so the database holds 21 and 27.
        stored = sorted({r[0] for r in db_rows()})
        check(stored == [CH21, CH27], "mask 15 keeps channels %s (stored %s)" % ([CH21, CH27], stored))
        rows_match(db_rows("WHERE channelNumber=%d" % CH21), dump(521143), CH21)
        rows_match(db_rows("WHERE channelNumber=%d" % CH27), dump(557143), CH27)
    finally:
        rig.stop()


def weakening_profile():
    write_profile(557143, "0 %s\n%g %s\n%g %s\n" % (GOOD, WEAK_AT, WEAK, GOOD_AT, GOOD))


def switching(standalone):
    weakening_profile()
    rig = start(["-standalone", "1"] if standalone else [])
    try:
        scan_one(rig, CH27)
        full, one = numbers(CH27)
        check(full is not None and one is not None, "27 has a full-seg and a one-seg service (%s, %s)" % (full, one))
        t = set_service(rig, CH27, full)   # the set tunes: the profile's time 0
        check(rig.find_line(r"\[DEMUX\] Change Output to \[0\]", t) is not None, "the demux outputs main")
        early, late = t + WEAK_AT + TO_ONE - 0.2, t + WEAK_AT + TO_ONE + LAG
        if standalone:
            down = rig.wait_line(r"count_change_FullToOne = 8 , strength\(5\)", late + 1 - rig.now(), t)
            check(down is not None and early <= down[0] <= late,
                  "full-seg to one-seg after 8 checks near %.1f s (%s)" %
                  (WEAK_AT + TO_ONE, "%.2f s" % (down[0] - t) if down else "none"))
            if down:
                line = rig.wait_line(r"\[KVOPvLProc_SetDualChannel\] Change Index\(1\)", 2, down[0])
                out = rig.wait_line(r"\[DEMUX\] Change Output to \[1\]", 2, down[0])
                check(line is not None and out is not None, "the switch shows one-seg: demux output 1")
            early, late = t + GOOD_AT + TO_FULL - 0.2, t + GOOD_AT + TO_FULL + LAG
            up = rig.wait_line(r"count_change_OneToFull = 12 , strength\(100\)", late + 1 - rig.now(), t)
            check(up is not None and early <= up[0] <= late,
                  "one-seg to full-seg after 12 checks near %.1f s (%s)" %
                  (GOOD_AT + TO_FULL, "%.2f s" % (up[0] - t) if up else "none"))
            if up:
                out = rig.wait_line(r"\[DEMUX\] Change Output to \[0\]", 2, up[0])
                check(out is not None, "back on full-seg: demux output 0")
            check(not [n for n in rig.notes_since(t) if n[1] == 132], "stand-alone: no 132")
        else:
            advice = rig.wait_note(132, late + 1 - rig.now(), t)
            check(advice is not None and advice[2] == [0] and early <= advice[0] <= late,
                  "132 (0) near %.1f s (%s)" % (WEAK_AT + TO_ONE, advice and (advice[2], round(advice[0] - t, 2))))
            time.sleep(1)
            check(rig.find_line(r"Change Index|Change Output to \[1\]", t + 0.5) is None,
                  "without -standalone the service does not switch by itself")
            # The user interface follows the advice: it sets the one-seg service.
            t1 = set_service(rig, CH27, one)
            check(rig.wait_line(r"\[KVOPvLProc_SetDualChannel\] Change Index\(1\)", 3, t1) is not None,
                  "the set of the one-seg partner is a switch")
            early, late = t + GOOD_AT + TO_FULL - 0.2, t + GOOD_AT + TO_FULL + LAG
            advice = rig.wait_note(132, late + 1 - rig.now(), t1, where=lambda w: w == [1])
            check(advice is not None and early <= advice[0] <= late,
                  "132 (1) near %.1f s (%s)" % (GOOD_AT + TO_FULL, advice and round(advice[0] - t, 2)))
            time.sleep(1)
            check(rig.find_line(r"Change Index\(0\)|Change Output to \[0\]", t1) is None,
                  "the service stays on one-seg until told")
            seen = sorted({w[0] for _, c, w in rig.notes_since(t) if c == 132})
            check(seen == [0, 1], "only 132 (0) and 132 (1) come (%s)" % seen)
    finally:
        rig.stop()


def handover():
    write_profile(557143, "clock first-tune\n0 %s\n3 lost\n" % GOOD)
    rig = start(["-standalone", "1"])
    try:
        scan_one(rig, CH27)   # the first tune of 27: the profile's clock starts
        before = db_rows("WHERE channelNumber=%d" % CH27)
        full, _ = numbers(CH27)
        rig.send(150, 1)
        t = set_service(rig, CH27, full)
        found = rig.wait_note(137, 45, t)
        check(found is not None, "the handover search ends with 137 (%.1f s)" % (rig.now() - t))
        done = rig.wait_note(120, 10, found[0] if found else t + 1)
        check(done is not None and done[2] == [1], "then 120 with 1")
        notes = [(c, w) for _, c, w in rig.notes_since(t) if c in (120, 134, 135, 136, 137)]
        first = next((i for i, (c, _) in enumerate(notes) if c == 134), len(notes))
        got = notes[first:]
        want = [(134, [1, full]), (135, [CH27]), (135, [CH33]), (134, [0, 0]), (136, [CH33, full]),
                (137, [0]), (120, [1])]
        check(got[:len(want)] == want, "134 (1, number), 135 27, 135 33, 134 (0, 0), 136 (33, number), 137, "
                                       "120 (1): %s" % got[:len(want) + 2])
        check(rig.wait_line(r"\[kvo_pvl_proc_set\] Ch\[%d\]" % CH33, 5, found[0] if found else t) is not None,
              "the set plays channel 33")
        after = db_rows()
        check({r[0] for r in after} == {CH33}, "33's rows replace 27's (%s)" % sorted({r[0] for r in after}))
        check(sorted(r[2:] for r in after) == sorted(r[2:] for r in before),
              "33's rows carry 27's services, TS and numbers")
        check(rig.find_line(r"PVL_PROC\] count_handover = 40", t) is not None, "after 40 bad checks")
    finally:
        rig.stop()


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    {"scans": scans, "switch": lambda: switching(True), "advise": lambda: switching(False),
     "handover": handover}[SCENARIO]()


main()
print("%d failure(s)" % len(failures))
if failures and os.path.exists(os.path.join(ROOT, "tmp", "pelmora.log")):
    with open(os.path.join(ROOT, "tmp", "pelmora.log"), errors="replace") as f:
        tail = f.readlines()[-150:]
    print("the end of the service's log (seconds since start):\n" + "".join(tail))
sys.exit(1 if failures else 0)
