#!/usr/bin/env python3
"""pelmora under a limit on its user's threads, for every limit from 4 to 30.

  thread_limits.py BUILD_DIR [--set AIR_DIR] [LIMIT ...]
      (the limits to run; all when none)

RLIMIT_NPROC counts every process and thread of the user, so each run has a
user of its own with nothing else running: as root an unused id (root is not
bound by the limit), else the user namespace that kvo-netns makes (its count
starts with the run). Each run also has its own network and IPC namespaces
(the transport's fixed ports) and its own platform root. A checkout that
other users cannot reach (a build under a private folder) gives the run's
user the right to read and search every file, and no other: the thread
limit binds it all the same.

Each run either starts (still up after a few seconds, then status 0 and the
closing banner on SIGTERM) or fails its start-up: it ends by itself within
5 s with a non-zero status (no signal: never an abort), one line of the
start-up's failure, and a line that names the thread that did not start. It
never hangs. With --set, each run has the sample air of AIR_DIR, the
tuner's code images and a stored list holding channel 27, runs in
stand-alone mode, and a run that starts is then asked for a set of channel
27 (49 with its plan index and three-digit number): either it plays (120
says 1 and the sound output carries sound within seconds) or the set
answers 120 with 0 and a line names the thread that did not start; either
way the end on SIGTERM stays orderly. Set runs need root (a user id of
their own each, so that the rig's helpers do not count against the limit).
A start-up still under way after 5 s (a machine too busy for
the bound) gets SIGTERM and is judged by its log once it has ended: a failed
start-up by the checks above, a run by its orderly end. The runs go a few at
a time; every process started here is stopped by its id, with a time-out,
also on failure. THREAD_LIMITS_LOGS=DIR keeps each run's log there (as
LIMIT.log) for a look.
"""
import os
import re
import shutil
import sqlite3
import struct
import signal
import subprocess
import sys
import tempfile
import time
import wave
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import CLOSING_BANNER, CONSOLE_READY, check, file_text, finish, sanitizer_slowdown, stop  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
ARGS = sys.argv[2:]
AIR = None
if ARGS[:1] == ["--set"]:
    AIR, ARGS = os.path.abspath(ARGS[1]), ARGS[2:]
LIMITS = [int(a) for a in ARGS] or range(4, 31)
AT_ONCE = 3 if AIR else 6  # set runs play: fewer at once on two cores
TOOLS = os.path.join(BUILD, "tools")
CH27 = 26          # plan index of channel 27 (557143 kHz)
SET_ANSWER = 20.0  # the set's answer (a tune, the graph's start)
SOUND_WITHIN = 10.0
UP_FOR = 5.0       # a start-up that fails ends within this
END_WITHIN = 10.0  # the end after SIGTERM (the shutdown watchdog's bound is 6 s)
# As root: the run with limit N runs as FIRST_ID + N (set runs from another
# range, so that both kinds can run side by side).
FIRST_ID = 62000 if AIR else 61000
START_FAILED = ("[VIDIRIZOZ_PROC] Process Init Failed", "[VIDIRIZOZ_PROC] UI Process Init Failed")
THREAD_LINE = "[kvo_thread] "
AS_ROOT = os.geteuid() == 0


SLOW = sanitizer_slowdown(BUILD)


def id_in_use(uid):
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("Uid:") and str(uid) in line.split()[1:]:
                        return True
        except OSError:
            continue
    return False


def start_failed(text):
    """The lines that say the start-up failed."""
    return [l for l in text.splitlines() if l.strip() in START_FAILED]


def reachable_by_others():
    """Whether a user of no group can start pelmora where it was built (and
    read the air's broadcasts)."""
    as_other = ["setpriv", "--reuid=%d" % FIRST_ID, "--regid=%d" % FIRST_ID, "--clear-groups"]
    probes = [["test", "-x", os.path.join(BUILD, "bin", "pelmora")]]
    if AIR:
        probes.append(["test", "-r", os.path.realpath(os.path.join(AIR, "557143.ts"))])
    return all(subprocess.run(as_other + p, stdin=subprocess.DEVNULL).returncode == 0 for p in probes)


FILE_RIGHTS = []  # setpriv's options when the checkout is private


def command(limit, root):
    pelmora = [os.path.join(BUILD, "bin", "pelmora")]
    pelmora += ["-country", "0", "-standalone", "1"] if AIR else ["-country", "1"]
    limited = ["prlimit", "--nproc=%d" % limit, "--"] + pelmora
    netns = [os.path.join(BUILD, "tools", "kvo-netns"), "--root", root, "--"]
    if not AS_ROOT:
        return netns + limited
    uid = FIRST_ID + limit
    # In the run's own network namespace the plain user may bind the
    # transport's ports below 1024.
    inner = "echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start && exec setpriv " \
            "--reuid=%d --regid=%d --clear-groups %s %s" % (uid, uid, " ".join(FILE_RIGHTS), " ".join(limited))
    return netns + ["sh", "-c", inner]


def prepare_air(root):
    """The sample air, the tuner's code images and a stored list with channel 27
    under ROOT; the three-digit number of 27's full-seg service (None when the
    list could not be made)."""
    air = os.path.join(root, "sim", "air")
    os.makedirs(air)
    for name in os.listdir(AIR):
        # To the broadcast itself: a link on the way may lie in a folder that
        # the run's user cannot search.
        os.symlink(os.path.realpath(os.path.join(AIR, name)), os.path.join(air, name))
    env = dict(os.environ, KVO_PLATFORM_ROOT=root)
    quiet = dict(env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    subprocess.run([os.path.join(TOOLS, "kvo-fwgen"), "--root", root], check=True, **quiet)
    subprocess.run([os.path.join(TOOLS, "kvo-si-db"), "--root", root, "--country", "0", "--channel", str(CH27),
                    "--mode", "scan", os.path.join(AIR, "557143.ts")], check=True, **quiet)
    db = sqlite3.connect(os.path.join(root, "kvo_data", "ISDBT_CH_HOME.db"))
    try:
        rows = db.execute("SELECT threedigitNumber FROM channels WHERE channelNumber=? AND serviceType=1",
                          (CH27,)).fetchall()
    finally:
        db.close()
    return rows[0][0] if rows else None


def give_to(root, uid):
    """ROOT and everything in it (not what its links point at) to UID."""
    for folder, dirs, files in os.walk(root):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, uid, uid)


def in_namespaces(pid, argv):
    """ARGV run in the network and IPC namespaces of process PID."""
    return ["nsenter", "--target", str(pid), "--net", "--ipc", "--"] + argv


def wav_frames(path):
    try:
        with wave.open(path) as w:
            return w.getnframes(), w.getframerate()
    except (OSError, EOFError, wave.Error):
        return 0, 48000


def sounds_after(path, since, seconds):
    """Whether the sound output at PATH carries sound (not silence) past frame
    SINCE within SECONDS."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        n, rate = wav_frames(path)
        if n - since >= rate // 2:
            try:
                with wave.open(path) as w:
                    w.setpos(n - rate // 2)
                    raw = w.readframes(rate // 2)
            except (OSError, EOFError, wave.Error):
                raw = b""
            samples = struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 2 * 2])
            if samples and max(abs(v) for v in samples) > 100:
                return True
        time.sleep(0.3)
    return False


def answers_120(notes_path, seconds):
    """The words of the first notification 120 in the listener's output, or None."""
    rx = re.compile(r"code=120 .*words=\d+((?: -?\d+)*)")
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for line in file_text(notes_path).splitlines():
            m = rx.search(line)
            if m:
                return [int(w) for w in m.group(1).split()]
        time.sleep(0.1)
    return None


def ready(p, log):
    """Whether the run reads its console (its start-up is over) within a few
    seconds; false when its start-up failed or it ended."""
    end = time.monotonic() + 10 * SLOW
    while time.monotonic() < end and p.poll() is None:
        text = file_text(log)
        if start_failed(text):
            return False
        if CONSOLE_READY in text:
            return True
        time.sleep(0.1)
    return False


def set_27(limit, p, root, log, number):
    """The set of channel 27 in a run that started: [(ok, what)]."""
    env = dict(os.environ, KVO_PLATFORM_ROOT=root)
    notes = os.path.join(root, "notes.txt")
    ipc = [os.path.join(TOOLS, "kvo-ipc"), "--root", root]
    with open(notes, "w") as out, open(notes + ".err", "w") as err:
        listener = subprocess.Popen(in_namespaces(p.pid, ipc + ["listen", "--seconds", "60", "--words"]),
                                    env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 10 * SLOW
        while "kvo-ipc: listening on" not in file_text(notes + ".err") and time.monotonic() < end:
            time.sleep(0.05)
        wav = os.path.join(root, "standin", "alsa", "kvo.wav")
        frames, _ = wav_frames(wav)
        since = len(file_text(log))
        subprocess.run(in_namespaces(p.pid, ipc + ["send", "49", str(CH27), str(number), "0", "0", "0"]),
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        words = answers_120(notes, SET_ANSWER * SLOW)
        if words == [1]:
            return [(sounds_after(wav, frames, SOUND_WITHIN * SLOW),
                     "limit %d: the set of ch 27 answers 120 with 1 and plays sound" % limit)]
        named = [l for l in file_text(log)[since:].splitlines()
                 if l.startswith(THREAD_LINE) and "cannot start" in l]
        return [(words == [0], "limit %d: the set of ch 27 answers 120 with 0 when it does not play (%s)"
                 % (limit, words)),
                (len(named) >= 1, "limit %d: a line of the failed set names the thread (%s)" % (limit, named[:2]))]
    finally:
        stop(listener)


def run(limit):
    """One run; returns (limit, [(ok, what)], log text)."""
    results = []
    root = tempfile.mkdtemp(prefix="thread-limit-%d." % limit, dir=BUILD)
    try:
        if AS_ROOT:
            uid = FIRST_ID + limit
            if id_in_use(uid):
                return limit, [(False, "limit %d: user id %d has processes already" % (limit, uid))], ""
        number = prepare_air(root) if AIR else None
        if AIR and number is None:
            return limit, [(False, "limit %d: the stored list holds channel 27" % limit)], ""
        if AS_ROOT:
            give_to(root, uid)
        log = os.path.join(root, "pelmora.log")
        with open(log, "w") as out:
            t0 = time.monotonic()
            p = subprocess.Popen(command(limit, root), stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
        try:
            try:
                status = p.wait(UP_FOR * SLOW)
                took = time.monotonic() - t0
            except subprocess.TimeoutExpired:
                status = None
            signalled = False
            if status is None and AIR and ready(p, log):
                results.extend(set_27(limit, p, root, log, number))
            if status is None and p.poll() is not None:
                status, took = p.returncode, time.monotonic() - t0
            if status is None:
                # Still up: it runs, or (on a busy machine) its start-up has
                # not got as far as failing yet. SIGTERM unless the start-up
                # has said it failed; either way the end must come.
                if not start_failed(file_text(log)):
                    p.send_signal(signal.SIGTERM)
                    signalled = True
                try:
                    status = p.wait(END_WITHIN * SLOW)
                except subprocess.TimeoutExpired:
                    status = "hang"
                took = time.monotonic() - t0
            text = file_text(log)
            failed = start_failed(text)
            if status == "hang" or (signalled and not failed):
                # It ran: the orderly end on SIGTERM.
                results.append((status == 0, "limit %d: runs, then status 0 on SIGTERM (%s)" % (limit, status)))
                results.append((CLOSING_BANNER in text, "limit %d: runs, then the closing banner" % limit))
            else:
                named = [l for l in text.splitlines() if l.startswith(THREAD_LINE) and "cannot start" in l]
                late = " (slower than %g s here: SIGTERM on the way)" % (UP_FOR * SLOW) if signalled else ""
                results.append((isinstance(status, int) and status > 0,
                                "limit %d: ends with a non-zero status, no signal (%s, %.1f s)%s"
                                % (limit, status, took, late)))
                results.append((len(failed) == 1 or (not failed and "kvo_shutdown_watchdog cannot" in text),
                                "limit %d: one line of the failed start-up (%s)" % (limit, failed)))
                results.append((len(named) >= 1, "limit %d: a line names the thread that did not start" % limit))
            return limit, results, text
        finally:
            stop(p)
    finally:
        kept = os.path.join(root, "pelmora.log")
        if os.environ.get("THREAD_LIMITS_LOGS") and os.path.exists(kept):
            shutil.copy(kept, os.path.join(os.environ["THREAD_LIMITS_LOGS"], "%d.log" % limit))
        shutil.rmtree(root, ignore_errors=True)


def main():
    if AIR and not AS_ROOT:
        print("SKIP: the set runs need root (a user of their own each)", flush=True)
        return
    for tool in ("prlimit",) + (("setpriv",) if AS_ROOT else ()) + (("nsenter",) if AIR else ()):
        if shutil.which(tool) is None:
            check(False, "%s is installed" % tool)
            return
    if AS_ROOT and not reachable_by_others():
        caps = "+dac_read_search,+dac_override"
        FILE_RIGHTS.extend(["--inh-caps=" + caps, "--ambient-caps=" + caps])
        print("the build is private to its owner: each run's user may read and search every file", flush=True)
    with ThreadPoolExecutor(max_workers=AT_ONCE) as pool:
        for limit, results, text in pool.map(run, LIMITS):
            for ok, what in results:
                check(ok, what)
            if not all(ok for ok, _ in results):
                print("      the end of its log:\n" + "\n".join(text.splitlines()[-25:]), flush=True)


main()
finish()
