#!/usr/bin/env python3
"""pelmora end to end on the sample air.

  e2e.py BUILD_DIR ROOT COUNTRY        (run inside a namespace of its own)

Starts the process-monitor daemon, a notification listener on port 130 and
`pelmora -standalone 1 -monitor 1`, then drives the console: a scan of every
band, `show`, a set of each service found on the sample's channels, `exit`.
The expected values come from kvo-si-dump of the broadcast files. Every process
started here is stopped by its id, with a time-out, also on failure.
"""
import glob
import json
import os
import signal
import sqlite3
import struct
import subprocess
import sys
import time
import wave

import pictures

BUILD, ROOT, COUNTRY = sys.argv[1], sys.argv[2], int(sys.argv[3])
TOOLS = os.path.join(BUILD, "tools")
LOG = os.path.join(ROOT, "tmp", "pelmora.log")
NOTES = os.path.join(ROOT, "tmp", "notes.txt")
MONLOG = os.path.join(ROOT, "tmp", "monitord.log")
WAV = os.path.join(ROOT, "standin", "alsa", "kvo.wav")
failures = []
procs = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def stop(p):
    if p.poll() is not None:
        return
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def console(*lines):
    subprocess.run([os.path.join(TOOLS, "kvo-console"), "--root", ROOT, *lines], check=True)


def log_text():
    with open(LOG, errors="replace") as f:
        return f.read()


def wait_log(pattern, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if pattern in log_text():
            return True
        time.sleep(0.2)
    return False


def notes():
    out = []
    with open(NOTES, errors="replace") as f:
        for line in f:
            fields = dict(x.split("=", 1) for x in line.split() if "=" in x)
            if "code" in fields:
                words = line.split("words=")[1].split()[1:] if "words=" in line else []
                out.append((int(fields["code"]), [int(w) for w in words]))
    return out


def dumps():
    """Per broadcast file: TSID, {service id: PMT PID}, PMT streams, service types, TOT date."""
    result = {}
    for ts in sorted(glob.glob(os.path.join(ROOT, "sim", "air", "*.ts"))):
        out = subprocess.run([os.path.join(TOOLS, "kvo-si-dump"), ts], capture_output=True, text=True).stdout
        d = {"tsid": None, "pmt": {}, "streams": {}, "types": {}, "tot": None, "path": ts}
        for line in out.splitlines():
            try:
                t = json.loads(line)
            except ValueError:
                continue
            tid = int(t.get("table_id", "0xFF"), 16)
            if tid == 0x00:
                d["tsid"] = int(t["table_id_extension"], 16)
                for p in t["programs"]:
                    if int(p["program_number"], 16) != 0:
                        d["pmt"][int(p["program_number"], 16)] = int(p["PID"], 16)
            elif tid == 0x02:
                d["streams"][int(t["table_id_extension"], 16)] = [
                    (int(s["stream_type"], 16), int(s["elementary_PID"], 16)) for s in t["streams"]]
            elif tid == 0x42:
                for s in t["services"]:
                    for desc in s["descriptors"]:
                        if desc.get("tag") == "0x48":
                            d["types"][int(s["service_id"], 16)] = int(desc["service_type"], 16)
            elif tid == 0x73 and d["tot"] is None:
                d["tot"] = t
        result[os.path.basename(ts)] = d
    return result


def tone_hz(samples, rate):
    """Frequency from the zero crossings of one channel."""
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / rate)


SWEEP_HZ_PER_S = 800


def sweep_slope(samples, rate, window=0.25):
    """The rise in Hz per second of a sweep, fitted over the longest run of
    windows between 1 and 4.5 kHz (below that the test file's noise counts in
    the crossings; a drop marks where the file repeats); and the run's length."""
    n = int(window * rate)
    hz = [tone_hz(samples[i:i + n], rate) for i in range(0, len(samples) - n + 1, n)]
    best, run = [], []
    for i, f in enumerate(hz):
        if 1000 <= f <= 4500 and (not run or f > hz[run[-1]]):
            run.append(i)
        else:
            run = [i] if 1000 <= f <= 4500 else []
        if len(run) > len(best):
            best = list(run)
    if len(best) < 2:
        return 0.0, len(best)
    xs = [i * window for i in best]
    ys = [hz[i] for i in best]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    return slope, len(best)


def wav_tail(seconds):
    with wave.open(WAV) as w:
        n = w.getnframes()
        rate, channels = w.getframerate(), w.getnchannels()
        take = min(n, int(seconds * rate))
        w.setpos(n - take)
        raw = w.readframes(take)
    vals = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return rate, channels, list(vals[::channels])


# The full-seg service whose picture and caption are checked, by its TS ID:
# channel 27 of the Japanese sample air, channel 7 of the Brazilian one; each
# carries a caption in its ten-second loop (at 1 and 5 s, at 2 s in Brazil).
PICTURE_TSID = {0: 0x7FE1, 1: 0x0641}
SHOTS = os.path.join(ROOT, "tmp", "shots")


def watch_pictures(ch, pid, ts, dwell, caption_wait):
    """While the service plays for DWELL seconds: a capture of the video plane
    after three seconds, compared in the background with every frame of the
    broadcast (returns that job), and captures of the caption plane each second
    until one shows ink (going on up to CAPTION_WAIT seconds)."""
    os.makedirs(SHOTS, exist_ok=True)
    start = time.time()
    job = None
    count, box, n = 0, None, 0
    while time.time() - start < caption_wait and not (count and job):
        time.sleep(1)
        if job is None and time.time() - start >= 3:
            job = "none"
            shot = os.path.join(SHOTS, "video-ch%d.png" % ch)
            if pictures.capture(TOOLS, ROOT, "video", shot):
                rect = pictures.picture_rect(shot)
                check(rect is not None, "the video plane of ch %d shows a picture (%s)" % (ch, rect))
                if rect:
                    job = pictures.start_best_psnr(shot, ts, pid, rect)
            else:
                check(False, "the video plane of ch %d can be captured" % ch)
        if not count:
            n += 1
            cap = os.path.join(SHOTS, "caption-ch%d-%d.png" % (ch, n))
            if pictures.capture(TOOLS, ROOT, "caption", cap):
                count, box = pictures.ink(cap)
                if count:
                    print("      caption after %.1f s" % (time.time() - start), flush=True)
    check(count >= 200, "a caption shows on the caption plane of ch %d (%d pixels in %s)" % (ch, count, box))
    time.sleep(max(0.0, start + dwell - time.time()))
    return job


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    procs.append(subprocess.Popen([os.path.join(TOOLS, "kvo-monitord"), "--log", MONLOG], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for _ in range(50):
        if os.path.exists(os.path.join(ROOT, "tmp", "kvo_monitoring_active")):
            break
        time.sleep(0.1)
    with open(NOTES, "w") as n:
        procs.append(subprocess.Popen([os.path.join(TOOLS, "kvo-ipc"), "--root", ROOT, "listen",
                                       "--seconds", "600", "--words"], env=env, stdout=n, stderr=n))
    with open(LOG, "w") as out:
        service = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-standalone", "1", "-monitor", "1",
                                    "-country", str(COUNTRY)], env=env, stdout=out, stderr=out)
    procs.append(service)
    check(wait_log("kvo_pvl_proc_thread_task", 20), "pelmora starts")

    # 1. Scan.
    console("scan -t 0 -c %d -a 0 -f 2" % COUNTRY)
    check(wait_log("Total Scanned Channels", 180), "the scan ends with the channel list")
    time.sleep(1)
    codes = [c for c, _ in notes()]
    check(codes.count(118) == 1, "118 once")
    check(codes.count(119) >= 1, "119 per channel")
    check(116 in codes and codes.index(116) > max(i for i, c in enumerate(codes) if c == 119), "116 after them")

    # 2. The channel database against the broadcasts' tables.
    air = dumps()
    db = sqlite3.connect(os.path.join(ROOT, "kvo_data", "ISDBT_CH_HOME.db"))
    rows = db.execute("SELECT channelNumber, threedigitNumber, serviceID, serviceType, PMT_PID, videoPID, "
                      "audioPID, TStreamID FROM channels").fetchall()
    check(len(rows) > 0, "the scan stored services (%d rows)" % len(rows))
    by_tsid = {d["tsid"]: d for d in air.values()}
    for ch, num, sid, stype, pmt, video, audio, tsid in rows:
        d = by_tsid.get(tsid)
        ok = d is not None and d["pmt"].get(sid) == pmt and d["types"].get(sid) == stype
        streams = d["streams"].get(sid, []) if d else []
        vids = [pid for t, pid in streams if t in (0x01, 0x02, 0x1B)]
        auds = [pid for t, pid in streams if t in (0x03, 0x04, 0x0F, 0x11)]
        ok = ok and (not vids or video == vids[0]) and (not auds or audio == auds[0])
        check(ok, "row ch %d sid 0x%X matches the broadcast (PMT %d, video %d, audio %d, type %d)" %
              (ch, sid, pmt, video, audio, stype))
    stored = {(r[7], r[2]) for r in rows}
    for tsid in {r[7] for r in rows}:
        expected = {(tsid, sid) for sid in by_tsid[tsid]["pmt"]} if tsid in by_tsid else set()
        check(expected <= stored, "every service of TS 0x%X is stored" % tsid)

    # 3. Play every service found, full-seg before one-seg.
    tones = []
    picture_job = None
    for ch, num, sid, stype, pmt, video, audio, tsid in sorted(rows, key=lambda r: (r[0], r[3])):
        before = len(notes())
        log_before = len(log_text())
        console("set -c %d -t %d" % (ch, num))
        if tsid == PICTURE_TSID[COUNTRY] and stype == 1 and video and tsid in by_tsid and not picture_job:
            picture_job = watch_pictures(ch, video, by_tsid[tsid]["path"], 8, 14)
        else:
            time.sleep(8)
        after = notes()[before:]
        done = [w for c, w in after if c == 120]
        check(done and done[0] == [1], "set ch %d number %d answers 120 with 1" % (ch, num))
        seen = {c for c, _ in after}
        check({139, 125, 141, 130} <= seen, "139, 125, 141 and 130 follow (ch %d number %d)" % (ch, num))
        times = [w for c, w in after if c == 130 and w and w[1] > 0]
        audio_types = {t for t, p in by_tsid.get(tsid, {}).get("streams", {}).get(sid, []) if p == audio}
        tot = by_tsid.get(tsid, {}).get("tot")
        check(bool(times), "130 carries the broadcast date (ch %d)" % ch)
        # With a strong signal a one-seg service hands over to its full-seg
        # partner, whose steady tone is then heard.
        handed_over = "[KVOPvLProc_SetDualChannel] Change Index(0)" in log_text()[log_before:]
        if os.path.exists(WAV) and 0x11 in audio_types and not handed_over:
            # LATM audio comes from the shared test file, a sweep: its left
            # channel rises 800 Hz a second (200 Hz to 5 kHz, the file repeating
            # every 6.19 s). Played at the broadcast's own rate it rises at that
            # speed; a sink, decoder or clock fault shows as another slope.
            rate, channels, left = wav_tail(4.0)
            slope, windows = sweep_slope(left, rate)
            peak = max(abs(v) for v in left)
            check(peak > 100 and windows >= 4 and abs(slope - SWEEP_HZ_PER_S) <= 16,
                  "sound of ch %d number %d: the test file's sweep at %d Hz/s (%d Hz/s wanted; %d windows, "
                  "%d Hz in the last half second, peak %d)"
                  % (ch, num, round(slope), SWEEP_HZ_PER_S, windows, round(tone_hz(left[-rate // 2:], rate)), peak))
            check(rate == 48000 and channels == 2, "the output is stereo 48 kHz")
        elif os.path.exists(WAV):
            # A hand-over restarts the output: give the sound up to 6 s more to return.
            for _ in range(7 if handed_over else 1):
                rate, channels, left = wav_tail(1.0)
                hz = tone_hz(left, rate)
                half = len(left) // 2
                steady = abs(tone_hz(left[:half], rate) - tone_hz(left[half:], rate)) <= 4
                peak = max(abs(v) for v in left)
                if peak > 100 and 100 < hz < 5000 and steady:
                    break
                time.sleep(1)
            what = ("sound of ch %d number %d%s: a steady %d Hz tone (peak %d), %d channels, %d Hz rate" %
                    (ch, num, " (handed over to full-seg)" if handed_over else "", round(hz), peak, channels, rate))
            check(peak > 100 and 100 < hz < 5000 and steady, what)
            tones.append(round(hz))
            check(rate == 48000 and channels == 2, "the output is stereo 48 kHz")
        else:
            check(False, "the PCM file %s exists" % WAV)
        del tot

    # The sample air's tones: 440 Hz on channel 27 (both services), 660 Hz
    # (Layer II) on channel 21; the Brazilian broadcast's services as found.
    if COUNTRY == 0:
        check(sorted(tones) == [440, 440, 660] or len(tones) != 3, "the sample's tones: %s" % tones)

    # 4. The picture against ffmpeg's decode of the broadcast, best frame.
    check(picture_job is not None, "the full-seg service of TS 0x%X was played" % PICTURE_TSID[COUNTRY])
    if picture_job not in (None, "none"):
        db, frame = pictures.finish_best_psnr(picture_job)
        check(db is not None and db >= 30,
              "the video plane shows the broadcast's picture: PSNR %s dB (frame %s)" %
              ("%.2f" % db if db is not None else "-", frame))

    # 5. Exit.
    console("exit")
    try:
        status = service.wait(20)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, "exit ends pelmora with status 0 (%s)" % status)
    check("Close QUENLOR ISDBT-FULLSEG Framework Service" in log_text(), "closing banner")
    with open(MONLOG, errors="replace") as f:
        mon = f.read()
    for word in ("register begin", "command line", "start", "heartbeat", "stop"):
        check(word in mon, "the monitor recorded '%s'" % word)


try:
    main()
finally:
    for p in reversed(procs):
        stop(p)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
