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
  cable     21's broadcast on cable channel C23: a handover search (27 lost,
            33 found) selects the UHF band; a set of C23 still tunes and
            sounds, the set back to 33 too
  stops     scan, playstop, scanstop: the scan ends within a second; scan,
            exit: the service ends with status 0 within a second
  mailbox   the whole Japanese plan scanned five times: no mailbox error in
            the service's log
  damaged   random bytes in the channel and EPG files: both made afresh, a
            scan of 27 stores its rows again; the channel file damaged while
            the service runs: the next scan empties it and stores 27 again
  emergency 27 rebuilt with an emergency window (4 s to 8 s of its 12.288 s loop):
            133 and 142 follow the window; 21 plays without any
  emergency_lost  the same window, the signal lost from 5.5 s to 7 s: 142
            ends with 133 and both are raised again when the signal returns
  unplayable  27's broadcast file replaced by one that cannot play (not a
            transport stream; emptied): a set of 27 answers 120 with 0 and the
            fault is named once a tune; the file back, 27 plays again
  banner    the banner's caption mark (139) and clock: 21 without captions
            and 27 with them; then on the Brazilian air (country 1, VHF 7)
            the full-seg service with captions, the one-seg service without
            (and no caption filter), and the broadcast clock (130 and the
            answer to 168) inside the guide's present event (EPG_PF)

The signal profiles are shortened (switching counts checks of 300 ms, not
seconds): weak from WEAK_AT, good again from GOOD_AT. With the defaults a
switch to one-seg takes 8 checks (2.4 s) and back 12 (3.6 s); the driver's
strength is an average of its last four readings, which adds about a second.
"""
import os
import re
import sqlite3
import struct
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from svcrig import Rig  # noqa: E402
from svc_harness import check, es_pids, finish, si_tables, table_id, take_pat_pmt  # noqa: E402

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


def caption_mark(rig, t):
    """The caption word of the last 139 after T, once the set's channel information has come
    (a second after the first 139)."""
    first = rig.wait_note(139, 15, t)
    if first is None:
        return None
    time.sleep(1.0)
    return [w for _, c, w in rig.notes_since(t) if c == 139][-1][0]


def clock_words(rig, since):
    """The broadcast clock as the banner gets it: the last 130 after SINCE (MJD, year, month,
    day, hour, minute, second), or None."""
    hit = rig.wait_note(130, 10, since, where=lambda w: len(w) >= 7 and w[0] != 0)
    if hit is None:
        return None
    time.sleep(1.5)
    return [w for _, c, w in rig.notes_since(since) if c == 130 and len(w) >= 7 and w[0] != 0][-1][:7]


def answer_168(rig):
    """The answer to request 168 (it reaches the rig's port-130 listener): MJD, year, month,
    day, hour, minute, second, valid."""
    t = rig.now()
    rig.send(168)
    hit = rig.wait_note(168, 10, t)
    return hit[2][:8] if hit else None


def present_event(rig):
    """(Start_MJDsec, End_MJDsec, following Start_MJDsec) of the guide's present/following view
    of the current service, asking for it (149) until the view holds the present event."""
    path = os.path.join(ROOT, "dev", "shm", "ISDBTEPG.db")
    end = time.monotonic() + 20
    while time.monotonic() < end:
        t = rig.now()
        rig.send(149, 0, 0, 0, 1)
        rig.wait_note(126, 5, t)
        if os.path.exists(path):
            db = sqlite3.connect(path)
            try:
                rows = dict((r[0], r[1:]) for r in db.execute(
                    "SELECT ucSection, Start_MJDsec, End_MJDsec FROM EPG_PF"))
            except sqlite3.Error:
                rows = {}
            finally:
                db.close()
            if 0 in rows:
                return rows[0][0], rows[0][1], rows[1][0] if 1 in rows else None
        time.sleep(1.0)
    return None


def banner():
    rig = start()
    try:
        full21, full27 = scan_both(rig, CH21, CH27)
        for channel, number, mark in ((CH21, full21, 0), (CH27, full27, 1)):
            t = set_service(rig, channel, number)
            got = caption_mark(rig, t)
            check(got == mark, "ch %d: the banner's caption mark is %d (139 says %s)" % (channel + 1, mark, got))
    finally:
        rig.stop()

    # The Brazilian broadcast (VHF 7, plan index 0): TS 0x0641.
    rig = start(("-country", "1"))
    try:
        scan_one(rig, 0)
        full, one = numbers(0)
        check(full is not None and one is not None, "VHF 7's services are stored (%s, %s)" % (full, one))
        t = set_service(rig, 0, full)
        got = caption_mark(rig, t)
        check(got == 1, "VHF 7 full-seg: the banner's caption mark is 1 (139 says %s)" % got)
        clock = clock_words(rig, t)
        answer = answer_168(rig)
        view = present_event(rig)
        check(clock is not None and view is not None, "a clock (130: %s) and a present event (%s)" % (clock, view))
        if clock is not None and view is not None:
            start_s, end_s, following = view
            mjd, hour, minute, second = clock[0], clock[4], clock[5], clock[6]
            now = mjd * 86400 + hour * 3600 + minute * 60 + second
            check(start_s <= now < end_s,
                  "the banner's clock %02d:%02d:%02d (130) lies in the present event (%02d:%02d to %02d:%02d)" %
                  (hour, minute, second, start_s % 86400 // 3600, start_s % 3600 // 60,
                   end_s % 86400 // 3600, end_s % 3600 // 60))
            check(following is None or now < following, "and before the following event")
            check(answer is not None and answer[7] == 1 and answer[0] == mjd and
                  abs(answer[4] * 3600 + answer[5] * 60 + answer[6] - (now - mjd * 86400)) <= 10,
                  "168 answers the same valid time (%s)" % (answer,))
        t = set_service(rig, 0, one)
        got = caption_mark(rig, t)
        check(got == 0, "VHF 7 one-seg: the banner's caption mark is 0 (139 says %s)" % got)
        ready = rig.find_line(r"\[CAPTION\] path ready: caption PID", t)
        check(ready is not None and "caption PID none" in ready[1],
              "the one-seg service opens no caption filter (%s)" % (ready[1] if ready else None))
    finally:
        rig.stop()


def start(args=()):
    """pelmora with ARGS, once it runs (and, in stand-alone mode, reads its console)."""
    rig = Rig(BUILD, ROOT, args)
    if "-standalone" in args:
        check(rig.wait_line(r"\[KVO_PVL_VIDIRIZOZ_CUI_Poll\] console ready", 20) is not None,
              "pelmora starts and reads its console")
    else:
        check(rig.wait_line(r"\[kvo_pvl_proc_thread_task\] TID", 20) is not None, "pelmora starts")
    return rig


def scan_one(rig, channel, clear=1):
    t = rig.now()
    rig.send(145, channel, 0, clear)
    done = rig.wait_note(117, 40, t)
    check(done is not None, "scan of ch %d ends with 117" % channel)
    return t, done


def scan_both(rig, first, second):
    """Scans FIRST, then SECOND beside it; the full-seg numbers of both, checked
    to be stored."""
    scan_one(rig, first)
    scan_one(rig, second, clear=0)
    a, _ = numbers(first)
    b, _ = numbers(second)
    check(a is not None and b is not None, "%d and %d are stored (%s, %s)" % (first + 1, second + 1, a, b))
    return a, b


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


C23 = 72                                # plan index of cable channel C23 (225143 kHz)
WAV = os.path.join(ROOT, "standin", "alsa", "kvo.wav")


def wav_frames():
    try:
        with wave.open(WAV) as w:
            return w.getnframes(), w.getframerate(), w.getnchannels()
    except (OSError, EOFError, wave.Error):
        return 0, 48000, 2


def sounds_after(since_frames, seconds=8.0):
    """Whether the output plays sound (not silence) past SINCE_FRAMES within SECONDS."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        n, rate, channels = wav_frames()
        if n - since_frames >= rate // 2:
            with wave.open(WAV) as w:
                w.setpos(n - rate // 2)
                raw = w.readframes(rate // 2)
            samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
            if max(abs(v) for v in samples) > 100:
                return True
        time.sleep(0.3)
    return False


def set_answer(rig, channel, number, seconds=15):
    t = rig.now()
    rig.send(49, channel, number, 0, 0, 0)
    return t, rig.wait_note(120, seconds, t)


def cable():
    # 21's broadcast moves to cable channel C23; 27 is lost 3 s after its
    # first tune, 33 carries 27's transport stream.
    os.makedirs(os.path.join(ROOT, "standin", "alsa"), exist_ok=True)
    with open(os.path.join(ROOT, "standin", "alsa", "settings"), "w") as f:
        f.write("mode=file\n")
    for name in ("521143.ts", "521143.profile"):
        path = os.path.join(AIR, name)
        if name.endswith(".ts"):
            os.symlink(os.path.realpath(path), os.path.join(AIR, "225143.ts"))
        if os.path.lexists(path):
            os.unlink(path)
    write_profile(557143, "clock first-tune\n0 %s\n3 lost\n" % GOOD)
    rig = start(["-standalone", "1"])
    try:
        scan_one(rig, C23)
        scan_one(rig, CH27, clear=0)
        cable_full, _ = numbers(C23)
        full, _ = numbers(CH27)
        check(cable_full is not None and full is not None, "C23 and 27 are stored (%s, %s)" % (cable_full, full))
        rig.send(150, 1)
        t = set_service(rig, CH27, full)
        found = rig.wait_note(137, 45, t)
        check(found is not None, "the handover search ends with 137 (%.1f s)" % (rig.now() - t))
        check(rig.wait_line(r"\[kvo_pvl_proc_set\] Ch\[%d\]" % CH33, 10, found[0] if found else t) is not None,
              "the handover plays 33")
        check(rig.find_line(r"SetFrequencyRange\(1\)", t) is not None, "the search selected the UHF band")
        rig.send(150, 0)
        time.sleep(1)
        # The cable channel after the search: tuned in its own band, 120 with 1, sound.
        frames, _, _ = wav_frames()
        t, done = set_answer(rig, C23, cable_full)
        check(done is not None and done[2] == [1], "set C23 after the search answers 120 with 1 (%s)" % (done,))
        check(rig.find_line(r"Tune frequency \[ISDB-T\]: 225143", t) is not None, "the set tunes 225143 kHz")
        check(rig.find_line(r"tune fail", t) is None, "no failed tune")
        check(sounds_after(frames), "C23 sounds after the set")
        # And back to 33 (27's services after the search).
        back = numbers(CH33)[0]
        frames, _, _ = wav_frames()
        t, done = set_answer(rig, CH33, back)
        check(done is not None and done[2] == [1], "set 33 again answers 120 with 1 (%s)" % (done,))
        check(rig.find_line(r"Tune frequency \[ISDB-T\]: 593143", t) is not None, "the set tunes 593143 kHz")
        check(sounds_after(frames), "33 sounds after the set")
    finally:
        rig.stop()


def stops():
    rig = start(["-standalone", "1"])  # the console is read in stand-alone mode
    try:
        scan_one(rig, CH27)
        full, _ = numbers(CH27)
        set_service(rig, CH27, full)
        # A whole-plan scan, a play-stop while it runs, then a scan-stop.
        t = rig.now()
        rig.console("scan -t 0 -c 0 -a 0 -f 2")
        check(rig.wait_note(119, 10, t) is not None, "the scan runs")
        rig.console("playstop")
        time.sleep(0.5)
        t = rig.now()
        rig.console("scanstop")
        done = rig.wait_note(116, 5, t)
        check(done is not None and done[0] - t < 1.0,
              "scanstop after playstop ends the scan within a second (%s)" % (done and round(done[0] - t, 2)))
        # A scan, then exit: the service ends with status 0 within a second.
        t = rig.now()
        rig.console("scan -t 0 -c 0 -a 0 -f 2")
        check(rig.wait_note(119, 10, t) is not None, "the second scan runs")
        # Timed from the line's writing (kvo-console lingers a little after it).
        writer = subprocess.Popen([os.path.join(TOOLS, "kvo-console"), "--root", ROOT, "exit"], env=rig.env,
                                  stdout=subprocess.DEVNULL)
        t0 = time.monotonic()
        try:
            status = rig.service.wait(timeout=10)
        except subprocess.TimeoutExpired:
            status = None
        took = time.monotonic() - t0
        writer.wait()
        print("exit during a scan: %.2f s" % took)
        check(status == 0, "exit during a scan: status 0 (%s)" % status)
        check(took < 1.0, "exit during a scan ends the service within a second (%.2f s)" % took)
    finally:
        rig.stop()


MAILBOX_ERRORS = r"MailBox|Mailbox|MailboxTXRX|Can't recover mailbox|AccessMail Error"


def mailbox():
    rig = start()
    try:
        for n in range(5):
            t = rig.now()
            rig.send(16, 0, 0, 10, 15)
            done = rig.wait_note(116, 180, t)
            check(done is not None, "scan %d of the whole plan ends with 116" % (n + 1))
            print("scan %d: %.1f s" % (n + 1, (done[0] if done else rig.now()) - t))
            errors = [text for at, text in list(rig.lines) if at >= t and re.search(MAILBOX_ERRORS, text)]
            check(errors == [], "scan %d: no mailbox error (%d: %s)" % (n + 1, len(errors), errors[:6]))
            check(sorted({r[0] for r in db_rows()}) == [CH21, CH27], "scan %d finds 21 and 27" % (n + 1))
    finally:
        rig.stop()


# The loop: 32 steps of 0.384 s, a whole number of every audio frame, so the
# builder keeps the length asked for.
EWS_FROM, EWS_TO, EWS_LOOP = 4.0, 8.0, 12.288
EWS_AREA, EWS_LEVEL = 0x5A5, 1


def emergency_air():
    """27 again, 12.288 s long, with the emergency window (the sample's encoded
    media come from the shared air's cache)."""
    sample = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "..", "tools", "kvo-broadcast",
                          "samples", "japan-27.toml")
    with open(sample) as f:
        text = f.read().replace("duration = 10\n", "duration = %g\n" % EWS_LOOP)
    text += ("\n[emergency]\nfrom = %g\nto = %g\nservice = 0x5C08\nstart_end = 1\nsignal_level = %d\n"
             "area_codes = [0x%X]\n" % (EWS_FROM, EWS_TO, EWS_LEVEL, EWS_AREA))
    # A table of its own, so the [[services]] above stay whole: TOML takes the
    # [emergency] table after them as a top-level one.
    desc = os.path.join(ROOT, "tmp", "ews-27.toml")
    with open(desc, "w") as f:
        f.write(text)
    ts = os.path.join(AIR, "557143.ts")
    cache = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(ts))), "cache")
    for name in ("557143.ts", "557143.profile"):
        if os.path.lexists(os.path.join(AIR, name)):
            os.unlink(os.path.join(AIR, name))
    out = subprocess.run([os.path.join(TOOLS, "kvo-broadcast"), desc, ts, "--cache", cache],
                         capture_output=True, text=True)
    check(out.returncode == 0, "kvo-broadcast builds 27 with the window: %s" % out.stderr[-2000:])
    with open(os.path.join(AIR, "557143.profile")) as f:
        check("emergency %g %g loop %g" % (EWS_FROM, EWS_TO, EWS_LOOP) in f.read(), "the profile carries the window")


def flag_at(notes, t):
    """The emergency flag the user interface holds at T: the last 133 before it (0 before any)."""
    flag = 0
    for at, code, words in notes:
        if code == 133 and at <= t:
            flag = words[0]
    return flag


def ews_at(notes, t):
    message = [0] * 6
    for at, code, words in notes:
        if code == 142 and at <= t:
            message = (words + [0] * 6)[:6]
    return message


def emergency():
    emergency_air()
    # Each tune plays the broadcast from its start: the phases below count from the set.
    os.environ["KVO_AIR_FROM_START"] = "1"
    rig = start()
    try:
        full27, full21 = scan_both(rig, CH27, CH21)
        # 27 from its first packet: the set tunes it, the stream starts from the top.
        t = set_service(rig, CH27, full27)
        # 142: the status twice, the NIT's area code, the entry's area code, start/end flag, signal level.
        inside = (1, 1, EWS_AREA, EWS_AREA, 1, EWS_LEVEL)
        # Phases of the stream after the set (margins for the 300 ms check and a loaded machine).
        phases = [("ordinary play", 0.5, EWS_FROM - 0.5, 0, (0,) * 6),
                  ("inside the window", EWS_FROM + 2.0, EWS_TO - 0.3, 1, inside),
                  ("after the window", EWS_TO + 2.0, EWS_LOOP - 0.3, 0, (0,) * 6)]
        end = t + EWS_LOOP - 0.3
        while rig.now() < end:
            time.sleep(0.1)
        notes = rig.notes_since(t)
        for name, since, until, flag, message in phases:
            seen = {flag_at(notes, t + x) for x in (since, (since + until) / 2, until)}
            check(seen == {flag}, "%s: 133 holds %d (%s)" % (name, flag, seen))
            got = tuple(ews_at(notes, t + until))
            check(got == message, "%s: 142 %s (%s)" % (name, message, got))
        ons = [round(at - t, 1) for at, c, w in notes if c == 133 and w[0] == 1]
        check(len(ons) == 1, "133 with 1 once in the pass (at %s s)" % ons)
        # 21 carries no emergency: nothing raised while it plays.
        t = set_service(rig, CH21, full21)
        time.sleep(EWS_TO - EWS_FROM)
        raised = [w for _, c, w in rig.notes_since(t) if (c == 133 and w[0] == 1) or (c == 142 and w[0] == 1)]
        check(raised == [], "21 plays without 133 or 142 raised (%s)" % raised)
        check(flag_at(rig.notes_since(0), rig.now()) == 0, "the flag is off once 27 stopped")
    finally:
        rig.stop()


def emergency_lost():
    """The signal lost inside the emergency window and back before its end:
    the flag drops to 0 with the signal, and the warning's message ends with
    it (142 with zeros, not the window's start values left standing); with
    the signal back inside the window both are raised again, and both end
    with the window."""
    emergency_air()
    lost_from, lost_to = EWS_FROM + 1.5, EWS_FROM + 3.0
    os.environ["KVO_AIR_FROM_START"] = "1"
    rig = start()
    try:
        scan_one(rig, CH27)
        scan_one(rig, CH21, clear=0)
        full27, _ = numbers(CH27)
        check(full27 is not None, "27 is stored (%s)" % full27)
        # The loss from the set's tune on (each tune reads the profile again).
        with open(os.path.join(AIR, "557143.profile"), "a") as f:
            f.write("\n0 %s\n%g lost\n%g %s\n" % (GOOD, lost_from, lost_to, GOOD))
        t = set_service(rig, CH27, full27)
        inside = (1, 1, EWS_AREA, EWS_AREA, 1, EWS_LEVEL)
        zeros = (0,) * 6
        end = t + EWS_LOOP - 0.3
        while rig.now() < end:
            time.sleep(0.1)
        notes = rig.notes_since(t)
        # Margins for the 300 ms check, the driver's lock and a loaded machine.
        phases = [("before the window", EWS_FROM - 0.5, 0, zeros),
                  ("inside the window", lost_from - 0.2, 1, inside),
                  ("signal lost inside the window", lost_to - 0.1, 0, zeros),
                  ("after the window", EWS_LOOP - 0.3, 0, zeros)]
        for name, at, flag, message in phases:
            check(flag_at(notes, t + at) == flag, "%s: 133 holds %d" % (name, flag))
            got = tuple(ews_at(notes, t + at))
            check(got == message, "%s: 142 %s (%s)" % (name, message, got))
        # Between the signal's return and the window's end, the warning came back.
        back = [(round(at - t, 1), c, w[0]) for at, c, w in notes
                if c in (133, 142) and lost_to <= at - t <= EWS_TO + 1.5]
        check((133, 1) in [(c, v) for _, c, v in back] and (142, 1) in [(c, v) for _, c, v in back],
              "signal back inside the window: 133 and 142 raised again (%s)" % back)
        ends = [w for at, c, w in notes if c == 142 and w[0] == 0 and lost_from <= at - t <= lost_to]
        check(len(ends) == 1, "the lost signal ends the message once (%s)" % ends)
    finally:
        rig.stop()


def dbq_count():
    """The channel counts as the user interface reads them (kvo-dbq count)."""
    p = subprocess.run([os.path.join(TOOLS, "kvo-dbq"), "--root", ROOT, "count"], capture_output=True, text=True)
    lines = p.stdout.strip().splitlines()
    return p.returncode, lines[-1] if lines else ""


def damaged():
    """Random bytes in the channel and EPG files before the start: each is moved
    aside (kept as it was) and made afresh; the user interface reads an empty
    list, and a scan stores the channel again."""
    files = [os.path.join(ROOT, "kvo_data", "ISDBT_CH_HOME.db"), os.path.join(ROOT, "dev", "shm", "ISDBTEPG.db")]
    junk = {}
    for path in files:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        junk[path] = os.urandom(8192)
        with open(path, "wb") as f:
            f.write(junk[path])
    rig = start()
    try:
        for path in files:
            line = rig.wait_line(re.escape(path) + r" is not a usable database \(.*\): moved aside to " +
                                 re.escape(path + ".damaged"), 10)
            check(line is not None, "%s: one line names it and where it went" % os.path.basename(path))
            with open(path + ".damaged", "rb") as f:
                check(f.read() == junk[path], "%s: the damaged bytes are kept" % os.path.basename(path))
        check(dbq_count() == (0, "fullseg 0 oneseg 0"), "the user interface reads an empty list (%s)" % (dbq_count(),))
        epg = sqlite3.connect(files[1])
        try:
            names = sorted(r[0] for r in epg.execute("SELECT name FROM sqlite_master WHERE type='table'"))
        finally:
            epg.close()
        check(names == ["EPG_PF", "EPG_Schedule"], "the new EPG file has its tables (%s)" % names)
        scan_one(rig, CH27)
        rows_match(db_rows("WHERE channelNumber=%d" % CH27), dump(557143), CH27)
        check(dbq_count() == (0, "fullseg 1 oneseg 1"), "the user interface reads 27's services (%s)" % (dbq_count(),))
        check(rig.find_line(r"error=\[(file is not a database|database disk image is malformed)\]") is None,
              "no statement met the damaged files")

        # Damaged again while the service has the file open: the next scan
        # empties it in place first and stores the channel again.
        junk[files[0]] = os.urandom(8192)
        with open(files[0], "r+b") as f:
            f.write(junk[files[0]])
            f.truncate()
        t, _ = scan_one(rig, CH27)
        check(rig.find_line(re.escape(files[0]) + r" is not a usable database \(.*\): copied aside to " +
                            re.escape(files[0] + ".damaged") + ", emptied in place", t) is not None,
              "the scan's check empties the file damaged while open")
        with open(files[0] + ".damaged", "rb") as f:
            check(f.read() == junk[files[0]], "the bytes damaged while open are kept")
        rows_match(db_rows("WHERE channelNumber=%d" % CH27), dump(557143), CH27)
        check(dbq_count() == (0, "fullseg 1 oneseg 1"), "the user interface reads 27's services again (%s)" %
              (dbq_count(),))
    finally:
        rig.stop()


def unplayable():
    rig = start()
    path = os.path.join(AIR, "557143.ts")
    original = os.readlink(path) if os.path.islink(path) else None
    saved = path + ".saved"
    try:
        full21, full27 = scan_both(rig, CH21, CH27)
        os.rename(path, saved)
        fault = re.compile(r"\[(DEMOD|TSIF)-SIM\] " + re.escape(path) + ": ")
        for what, content in (("not a transport stream", b"this is not a transport stream\n" * 2000),
                              ("emptied", b"")):
            set_service(rig, CH21, full21)   # tuned away: the set of 27 tunes again
            with open(path, "wb") as f:
                f.write(content)
            t = rig.now()
            rig.send(49, CH27, full27, 0, 0, 0)
            done = rig.wait_note(120, 15, t)
            check(done is not None and done[2] == [0], "%s: the set of 27 answers 120 with 0 (%s)" % (what, done))
            # Whatever the set of 27 started has run by the time the next set
            # (a tune of 21) is answered.
            set_service(rig, CH21, full21)
            with rig.lock:
                named = [text for when, text in rig.lines if t <= when and fault.search(text)]
            check(len(named) == 1, "%s: the fault is named once for the tune (%s)" % (what, named))
            check(rig.find_line(r"\[kvo_pvl_proc_set\] Ch\[%d\] tune fail" % CH27, t) is not None,
                  "%s: the set says the tune failed" % what)
            os.unlink(path)
        os.rename(saved, path)
        t = rig.now()
        set_service(rig, CH27, full27)
        with rig.lock:
            named = [text for when, text in rig.lines if t <= when and fault.search(text)]
        check(named == [], "the file back: no fault named (%s)" % named)
        check(rig.service.poll() is None, "pelmora runs on")
    finally:
        rig.stop()
        if os.path.lexists(saved):
            if os.path.lexists(path):
                os.unlink(path)
            os.rename(saved, path)
        elif original is not None and not os.path.lexists(path):
            os.symlink(original, path)


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    {"scans": scans, "switch": lambda: switching(True), "advise": lambda: switching(False),
     "handover": handover, "emergency": emergency, "emergency_lost": emergency_lost, "mailbox": mailbox, "cable": cable, "stops": stops,
     "damaged": damaged, "unplayable": unplayable, "banner": banner}[SCENARIO]()


main()
finish(os.path.join(ROOT, "tmp", "pelmora.log"), 150)
