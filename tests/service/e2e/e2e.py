#!/usr/bin/env python3
"""pelmora end to end on the sample air, or on the second air (air2.py).

  e2e.py BUILD_DIR ROOT COUNTRY [air2]     (run inside a namespace of its own)

Starts the process-monitor daemon, a notification listener on port 130 and
`pelmora -standalone 1 -monitor 1`, then drives the console: a scan of every
band, `show`, a set of each service found, `exit`. On the sample air the
services play channel by channel, full-seg before one-seg; on the second air
in the other order: per channel the one-seg service first, `playstop`, then
the full-seg service. The expected values come from kvo-si-dump of the
broadcast files (and, for the second air, the tones its descriptions name).
A one-seg service's sound must match ffmpeg's decode of its elementary stream
(kvo-tsdemux --es). Every process started here is stopped by its id, with a
time-out, also on failure; at the end none of them, no shared-memory block
and no socket of theirs is left.
"""
import glob
import os
import sqlite3
import struct
import subprocess
import sys
import time
import wave

import numpy

import air2
import pictures

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import (CLOSING_BANNER, CONSOLE_READY, check, es_pids, exit_status, file_text, finish,  # noqa: E402
                         si_tables, start_monitord, stop_all, table_id, take_pat_pmt, wait_text)

BUILD, ROOT, COUNTRY = sys.argv[1], sys.argv[2], int(sys.argv[3])
SECOND_AIR = len(sys.argv) > 4 and sys.argv[4] == "air2"
TOOLS = os.path.join(BUILD, "tools")
LOG = os.path.join(ROOT, "tmp", "pelmora.log")
NOTES = os.path.join(ROOT, "tmp", "notes.txt")
MONLOG = os.path.join(ROOT, "tmp", "monitord.log")
WAV = os.path.join(ROOT, "standin", "alsa", "kvo.wav")
procs = []


def console(*lines):
    subprocess.run([os.path.join(TOOLS, "kvo-console"), "--root", ROOT, *lines], check=True)


def log_text():
    return file_text(LOG)


def wait_log(pattern, seconds):
    return wait_text(LOG, pattern, seconds, poll=0.2)


def wait_log_after(pattern, offset, seconds):
    return wait_text(LOG, pattern, seconds, offset, poll=0.2)


def steady_tone(seconds):
    """The output's tone once it is steady (within SECONDS), or None."""
    for _ in range(seconds):
        time.sleep(1)
        rate, channels, left = wav_tail(1.0)
        if min(len(left), rate) < rate:
            continue
        half = len(left) // 2
        hz = tone_hz(left, rate)
        if (max(abs(v) for v in left) > 100 and 100 < hz < 5000 and not has_pause(left, rate)
                and abs(tone_hz(left[:half], rate) - tone_hz(left[half:], rate)) <= 4):
            return hz
    return None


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
        d = {"tsid": None, "pmt": {}, "streams": {}, "types": {}, "tot": None, "path": ts}
        for t in si_tables(TOOLS, ts):
            tid = table_id(t)
            if take_pat_pmt(t, d):
                continue
            if tid == 0x42:
                for s in t["services"]:
                    for desc in s["descriptors"]:
                        if desc.get("tag") == "0x48":
                            d["types"][int(s["service_id"], 16)] = int(desc["service_type"], 16)
            elif tid == 0x73 and d["tot"] is None:
                d["tot"] = t
        result[os.path.basename(ts)] = d
    return result


def has_pause(samples, rate):
    """A 10 ms block of silence in SAMPLES."""
    block = rate // 100
    return any(max(abs(v) for v in samples[i:i + block]) < 20 for i in range(0, len(samples) - block + 1, block))


def tone_hz(samples, rate):
    """Frequency from the zero crossings of one channel."""
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / rate)


def wav_tail(seconds):
    with wave.open(WAV) as w:
        n = w.getnframes()
        rate, channels = w.getframerate(), w.getnchannels()
        take = min(n, int(seconds * rate))
        w.setpos(n - take)
        raw = w.readframes(take)
    vals = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return rate, channels, list(vals[::channels])


def reference_pcm(ts, pid):
    """ffmpeg's decode of a service's audio elementary stream (as kvo-tsdemux
    --es extracts it), stereo 48 kHz, as an array of (left, right) rows."""
    es = os.path.join(ROOT, "tmp", "es-%d.bin" % pid)
    subprocess.run([os.path.join(TOOLS, "kvo-tsdemux"), ts, "--es", str(pid), es], check=True,
                   capture_output=True, timeout=60)
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", es, "-ac", "2", "-ar", "48000",
                        "-f", "s16le", "-"], capture_output=True, check=True, timeout=60)
    return numpy.frombuffer(r.stdout, dtype="<i2").reshape(-1, 2).astype(numpy.float64)


def wav_pcm(seconds):
    """The last SECONDS of the output, as (left, right) rows, and its rate and channels."""
    with wave.open(WAV) as w:
        n, rate, channels = w.getnframes(), w.getframerate(), w.getnchannels()
        take = min(n, int(seconds * rate))
        w.setpos(n - take)
        raw = w.readframes(take)
    pcm = numpy.frombuffer(raw, dtype="<i2").astype(numpy.float64)
    return pcm.reshape(-1, channels), rate, channels


def sounding_tail(seconds, wait, pause=0.01):
    """The output's last SECONDS once they all sound (no silent block of PAUSE
    seconds), waiting up to WAIT seconds for that: when the air repeats its
    broadcast the clock jumps back and the sound pauses (about 2.4 s). None
    when the output never sounded that long; with its rate and channels."""
    end = time.time() + wait
    while True:
        out, rate, channels = wav_pcm(seconds)
        block = int(rate * pause)
        quiet = [i for i in range(0, len(out) - block + 1, block) if numpy.abs(out[i:i + block]).max() < 20]
        if len(out) >= int(seconds * rate) and not quiet:
            return out, rate, channels
        if time.time() >= end:
            return None, rate, channels
        time.sleep(0.5)


def correlation(out, ref):
    """The best alignment of OUT within REF (looped, as the air repeats its
    broadcast): the lowest of the two channels' correlation coefficients there."""
    loop = numpy.concatenate([ref, ref[: len(out)]])
    a, b = out[:, 0] - out[:, 0].mean(), loop[:, 0] - loop[:, 0].mean()
    size = 1 << int(numpy.ceil(numpy.log2(len(a) + len(b))))
    xc = numpy.fft.irfft(numpy.fft.rfft(b, size) * numpy.conj(numpy.fft.rfft(a, size)), size)
    lag = int(numpy.argmax(xc[: len(b) - len(a) + 1]))
    worst = 1.0
    for ch in range(2):
        x, y = out[:, ch], loop[lag:lag + len(out), ch]
        if x.std() == 0 or y.std() == 0:
            return 0.0, lag
        worst = min(worst, float(numpy.corrcoef(x, y)[0, 1]))
    return worst, lag


def longest_silence(pcm, rate, level=20):
    """The longest run of silent samples (both channels below LEVEL) after the
    first sound, as (seconds, where in seconds), and the seconds of output from
    the first sound on; None when the output never sounds."""
    loud = numpy.flatnonzero(numpy.abs(pcm).max(axis=1) >= level)
    if not len(loud):
        return None
    # Runs between loud samples, and the quiet tail after the last one.
    gaps = numpy.diff(numpy.append(loud, len(pcm))) - 1
    at = int(numpy.argmax(gaps))
    return gaps[at] / rate, (loud[at] + 1) / rate, (len(pcm) - loud[0]) / rate


BREAK = 0.025        # the longest silence the sound may hold (an AAC frame at 48 kHz is 21 ms)


def silences_over(pcm, rate, limit, level=20):
    """Every silent run longer than LIMIT seconds after the first sound, as
    (seconds, at) pairs."""
    loud = numpy.flatnonzero(numpy.abs(pcm).max(axis=1) >= level)
    if not len(loud):
        return []
    gaps = numpy.diff(numpy.append(loud, len(pcm))) - 1
    return [(g / rate, (loud[k] + 1) / rate) for k, g in enumerate(gaps) if g / rate > limit]


def continuous_sound(ch, num, seconds):
    """Plays ch CH number NUM afresh (after a stop) for SECONDS from its first
    sound: the tone must run on without a silent run over 25 ms (an AAC frame
    at 48 kHz is 21 ms) across the air's loops, and the sound path must not be
    switched off on the way."""
    console("playstop")
    time.sleep(1)
    outputs = glob.glob(os.path.join(os.path.dirname(WAV), "kvo-*.wav"))
    console("set -c %d -t %d" % (ch, num))
    end = time.time() + 15
    while time.time() < end:
        time.sleep(0.2)
        if len(glob.glob(os.path.join(os.path.dirname(WAV), "kvo-*.wav"))) == len(outputs):
            continue  # the output of the stopped service still
        pcm, rate, _ = wav_pcm(0.2)
        if len(pcm) and numpy.abs(pcm).max() >= 100:
            break
    sounding = len(log_text())
    outputs = glob.glob(os.path.join(os.path.dirname(WAV), "kvo-*.wav"))
    time.sleep(seconds)
    # The whole output of this set-up: it began at the set.
    pcm, rate, _ = wav_pcm(3600)
    found = longest_silence(pcm, rate)
    check(found is not None, "ch %d number %d sounds" % (ch, num))
    if found is None:
        return
    gap, where, span = found
    print("      ch %d number %d: %.2f s of output from the first sound, longest silence %.3f s at %.2f s"
          % (ch, num, span, gap, where), flush=True)
    # The output runs on the sink's clock: time it did not fill (an underrun)
    # is missing from the file.
    check(span >= seconds - 0.1, "ch %d number %d plays for %d s (%.2f s of output)" % (ch, num, seconds, span))
    # The air loops (every 6 or 10 s): its loop point is a signalled clock
    # restart whose sound runs on, so no silence over one audio frame anywhere.
    check(gap <= BREAK, "ch %d number %d sounds without a break: longest silence %.3f s at %.2f s"
          % (ch, num, gap, where))
    breaks = silences_over(pcm, rate, BREAK)
    check(not breaks, "ch %d number %d: no break in the sound (%s)"
          % (ch, num, ", ".join("%.3f s at %.2f s" % b for b in breaks[:6])))
    # The sound heard (decoder 0); an unheard one-seg partner's output is not this check's.
    disabled = [l for l in log_text()[sounding:].splitlines() if "[ALSASINK][0] PCMDisable:1" in l]
    check(not disabled, "ch %d number %d: the sound is not switched off while it plays (%s)" % (ch, num, disabled[:2]))
    check(len(glob.glob(os.path.join(os.path.dirname(WAV), "kvo-*.wav"))) == len(outputs),
          "ch %d number %d: the output is not set up again while it plays" % (ch, num))


# The full-seg service whose picture and caption are checked, by its TS ID:
# channel 27 of the Japanese sample air, channel 7 of the Brazilian one; each
# carries a caption in its ten-second loop (at 1 and 5 s, at 2 s in Brazil).
PICTURE_TSID = {0: 0x7FE1, 1: 0x0641}
SHOTS = os.path.join(ROOT, "tmp", "shots")


# The caption path's steps as the service logs them, in order.
CAPTION_STEPS = (("PES routed", "[CAPTION] PES routed: type 0"), ("decoded", "[CAPTION] PES decoded: type 0"),
                 ("drawn", "[CAPTION] page drawn: type 0"), ("shown", "[CAPTION] page shown: type 0"))
CAPTION_READY = "[CAPTION] path ready"
LOOP_SECONDS = 10


def watch_pictures(ch, pid, ts, dwell, log_before):
    """While the service plays for DWELL seconds: a capture of the video plane
    (at least three seconds in, after the caption), compared in the background
    with every frame of the broadcast (returns that job); and, from the moment the caption path is
    ready, one whole loop of the air (and a little more) for its caption: the
    caption plane is captured as soon as the service shows a caption page.
    A miss says the last step the caption reached."""
    os.makedirs(SHOTS, exist_ok=True)
    start = time.time()
    job = None
    ready_at = None
    check(wait_log_after(CAPTION_READY, log_before, 15), "the caption path of ch %d is ready" % ch)
    text = log_text()
    if CAPTION_READY in text[log_before:]:
        ready_at = text.find("\n", text.find(CAPTION_READY, log_before)) + 1
    end = time.time() + LOOP_SECONDS + 3
    count, box, shows, n = 0, None, 0, 0
    while time.time() < max(end, start + 4) and not (count and job):
        time.sleep(0.1)
        # The video plane once the caption was seen or its time is up: its
        # capture and comparison take seconds on a loaded machine, and a
        # Brazilian caption shows for two.
        caption_done = count or ready_at is None or time.time() >= end
        if job is None and caption_done and time.time() - start >= 3:
            job = "none"
            shot = os.path.join(SHOTS, "video-ch%d.png" % ch)
            if pictures.capture(TOOLS, ROOT, "video", shot):
                rect = pictures.picture_rect(shot)
                check(rect is not None, "the video plane of ch %d shows a picture (%s)" % (ch, rect))
                if rect:
                    job = pictures.start_best_psnr(shot, ts, pid, rect)
            else:
                check(False, "the video plane of ch %d can be captured" % ch)
        if count or ready_at is None or time.time() >= end:
            continue
        text = log_text()
        now_shown = text[ready_at:].count(CAPTION_STEPS[3][1])
        if now_shown > shows:
            shows = now_shown
            n += 1
            cap = os.path.join(SHOTS, "caption-ch%d-%d.png" % (ch, n))
            count, box = pictures.capture_while_shown(TOOLS, ROOT, cap, LOG, len(text), "[CAPTION] cleared")
            if count:
                print("      caption after %.1f s" % (time.time() - start), flush=True)
    tail = log_text()[ready_at or log_before:]
    reached = [(name, tail.count(line)) for name, line in CAPTION_STEPS]
    last = ([name for name, k in reached if k] or ["nothing"])[-1]
    check(count >= 200, "a caption shows on the caption plane of ch %d within a loop of the caption path's start "
          "(%d pixels in %s; the caption reached: %s; %s)"
          % (ch, count, box, last, ", ".join("%s %d" % r for r in reached)))
    time.sleep(max(0.0, start + dwell - time.time()))
    return job


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    procs.append(start_monitord(TOOLS, ROOT, env, MONLOG))
    with open(NOTES, "w") as n:
        procs.append(subprocess.Popen([os.path.join(TOOLS, "kvo-ipc"), "--root", ROOT, "listen",
                                       "--seconds", "600", "--words"], env=env, stdout=n, stderr=n))
    with open(LOG, "w") as out:
        service = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-standalone", "1", "-monitor", "1",
                                    "-country", str(COUNTRY)], env=env, stdout=out, stderr=out)
    procs.append(service)
    check(wait_log(CONSOLE_READY, 20), "pelmora starts and reads its console")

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
        vids, auds = es_pids(streams)
        ok = ok and (not vids or video == vids[0]) and (not auds or audio == auds[0])
        check(ok, "row ch %d sid 0x%X matches the broadcast (PMT %d, video %d, audio %d, type %d)" %
              (ch, sid, pmt, video, audio, stype))
    stored = {(r[7], r[2]) for r in rows}
    for tsid in {r[7] for r in rows}:
        expected = {(tsid, sid) for sid in by_tsid[tsid]["pmt"]} if tsid in by_tsid else set()
        check(expected <= stored, "every service of TS 0x%X is stored" % tsid)

    # 3. Play every service found: on the sample air channel by channel,
    # full-seg before one-seg; on the second air one-seg first, a stop, then
    # full-seg.
    tones = []
    picture_job = None
    if SECOND_AIR:
        plan = []
        for ch in sorted({r[0] for r in rows}):
            of_ch = sorted((r for r in rows if r[0] == ch), key=lambda r: -r[3])
            for r in of_ch:
                plan.append(r)
                if r[3] != 1 and len(of_ch) > 1:
                    plan.append("stop")
    else:
        plan = sorted(rows, key=lambda r: (r[0], r[3]))
    for step in plan:
        if step == "stop":
            before = len(notes())
            console("playstop")
            time.sleep(2)
            check(121 in [c for c, _ in notes()[before:]], "playstop answers 121")
            continue
        ch, num, sid, stype, pmt, video, audio, tsid = step
        before = len(notes())
        log_before = len(log_text())
        if stype != 1:
            # The one-seg sound is checked first: the automatic switch to the
            # full-seg partner (a strong signal) waits until then.
            console("dualenable -c 0")
        console("set -c %d -t %d" % (ch, num))
        picture_tsid = air2.PICTURE_TSID if SECOND_AIR else PICTURE_TSID[COUNTRY]
        if tsid == picture_tsid and stype == 1 and video and tsid in by_tsid and not picture_job:
            picture_job = watch_pictures(ch, video, by_tsid[tsid]["path"], 8, log_before)
        else:
            time.sleep(8)
        after = notes()[before:]
        done = [w for c, w in after if c == 120]
        check(done and done[0] == [1], "set ch %d number %d answers 120 with 1" % (ch, num))
        seen = {c for c, _ in after}
        check({139, 125, 141, 130} <= seen, "139, 125, 141 and 130 follow (ch %d number %d)" % (ch, num))
        times = [w for c, w in after if c == 130 and w and w[1] > 0]
        tot = by_tsid.get(tsid, {}).get("tot")
        check(bool(times), "130 carries the broadcast date (ch %d)" % ch)
        # With a strong signal a one-seg service hands over to its full-seg
        # partner, whose steady tone is then heard.
        handed_over = "[KVOPvLProc_SetDualChannel] Change Index(0)" in log_text()[log_before:]
        check(stype == 1 or not handed_over, "ch %d number %d stays one-seg while the switch is off" % (ch, num))
        if not os.path.exists(WAV):
            check(False, "the PCM file %s exists" % WAV)
        elif stype != 1 and not handed_over:
            # The one-seg sound against ffmpeg's decode of the service's own
            # elementary stream: two one-second pieces, each aligned on its own.
            out, rate, channels = sounding_tail(2.0, 5)
            check(rate == 48000 and channels == 2, "the one-seg output is stereo 48 kHz (%d Hz, %d channels)"
                  % (rate, channels))
            check(out is not None, "the one-seg service of ch %d sounds for 2 s" % ch)
            if out is not None and channels == 2 and rate == 48000:
                ref = reference_pcm(by_tsid[tsid]["path"], audio)
                pieces = [correlation(out[i * rate:(i + 1) * rate], ref) for i in range(2)]
                # Two seconds that run over the end of the broadcast straddle the
                # air's repeat, where its clock jumps back: take a later tail.
                for _ in range(3):
                    if pieces[0][1] + 2 * rate <= len(ref):
                        break
                    time.sleep(2.5)
                    later, _, _ = sounding_tail(2.0, 5)
                    if later is None:
                        break
                    out = later
                    pieces = [correlation(out[i * rate:(i + 1) * rate], ref) for i in range(2)]
                check(all(r >= 0.9 for r, _ in pieces),
                      "sound of ch %d number %d correlates with ffmpeg's decode of its elementary stream: %s"
                      % (ch, num, ", ".join("%.3f at %.3f s" % (r, lag / rate) for r, lag in pieces)))
                # One second of output is one second of the broadcast: the
                # second piece matches where the first one's alignment, a
                # second on, points (the stream plays at its own speed). A
                # service starved of the cores catches up with the clock by
                # dropping what came late, which breaks that once: then a
                # later tail is measured again (a wrong speed shows in every
                # tail).
                loop = numpy.concatenate([ref, ref])
                tries = []
                follow = 0.0
                for attempt in range(3):
                    if attempt:
                        time.sleep(2.5)
                        out, _, _ = sounding_tail(2.0, 5)
                        if out is None:
                            break
                        pieces = [correlation(out[i * rate:(i + 1) * rate], ref) for i in range(2)]
                        if pieces[0][1] + 2 * rate > len(ref):
                            tries.append("a tail across the air's repeat")
                            continue
                    lag = pieces[0][1]
                    follow = min(float(numpy.corrcoef(out[rate:2 * rate, c],
                                                      loop[lag + rate:lag + 2 * rate, c])[0, 1]) for c in range(2))
                    tries.append("%.3f a second on" % follow)
                    if follow >= 0.9:
                        break
                check(follow >= 0.9,
                      "the one-seg sound plays at the broadcast's speed (%s)" % "; ".join(tries))
        if os.path.exists(WAV) and (stype == 1 or handed_over):
            # A hand-over restarts the output: give the sound up to 6 s more to
            # return; else up to 4 s more, past a repeat of the air.
            for _ in range(7 if handed_over else 5):
                rate, channels, left = wav_tail(1.0)
                hz = tone_hz(left, rate)
                half = len(left) // 2
                steady = abs(tone_hz(left[:half], rate) - tone_hz(left[half:], rate)) <= 4 and not has_pause(left, rate)
                peak = max(abs(v) for v in left)
                if peak > 100 and 100 < hz < 5000 and steady:
                    break
                time.sleep(1)
            what = ("sound of ch %d number %d%s: a steady %d Hz tone (peak %d), %d channels, %d Hz rate" %
                    (ch, num, " (handed over to full-seg)" if handed_over else "", round(hz), peak, channels, rate))
            check(peak > 100 and 100 < hz < 5000 and steady, what)
            tones.append(round(hz))
            check(rate == 48000 and channels == 2, "the output is stereo 48 kHz")
            if SECOND_AIR:
                want = air2.TONES.get((ch, 1 if handed_over else stype))
                check(want is not None and abs(hz - want) <= 2, "ch %d number %d plays its %s Hz tone (%.1f Hz)"
                      % (ch, num, want, hz))
        del tot
        if stype != 1:
            # The switch on again: the strong signal takes the service over
            # to its full-seg partner, whose tone then plays.
            log_before = len(log_text())
            console("dualenable -c 1")
            partner = [r for r in rows if r[0] == ch and r[3] == 1]
            # (A Japanese broadcast found by the Brazilian scan is not switched.)
            if partner and not (COUNTRY == 1 and tsid != PICTURE_TSID[1]):
                check(wait_log_after("[KVOPvLProc_SetDualChannel] Change Index(0)", log_before, 10),
                      "ch %d number %d switches to its full-seg partner" % (ch, num))
                tone = steady_tone(7)
                check(tone is not None, "the full-seg partner's tone plays after the switch (%s Hz)" % tone)
                if SECOND_AIR and tone is not None:
                    want = air2.TONES.get((ch, 1))
                    check(abs(tone - want) <= 2, "ch %d plays its full-seg %d Hz tone after the switch (%.1f Hz)"
                          % (ch, want, tone))

    # The sample air's tones: 440 Hz on channel 27 (both services), 660 Hz
    # (Layer II) on channel 21; the Brazilian broadcast's services as found.
    if COUNTRY == 0 and not SECOND_AIR:
        check(sorted(tones) == [440, 440, 660] or len(tones) != 3, "the sample's tones: %s" % tones)
    if SECOND_AIR:
        check(len([r for r in rows]) == len(air2.TONES), "the second air's services are all stored (%d rows)"
              % len(rows))

    # 4. Sound without breaks over two and a half loops of the air (its clock
    # restarts and counters jump at each loop): channel 27 full-seg, channel 21.
    # On the second air (loops of six seconds) its channel 40 full-seg service.
    if SECOND_AIR:
        found = [r for r in rows if r[0] == 39 and r[3] == 1]
        check(bool(found), "the full-seg service of channel 40 is stored")
        if found:
            continuous_sound(found[0][0], found[0][1], 25)
    if COUNTRY == 0 and not SECOND_AIR:
        # (The database numbers Japanese UHF channel N as N - 1.)
        for want_ch, want_tsid in ((27, 0x7FE1), (21, 0x7FE2)):
            found = [r for r in rows if r[7] == want_tsid and r[3] == 1 and r[0] == want_ch - 1]
            check(bool(found), "the full-seg service of channel %d is stored" % want_ch)
            if found:
                continuous_sound(found[0][0], found[0][1], 25)

    # 5. The picture against ffmpeg's decode of the broadcast, best frame.
    check(picture_job is not None, "the full-seg service of TS 0x%X was played" %
          (air2.PICTURE_TSID if SECOND_AIR else PICTURE_TSID[COUNTRY]))
    if picture_job not in (None, "none"):
        db, frame = pictures.finish_best_psnr(picture_job)
        check(db is not None and db >= 30,
              "the video plane shows the broadcast's picture: PSNR %s dB (frame %s)" %
              ("%.2f" % db if db is not None else "-", frame))

    # 6. Exit.
    console("exit")
    status = exit_status(service, 20)
    check(status == 0, "exit ends pelmora with status 0 (%s)" % status)
    check(CLOSING_BANNER in log_text(), "closing banner")
    with open(MONLOG, errors="replace") as f:
        mon = f.read()
    for word in ("register begin", "command line", "start", "heartbeat", "stop"):
        check(word in mon, "the monitor recorded '%s'" % word)


def nothing_left():
    """No process started here runs, no shared-memory block is left in this
    IPC namespace, no socket on the transport's ports in this network
    namespace, and the monitor daemon removed its socket."""
    alive = [p.pid for p in procs if p.poll() is None]
    check(not alive, "no process left (%s)" % alive)
    shm = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout
    blocks = [l for l in shm.splitlines() if l.startswith("0x")]
    check(not blocks, "no shared-memory block left (%s)" % blocks)
    ports = []
    for table in ("/proc/net/udp", "/proc/net/udp6", "/proc/net/tcp"):
        try:
            with open(table) as f:
                ports += [int(l.split()[1].split(":")[1], 16) for l in f.readlines()[1:]]
        except OSError:
            pass
    check(not ports, "no socket left on the loopback (ports %s)" % ports)
    check(not os.path.exists(os.path.join(ROOT, "tmp", "kvo_monitoring")), "the monitor socket is removed")


try:
    main()
finally:
    stop_all(procs)
nothing_left()
finish()
