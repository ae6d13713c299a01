#!/usr/bin/env python3
"""kvo-zapbench [--root DIR] [--count N] [--build DIR] [--trace] [--log FILE]
              [--check] [--max-growth-mib M] [--wrap CMD] [--memory-log FILE] [--pelmora PATH] [--from-start]

Channel-change time and memory of the running service. In a network/IPC
namespace of its own (kvo-netns) and a platform root with the sample air
(laid out when missing), starts `pelmora -standalone 1`, scans once, then
changes N times in turn between the full-seg and one-seg services of two
channels with command 50 over the transport, as the user interface sends it,
and once through the console (`set`). Per change: command -> 120 (set done),
-> first PCM the ALSA sink writes (the PCM file grows), -> first picture on
the video plane (the video sink's first-picture line plus the time it queues
the picture ahead of it); across the run the
service's peak and steady resident memory (steady: each service while it
plays, just before the next change; its growth after the first round is
given per service) and its CPU time per second of
playback, in all and per thread name (from /proc/PID/task/*/stat, sampled
through the run): the stand-in devices run inside the service process on
threads named "sim-..." (the TS-interface player, the video decoder, the
display's vsync), so the service's own share is the total without them.
Prints a table (median, 90th percentile, maximum), the lock time of
the simulated demodulator (kvo-tuner's tune with the driver's lock wait, run
after the service has ended) and where the resident memory lies, from
/proc/PID/smaps: the service's own share apart from what only the stand-ins
hold (libavcodec, the "/dev/mem" memory of the display planes and frame
buffers, the TS-interface stand-in's FIFO and read chunk).

--trace: per change, the time of each step of the change, from the log lines
the service prints (stamped by this tool on arrival; a line printed without a
line end is stamped when its line ends) and from the sound output file; then
the median, 90th percentile and maximum of each step and of its own share
(the time since the step before it), and the sample air's own timing: when,
after the TS input starts, the first audio and video units arrive and when
their presentation times come due; then the first picture of the changes with
a tune against the floor the stream allows (lock, tables, the wait for the
next I picture, the video lead) and what the service adds to it.
--log FILE: the service's output with the stamps (seconds, monotonic clock).
--memory-log FILE: per change, the steady resident memory and its share of
each kind (KiB, tab-separated), to find what grows.
--wrap CMD: a command line the service runs under (e.g. "heaptrack -o F").
--from-start: every tune plays the broadcast from its start (the air is live
otherwise: a tune joins each broadcast where the air's clock has it).
--check exits 1 when a change did not complete or the service did not end
cleanly after the console's `exit` (within 60 s, with status 0: under the
leak checker of a sanitizer build a leak makes the status non-zero); no time
or memory goals. With --max-growth-mib M it also exits 1 when, after a first
round through the services, a change's memory exceeds by more than M MiB that
of the change on the same service one round before.
"""
import argparse
import os
import re
import shlex
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    k = min(len(s) - 1, max(0, int(round(p / 100 * (len(s) - 1)))))
    return s[k]


class Lines:
    """Reads a process's output lines on a thread, stamping each."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            with self.lock:
                self.lines.append((time.monotonic(), raw.decode(errors="replace")))

    def since(self, index):
        with self.lock:
            return self.lines[index:]

    def count(self):
        with self.lock:
            return len(self.lines)


class Growth:
    """Tells when a file first grows beyond its size when first seen. The sound
    output starts its file again (header only) when the sink sets up a new
    format: no sound is written then, so a smaller file only moves the mark."""

    def __init__(self):
        self.mark = None

    def grew(self, size):
        if self.mark is None or size < self.mark:
            self.mark = size
            return False
        return size > self.mark


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])
    except (OSError, KeyError, ValueError):
        return 0, 0


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            parts = f.read().rsplit(")", 1)[1].split()
        return (int(parts[11]) + int(parts[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


# ---------------------------------------------------------------------------
# CPU time per thread (/proc/PID/task/*/stat)
# ---------------------------------------------------------------------------

# The stand-in devices name their threads so; the service's own are unnamed
# (they carry the program's name).
STANDIN_THREAD = "sim-"


def parse_task_stat(text):
    """(name, start time in ticks, CPU ticks) of one /proc/.../stat line; the
    name may hold spaces and parentheses."""
    name = text[text.index("(") + 1:text.rindex(")")]
    parts = text.rsplit(")", 1)[1].split()
    return name, int(parts[19]), int(parts[11]) + int(parts[12])


def task_times(pid):
    """(thread id, start time) -> (name, CPU seconds) of every thread of a process."""
    out = {}
    tick = os.sysconf("SC_CLK_TCK")
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                name, start, ticks = parse_task_stat(f.read())
        except (OSError, ValueError, IndexError):
            continue
        out[(int(tid), start)] = (name, ticks / tick)
    return out


class ThreadCpu:
    """CPU seconds per thread name over a window, from samples of every thread
    of the process. A thread started in the window counts from nothing, one
    that ended counts to its last sample (what it used after that sample is
    missing here, not in the process's total), a renamed one under its last
    name, and a thread id used again (another start time) as another thread."""

    def __init__(self, pid, period=0.02, sample=task_times):
        self.pid, self.period, self.sample = pid, period, sample
        self.first = sample(pid)
        self.last = dict(self.first)
        self.stopped = threading.Event()
        self.thread = None

    def poll(self):
        self.last.update(self.sample(self.pid))

    def start(self):
        def run():
            while not self.stopped.wait(self.period):
                self.poll()
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopped.set()
        if self.thread:
            self.thread.join()
        self.poll()

    def by_name(self):
        out = {}
        for key, (name, seconds) in self.last.items():
            out[name] = out.get(name, 0.0) + seconds - self.first.get(key, (name, 0.0))[1]
        return out

    def threads_by_name(self):
        """Number of threads seen per name."""
        out = {}
        for name, _ in self.last.values():
            out[name] = out.get(name, 0) + 1
        return out


# ---------------------------------------------------------------------------
# Where the resident memory lies (/proc/PID/smaps)
# ---------------------------------------------------------------------------

# Libraries only the stand-in decoders load (the device decodes in hardware).
STANDIN_LIBS = ("libavcodec", "libavutil", "libswscale", "libswresample")
ARENA = 64 << 20  # glibc's per-thread malloc heaps are aligned to 64 MiB

MEM_ROWS = (
    ("exe", "pelmora: code and data"),
    ("bss", "pelmora: static buffers (ES rings, tables)"),
    ("heap", "malloc: main heap"),
    ("arena", "malloc: thread arenas"),
    ("anon", "malloc: large blocks and other anonymous"),
    ("stacks", "thread stacks"),
    ("libs", "other shared libraries"),
    ("libav", "libav* and the libraries only they load"),
    ("physmem", "/dev/mem stand-in (planes, frame buffers)"),
    ("tsif", "TS-interface stand-in (FIFO, read chunk)"),
    ("other", "other"),
)


def smaps(pid):
    maps = []
    head = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$")
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                m = head.match(line)
                if m:
                    maps.append({"start": int(m.group(1), 16), "end": int(m.group(2), 16), "perms": m.group(3),
                                 "path": m.group(4).strip(), "rss": 0})
                elif line.startswith("Rss:") and maps:
                    maps[-1]["rss"] = int(line.split()[1])
    except OSError:
        return []
    return maps


def standin_libraries(exe):
    """Real paths of the libraries that only the stand-in decoders bring in:
    libav* and what they load that nothing else of the program needs."""
    def ldd(path):
        try:
            out = subprocess.run(["ldd", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        except OSError:
            out = ""
        return dict(re.findall(r"^\s*(\S+) => (/\S+)", out, re.M))
    try:
        dyn = subprocess.run(["readelf", "-d", exe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout
    except OSError:
        dyn = ""
    every = ldd(exe)
    standin, other = set(), set()
    for name in re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dyn):
        if name not in every:
            continue
        closure = {name} | set(ldd(every[name]))
        (standin if name.startswith(STANDIN_LIBS) else other).update(closure)
    return {os.path.realpath(every[n]) for n in standin - other if n in every}


def memory_breakdown(pid, exe, standin_libs=frozenset()):
    """Resident KiB per row of MEM_ROWS."""
    maps = smaps(pid)
    out = dict((k, 0) for k, _ in MEM_ROWS)
    exe_end = max((m["end"] for m in maps if m["path"] == exe), default=-1)
    for i, m in enumerate(maps):
        path, kind = m["path"], "other"
        prev = maps[i - 1] if i > 0 else None
        if path == exe:
            kind = "exe"
        elif path == "[heap]":
            kind = "heap"
        elif path.startswith("/memfd:kvo-physical-memory"):
            kind = "physmem"
        elif path.startswith("/memfd:kvo-tsif"):
            kind = "tsif"
        elif path.startswith("/") and ".so" in os.path.basename(path):
            standin = os.path.basename(path).startswith(STANDIN_LIBS) or os.path.realpath(path) in standin_libs
            kind = "libav" if standin else "libs"
        elif path == "[stack]":
            kind = "stacks"
        elif path == "":
            if m["start"] == exe_end:
                kind = "bss"
            elif m["start"] % ARENA == 0:
                kind = "arena"
            elif prev and prev["path"] == "" and prev["end"] == m["start"] and prev["perms"].startswith("---") \
                    and prev["end"] % ARENA != 0:
                kind = "stacks"  # a stack above its guard page
            else:
                kind = "anon"
        out[kind] += m["rss"]
    return out


# ---------------------------------------------------------------------------
# The steps of one change, from the service's own log lines
# ---------------------------------------------------------------------------

# The video sink's first-picture line. The sink queues the picture ahead of
# its time with G = PTS - clock in milliseconds; the display puts it on the
# video plane G ms later.
VOUT = r"\[VOUT\]\[{s}\] I\[\d+\]G\[(-?\d+)\]"


def on_plane(stamp, line, shown=r"\d"):
    """When the picture of a first-picture line goes on the video plane."""
    m = re.search(VOUT.format(s=shown), line)
    return stamp + max(0, int(m.group(1))) / 1000.0 if m else None


# key, label, pattern ({s}: the shown decoder index, {sid}: the service id),
# the step whose line this one must follow.
STEPS = (
    ("recv", "command handled", r"PROCESS_Cmd_Set2?:\d+\] ChannelNo", None),
    ("tune", "tune started", r"\] Tune frequency", "recv"),
    ("tuned", "tune call returned", r"^channel set \[", "tune"),
    ("dmxoff", "old demux and captions stopped", r"Out subtitle_demux_exit", "recv"),
    ("decoff", "old decoders stopped", r"kvo_omx_clear_port_buffer:\d+\] finished", "recv"),
    ("config", "new service configured", r"\[kvo_pvl_proc_set\] Ch\[|SetDualChannel\] Change Index", "recv"),
    ("tsin", "TS input started", r"SET TSIF ReadPacket", "config"),
    ("done", "set done (120)", r"KVOPvLEvent_SetDone::\d+::\[1\]", "config"),
    ("pmt", "PMT of the service seen", r"Found PMT\(\d+,{sid}\)", "config"),
    ("vdec", "video decoder: first unit", r"\[VPU_DEC\]\[{s}\] open info", "config"),
    ("adec", "audio decoder: first unit", r"\[ADEC\]\[{s}\] Audio DEC Initialized", "config"),
    ("aframe", "audio decoder: first frame out", r"\[ADEC\]\[{s}\] AudioSpec", "config"),
    ("pcm", "first PCM in the sound output", None, None),
    ("pcmrun", "ALSA sink: device running", r"\[ALSASINK\] Threshold\(", "config"),
    ("queued", "first picture queued to the display", VOUT, "config"),
    ("unmute", "sound unmuted (picture queued)", r"\[ALSASINK\] MUTE OFF", "config"),
    ("pic", "first picture on the video plane", None, None),
)


def trace_change(lines, t0, shown, sid, t_pcm):
    """Milliseconds after the command for each step found in `lines`."""
    found = {}  # key -> (line index, ms)
    for key, _, pattern, after in STEPS:
        if key == "pcm":
            if t_pcm is not None:
                found[key] = (None, (t_pcm - t0) * 1000)
            continue
        if key == "pic":
            if "queued" in found:
                i = found["queued"][0]
                found[key] = (i, (on_plane(*lines[i], shown) - t0) * 1000)
            continue
        rx = re.compile(pattern.format(s=shown, sid=sid))
        first = found[after][0] + 1 if after in found else 0
        if after and after not in found and after != "recv":
            first = 0
        for i in range(first, len(lines)):
            stamp, line = lines[i]
            if rx.search(line):
                found[key] = (i, (stamp - t0) * 1000)
                break
    return dict((k, v[1]) for k, v in found.items())


def ts_timing(path, audio_pid, video_pid, pcr_pid, limit=20000):
    """The sample air's own timing from the start of the file: the first PCR,
    and for the first audio and video PES its arrival (stream milliseconds
    after the start) and its PTS relative to the first PCR."""
    result = {}
    try:
        with open(path, "rb") as f:
            data = f.read(188 * limit)
    except OSError:
        return result
    first_pcr = last_pcr = None
    for i in range(len(data) // 188):
        p = data[i * 188:(i + 1) * 188]
        if p[0] != 0x47:
            continue
        pid = (p[1] & 0x1F) << 8 | p[2]
        afc = p[3] >> 4 & 3
        off = 4
        if afc & 2:
            if pid == pcr_pid and p[4] >= 7 and p[5] & 0x10:
                b = p[6:12]
                pcr = ((b[0] << 25 | b[1] << 17 | b[2] << 9 | b[3] << 1 | b[4] >> 7) * 300 +
                       ((b[4] & 1) << 8 | b[5])) / 27000.0
                if first_pcr is None:
                    first_pcr = pcr
                last_pcr = pcr
            off = 5 + p[4]
        if not (p[1] & 0x40) or not (afc & 1) or pid not in (audio_pid, video_pid) or first_pcr is None:
            continue
        key = "audio" if pid == audio_pid else "video"
        pl = p[off:]
        if key in result or len(pl) < 14 or pl[:3] != b"\0\0\1" or not pl[7] & 0x80:
            continue
        q = pl[9:14]
        pts = ((q[0] >> 1 & 7) << 30 | q[1] << 22 | (q[2] >> 1) << 15 | q[3] << 7 | q[4] >> 1) / 90.0
        result[key] = {"arrival": last_pcr - first_pcr, "pts": pts - first_pcr}
        if len(result) == 2:
            break
    return result


def fmt_ms(v):
    return "%6.0f" % v if v is not None else "     -"


def print_trace(traces, air):
    keys = [k for k, _, _, _ in STEPS]
    print()
    print("Steps of each change (ms after the command was sent; '-': the step did not occur)")
    print("%3s %-14s" % ("#", "service") + "".join("%7s" % k for k in keys))
    for i, t in enumerate(traces):
        print("%3d %-14s" % (i, t["name"]) + "".join(" " + fmt_ms(t["ms"].get(k)) for k in keys))
    groups = (("changes to another channel (a tune)", lambda t: "tune" in t["ms"]),
              ("changes between the services of one channel (no tune)",
               lambda t: "tune" not in t["ms"] and not t["name"].endswith("(console)")),
              ("through the console", lambda t: t["name"].endswith("(console)")))
    for title, member in groups:
        group = [t for t in traces if member(t)]
        if not group:
            continue
        print()
        print("%s: %d" % (title, len(group)))
        print("%-36s %7s %7s %7s   %s" % ("step (ms after the command)", "median", "p90", "max",
                                        "own share: median p90"))
        for key, label, _, _ in STEPS:
            vals = [t["ms"][key] for t in group if key in t["ms"]]
            own = []
            for t in group:
                if key not in t["ms"]:
                    continue
                before = [t["ms"][k] for k in keys[:keys.index(key)] if k in t["ms"] and t["ms"][k] <= t["ms"][key]]
                own.append(t["ms"][key] - (max(before) if before else 0))
            if not vals:
                continue
            print("%-36s %7.0f %7.0f %7.0f   %6.0f %6.0f" % (label, percentile(vals, 50), percentile(vals, 90),
                                                           max(vals), percentile(own, 50), percentile(own, 90)))
    print()
    print("After the TS input starts, by service: measured median, and when the sample air's first units come")
    print("due after a broadcast's start: not before they arrive, and their PTS against the clock - 200 ms")
    print("reference (the audio sink writes up to 100 ms plus its output delay ahead). With --from-start every")
    print("tune joins there; the live air joins anywhere, so the picture waits for the next I picture")
    print("%-14s %12s %12s %12s %12s" % ("service", "PCM", "picture", "air: audio", "air: picture"))
    for name in sorted({t["name"] for t in traces}):
        group = [t for t in traces if t["name"] == name and "tsin" in t["ms"]]
        if not group:
            continue
        pcm = [t["ms"]["pcm"] - t["ms"]["tsin"] for t in group if "pcm" in t["ms"]]
        pic = [t["ms"]["pic"] - t["ms"]["tsin"] for t in group if "pic" in t["ms"]]
        a = air.get(name, {})
        sound = max(a["audio"]["arrival"], a["audio"]["pts"] + 200) if "audio" in a else None
        picture = max(a["video"]["arrival"], a["video"]["pts"] + 200) if "video" in a else None
        print("%-14s %12s %12s %12s %12s" % (name, fmt_ms(percentile(pcm, 50)) if pcm else "-",
                                             fmt_ms(percentile(pic, 50)) if pic else "-", fmt_ms(sound),
                                             fmt_ms(picture)))
        if a:
            print("%-14s audio: first PES at %s ms, PTS %s ms after the first PCR; video: first PES at %s ms, "
                  "PTS %s ms" % ("", *(fmt_ms(a.get(k, {}).get(f)).strip() for k in ("audio", "video")
                                      for f in ("arrival", "pts"))))


def print_floor(traces, locks):
    """The first picture of the changes with a tune against the floor the
    stream allows: the demodulator's lock after the tune started, the tables
    (TS input -> the service's PMT), the wait for the next I picture (PMT ->
    the first video unit at the decoder) and the stream's video lead (first
    unit -> on the video plane: the picture's PTS against the clock). What the
    service adds is the measured time over that floor (negative: the
    stand-in's TS interface delivers before the simulated lock time)."""
    keys = ("tune", "tsin", "pmt", "vdec", "pic")
    lock = [v for v in locks.values() if v is not None]
    group = [t["ms"] for t in traces if all(k in t["ms"] for k in keys)]
    if not group or not lock:
        return
    lock_ms = sum(lock) / len(lock)
    parts = (("command -> tune started", lambda m: m["tune"]),
             ("lock (kvo-tuner, mean of the channels)", lambda m: lock_ms),
             ("command -> TS input started", lambda m: m["tsin"]),
             ("tables: TS input -> PMT", lambda m: m["pmt"] - m["tsin"]),
             ("I picture: PMT -> first video unit", lambda m: m["vdec"] - m["pmt"]),
             ("video lead: first unit -> on the plane", lambda m: m["pic"] - m["vdec"]),
             ("floor: tune + lock + the three above", lambda m: m["tune"] + lock_ms + m["pic"] - m["tsin"]),
             ("first picture, measured", lambda m: m["pic"]),
             ("measured - floor (the service's own)", lambda m: m["tsin"] - m["tune"] - lock_ms))
    print()
    print("First picture against the stream's floor, changes with a tune: %d" % len(group))
    print("%-40s %7s %7s" % ("part (ms)", "median", "p90"))
    for label, f in parts:
        vals = [f(m) for m in group]
        print("%-40s %7.0f %7.0f" % (label, percentile(vals, 50), percentile(vals, 90)))


def print_cpu(cpu_per_s, threads, wall):
    """CPU per second of the run: in all, per thread name, and without the
    stand-ins' threads."""
    names = threads.by_name()
    counts = threads.threads_by_name()
    standins = sum(v for k, v in names.items() if k.startswith(STANDIN_THREAD))
    unseen = cpu_per_s * wall - sum(names.values())
    print("CPU while playing (%% of one core over %.0f s; threads sampled every %.0f ms):" %
          (wall, threads.period * 1000))
    print("  %-34s %8s %8s" % ("thread name", "threads", "%"))
    for name in sorted(names, key=lambda k: (-names[k], k)):
        print("  %-34s %8d %8.1f" % (name, counts.get(name, 0), names[name] / wall * 100))
    print("  %-34s %8s %8.1f" % ("(threads ended between samples)", "", max(0.0, unseen) / wall * 100))
    print("  %-34s %8s %8.1f" % ("total", "", cpu_per_s * 100))
    print("  %-34s %8s %8.1f" % ("stand-ins' threads (%s*)" % STANDIN_THREAD, "", standins / wall * 100))
    print("  %-34s %8s %8.1f" % ("without the stand-ins' threads", "", (cpu_per_s * wall - standins) / wall * 100))
    print("CPU: %.1f %% of one core while playing in all; %.1f %% without the stand-ins' threads (the service's "
          "own share; the stand-ins' calls made on the service's threads, and what ended between samples, stay "
          "in it)" % (cpu_per_s * 100, (cpu_per_s * wall - standins) / wall * 100))


def lock_times(build, root, channels):
    """The simulated demodulator's lock time per channel: kvo-tuner tunes with
    the driver's lock wait."""
    out = {}
    for ch in channels:
        try:
            r = subprocess.run([os.path.join(build, "tools", "kvo-tuner"), "--root", root, "tune", str(ch)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            out[ch] = None
            continue
        m = re.search(r"locked in (\d+) ms", r.stdout)
        out[ch] = int(m.group(1)) if m else None
    return out


def stop_process(p):
    """Ends a child: SIGTERM, then SIGKILL after 5 s."""
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def inner(args):
    build, root = args.build, args.root
    tools = os.path.join(build, "tools")
    env = dict(os.environ, KVO_PLATFORM_ROOT=root)
    if args.from_start:
        env["KVO_AIR_FROM_START"] = "1"
    wav = os.path.join(root, "standin", "alsa", "kvo.wav")
    exe = os.path.realpath(args.pelmora or os.path.join(build, "bin", "pelmora"))
    procs = []

    log = None
    pid = None
    try:
        listener = subprocess.Popen([os.path.join(tools, "kvo-ipc"), "--root", root, "listen", "--words"],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(listener)
        notes = Lines(listener.stdout)
        service = subprocess.Popen(shlex.split(args.wrap or "") + [exe, "-standalone", "1"], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        procs.append(service)
        log = Lines(service.stdout)

        def wait_line(src, start, pattern, seconds):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                for stamp, line in src.since(start):
                    if pattern.search(line):
                        return stamp, line
                time.sleep(0.005)
            return None, None

        def console(line):
            subprocess.run([os.path.join(tools, "kvo-console"), "--root", root, line], env=env, check=True)

        # Stand-alone: the service says when it reads its console.
        if wait_line(log, 0, re.compile(r"\[KVO_PVL_VIDIRIZOZ_CUI_Poll\] console ready"), 60)[0] is None:
            print("kvo-zapbench: pelmora did not start", file=sys.stderr)
            return 1
        # The service's own process (under --wrap it is a child of the wrapper).
        pid = service.pid
        for _ in range(100):
            try:
                if os.path.realpath("/proc/%d/exe" % pid) == exe:
                    break
                kids = open("/proc/%d/task/%d/children" % (pid, pid)).read().split()
                pid = int(kids[0]) if kids else pid
            except (OSError, ValueError):
                break
        console("scan -t 0 -c 0 -a 0 -f 2")
        if wait_line(log, 0, re.compile("Total Scanned Channels"), 180)[0] is None:
            print("kvo-zapbench: the scan did not end", file=sys.stderr)
            return 1
        db = sqlite3.connect(os.path.join(root, "kvo_data", "ISDBT_CH_HOME.db"))
        rows = db.execute("SELECT channelNumber, serviceID, threedigitNumber, serviceType FROM channels "
                          "ORDER BY channelNumber, serviceType").fetchall()
        channels = sorted({r[0] for r in rows})
        pairs = [r for r in rows if r[0] in channels[-2:]] or rows
        if not pairs:
            print("kvo-zapbench: no service found", file=sys.stderr)
            return 1

        def service_name(ch, stype):
            return "ch%d %s" % (ch, "one-seg" if stype == 0xC0 else "full-seg")

        def zap(i, via_console=False):
            ch, sid, num, stype = pairs[i % len(pairs)]
            n0, l0 = notes.count(), log.count()
            t0 = time.monotonic()
            sender = None
            if via_console:
                console("set -c %d -t %d" % (ch, num))
            else:
                # Not waited for here: the sender may linger after its datagram
                # is out (its client library's end), while the change goes on.
                sender = subprocess.Popen([os.path.join(tools, "kvo-ipc"), "--root", root, "send", "50", str(ch),
                                           str(sid), "0", "0", "0"], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
            t_done, line = wait_line(notes, n0, re.compile(r"code=120 "), 10)
            ok = t_done is not None and line.split()[-1] == "1"
            # First PCM: the sound output file grows after the set.
            t_pcm = None
            growth = Growth()
            end = time.monotonic() + 5
            while time.monotonic() < end:
                try:  # the output keeps each stream start's sound under a new name
                    size = os.path.getsize(wav)
                except OSError:
                    size = 0
                if t_done is not None and time.monotonic() >= t_done and growth.grew(size):
                    t_pcm = time.monotonic()
                    break
                time.sleep(0.005)
            if sender is not None:
                sender.wait()
            t_queued, vout = wait_line(log, l0, re.compile(VOUT.format(s=r"\d")), 5)
            t_pic = on_plane(t_queued, vout) if vout else None
            _, tune_line = wait_line(log, l0, re.compile(r"SpendTime \[(\d+)\]ms"), 0.01)
            tune_ms = int(re.search(r"\[(\d+)\]ms", tune_line).group(1)) if tune_line else 0
            ms = lambda t: (t - t0) * 1000 if t is not None else None
            return {"ok": ok, "done": ms(t_done), "pcm": ms(t_pcm), "picture": ms(t_pic), "tune": tune_ms,
                    "rss": rss_kib(pid)[0], "t0": t0, "t_pcm": t_pcm, "l0": l0, "ch": ch, "sid": sid,
                    "shown": 1 if stype == 0xC0 else 0, "name": service_name(ch, stype)}

        libav = standin_libraries(exe)
        results = []
        mem_first = None
        cpu0, wall0 = cpu_seconds(pid), time.monotonic()
        threads = ThreadCpu(pid)
        threads.start()
        for i in range(args.count):
            results.append(zap(i))
            time.sleep(args.dwell)
            results[-1]["steady"] = rss_kib(pid)[0]  # playing, just before the next change
            mem = memory_breakdown(pid, exe, libav)
            results[-1]["own"] = sum(mem.values()) - mem["libav"] - mem["physmem"] - mem["tsif"]
            results[-1]["mem"] = mem
            if i == len(pairs) - 1:
                mem_first = memory_breakdown(pid, exe, libav)
        threads.stop()
        wall = max(1e-6, time.monotonic() - wall0)
        cpu_per_s = (cpu_seconds(pid) - cpu0) / wall
        mem_last = memory_breakdown(pid, exe, libav)
        console_result = zap(0, via_console=True)
        time.sleep(1)
        rss_now, hwm = rss_kib(pid)
        console("exit")
        try:
            service.wait(60)
        except subprocess.TimeoutExpired:
            pass
        ended = service.poll()

        # Each change's lines run to the start of the next one.
        everything = log.since(0)
        changes = results + [console_result]
        for i, r in enumerate(changes):
            end = changes[i + 1]["l0"] if i + 1 < len(changes) else len(everything)
            r["lines"] = everything[r["l0"]:end]
            # The headline figures come from the same steps as the trace: the
            # first picture of the decoder shown, after the new service's
            # configuration, within the change's own lines.
            r["trace"] = trace_change(r["lines"], r["t0"], r["shown"], r["sid"], r["t_pcm"])
            r["picture"] = r["trace"].get("pic")
            r["recv"] = r["trace"].get("recv")
            r["tsin"] = r["trace"].get("tsin")
        frequency = {}  # channel -> kHz, from the tuner's lines
        pids = {}  # service id -> (audio, video, PCR) PIDs the set started
        for r in changes:
            for _, line in r["lines"]:
                m = re.search(r"Tune frequency \[[^]]*\]: (\d+)", line)
                if m:
                    frequency[r["ch"]] = int(m.group(1))
                m = re.search(r"(MAIN|SUB )-SER\[(\d+)\]A\[(\d+)\]V\[(\d+)\]PMT\[\d+\]PCR\[(\d+)\]", line)
                if m:
                    pids[int(m.group(2))] = tuple(int(m.group(k)) for k in (3, 4, 5))

        locks = lock_times(build, root, sorted({p[0] for p in pairs}))
        print("%d changes between %d services (channels %s), %.1f s on each" %
              (len(results), len(pairs), ", ".join(str(c) for c in sorted({p[0] for p in pairs})), args.dwell))
        print("%-28s %9s %9s %9s" % ("figure (ms)", "median", "p90", "max"))
        for key, label in (("recv", "command -> service handles it"), ("tsin", "command -> TS input"),
                           ("done", "command -> 120 (set done)"), ("pcm", "command -> first PCM"),
                           ("picture", "command -> first picture"), ("tune", "tune call (no lock wait)")):
            vals = [r[key] for r in results if r.get(key) is not None]
            print("%-28s %9.0f %9.0f %9.0f   (%d of %d)" % (label, percentile(vals, 50), percentile(vals, 90),
                                                          max(vals) if vals else float("nan"), len(vals),
                                                          len(results)))
        print("demodulator lock (simulated, with the driver's lock wait): %s; the set tunes without waiting "
              "for it" % ", ".join("ch%d %s ms" % (c, v if v is not None else "-") for c, v in locks.items()))
        c = console_result
        print("console set: 120 %s ms, PCM %s ms, picture %s ms" %
              tuple("%.0f" % v if v is not None else "-" for v in (c["done"], c["pcm"], c["picture"])))
        rss = [r["rss"] for r in results]
        first = rss[:max(1, len(rss) // 10)]
        last = rss[-max(1, len(rss) // 10):]
        growth = (sum(last) / len(last) - sum(first) / len(first)) / 1024
        print("resident memory: peak %.1f MiB, now %.1f MiB, first changes %.1f MiB, last changes %.1f MiB "
              "(growth %.2f MiB)" % (hwm / 1024, rss_now / 1024, sum(first) / len(first) / 1024,
                                     sum(last) / len(last) / 1024, growth))
        # The first round through the services warms the decoders up: each later
        # change against the change on the same service one round before.
        k = len(pairs)
        later = [rss[i] - rss[i - k] for i in range(2 * k, len(rss))]
        if later:
            print("memory growth over one round of changes: largest %.2f MiB, median %.2f MiB" %
                  (max(later) / 1024, percentile(later, 50) / 1024))
        # The steady memory: each service at the end of its dwell, after the
        # first round against its last visit.
        steady = [r["steady"] for r in results]
        first_s = steady[:max(1, len(steady) // 10)]
        last_s = steady[-max(1, len(steady) // 10):]
        print("steady resident memory (playing, before the next change): first changes %.1f MiB, last changes "
              "%.1f MiB, largest %.1f MiB" % (sum(first_s) / len(first_s) / 1024, sum(last_s) / len(last_s) / 1024,
                                              max(steady) / 1024))
        if len(steady) >= 2 * k + 1:
            for key, label in (("steady", "all"), ("own", "the service's own share")):
                per = []
                for j in range(k):
                    visits = [r[key] for r in results[k + j::k]]
                    if len(visits) >= 2:
                        per.append("%s %+.2f" % (results[j]["name"], (visits[-1] - visits[0]) / 1024))
                print("steady memory growth after the first round, %s (each service's second visit to its last, "
                      "MiB): %s" % (label, ", ".join(per)))
        if mem_first is None:
            mem_first = mem_last
        print("%-44s %12s %12s" % ("resident memory by kind (MiB)", "round 1", "end"))
        for key, label in MEM_ROWS:
            print("%-44s %12.1f %12.1f" % (label, mem_first[key] / 1024, mem_last[key] / 1024))
        for label, mem in (("round 1", mem_first), ("end", mem_last)):
            total = sum(mem.values())
            own = total - mem["libav"] - mem["physmem"] - mem["tsif"]
            print("%s: %.1f MiB in all; the service's own share %.1f MiB (without libav* and its libraries, the "
                  "/dev/mem stand-in and the TS-interface stand-in's memory; malloc's free memory kept in the "
                  "arenas still counts)" % (label, total / 1024, own / 1024))
        print_cpu(cpu_per_s, threads, wall)

        if args.memory_log:
            with open(args.memory_log, "w") as f:
                f.write("# change, service, steady KiB, then KiB per kind: %s\n" % " ".join(k for k, _ in MEM_ROWS))
                for i, r in enumerate(results):
                    f.write("%d\t%s\t%d\t%s\n" % (i, r["name"], r["steady"],
                                                    "\t".join(str(r["mem"][k]) for k, _ in MEM_ROWS)))

        if args.trace:
            traces = []
            for r in changes:
                traces.append({"name": r["name"] + (" (console)" if r is console_result else ""),
                               "ms": r["trace"]})
            air = {}
            for r in results:
                if r["name"] in air or r["sid"] not in pids or r["ch"] not in frequency:
                    continue
                a, v, pcr = pids[r["sid"]]
                air[r["name"]] = ts_timing(os.path.join(root, "sim", "air", "%d.ts" % frequency[r["ch"]]), a, v, pcr)
            print_trace(traces, air)
            print_floor(traces, locks)
            # A tune whose first video unit came more than a GOP (0.5 s on the
            # sample air) after the TS input started lost a GOP it could have
            # caught, unless the air's loop point came in between (the files
            # end without a GOP's start; the video goes on at the loop's
            # sequence header, after the stream clock's restart).
            late, at_loop, tunes = [], [], 0
            for i, (r, t) in enumerate(zip(changes, traces)):
                ms = t["ms"]
                if "tune" not in ms or "tsin" not in ms or "vdec" not in ms:
                    continue
                tunes += 1
                if ms["vdec"] - ms["tsin"] <= 560:
                    continue
                t_in, t_v = r["t0"] + ms["tsin"] / 1000, r["t0"] + ms["vdec"] / 1000
                restart = any(t_in <= stamp <= t_v and "stream clock restart" in line for stamp, line in r["lines"])
                (at_loop if restart else late).append("#%d %.0f ms" % (i, ms["vdec"] - ms["tsin"]))
            print("tunes whose first video unit came more than 560 ms after the TS input: %d of %d late (%s); "
                  "%d behind the air's loop point (%s)" % (len(late), tunes, ", ".join(late) or "none",
                                                           len(at_loop), ", ".join(at_loop) or "none"))

        if args.check:
            bad = [i for i, r in enumerate(results) if not r["ok"]]
            if bad:
                print("changes that did not complete: %s" % bad)
                return 1
            if ended is None:
                print("the service did not end within 60 s of the console's exit")
                return 1
            if ended != 0:
                print("the service ended with status %d (a leak report or an error at exit: see its last lines)"
                      % ended)
                for _, line in log.since(max(0, log.count() - 40)):
                    print("  " + line.rstrip())
                return 1
        if args.max_growth_mib is not None:
            if not later:
                print("too few changes for the memory goal (at least %d)" % (2 * k + 1))
                return 1
            if max(later) > args.max_growth_mib * 1024:
                print("memory grew by %.2f MiB over one round of changes" % (max(later) / 1024))
                return 1
        return 0
    finally:
        for p in reversed(procs):
            stop_process(p)
        if pid is not None and pid != service.pid:  # the service under --wrap
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if args.log and log is not None:
            log.thread.join(10)  # the last lines (a leak report at exit among them)
            with open(args.log, "w") as f:
                for stamp, line in log.since(0):
                    f.write("%.3f %s" % (stamp, line))


class ToolArguments(argparse.ArgumentParser):
    """The tools' command line (as kvo-broadcast's, which this script, copied
    alone into the build's tools, cannot import): a refused argument in one line
    naming it, status 2."""

    def parse_args(self, args=None, namespace=None):
        # An option it does not take is named before anything else is said
        # (argparse would first ask for the missing operands); help goes first.
        argv = sys.argv[1:] if args is None else list(args)
        words = argv[:argv.index("--")] if "--" in argv else argv
        if "-h" not in words and "--help" not in words:
            for a in words:
                if len(a) > 1 and a[0] == "-" and not a[1].isdigit() and \
                        a.split("=", 1)[0] not in self._option_string_actions:
                    self.error(f"unknown option {a}")
        return super().parse_args(args, namespace)

    def error(self, message):
        self.exit(2, f"{self.prog}: {message} ({self.prog} --help tells the options)\n")


def main():
    ap = ToolArguments(prog="kvo-zapbench", description=__doc__.split("\n\n", 1)[1],
                       epilog="example: kvo-zapbench --build build --count 20 --trace",
                       formatter_class=argparse.RawDescriptionHelpFormatter, allow_abbrev=False)
    ap.add_argument("--root", help="the platform root (an existing folder; default: a fresh one)")
    ap.add_argument("--count", type=int, default=100, help="how many changes (default 100)")
    ap.add_argument("--dwell", type=float, default=2.0, help="seconds on each service")
    ap.add_argument("--build", default=os.path.dirname(HERE), help="the build folder (default: this tool's)")
    ap.add_argument("--check", action="store_true", help="exit 1 when a change did not complete")
    ap.add_argument("--max-growth-mib", type=float,
                    help="exit 1 when the memory grows by more than this over one round of changes")
    ap.add_argument("--trace", action="store_true", help="time of each step of every change")
    ap.add_argument("--log", help="write the service's stamped output to this file")
    ap.add_argument("--wrap", help="command line the service runs under")
    ap.add_argument("--memory-log", help="write each change's steady memory by kind (KiB) to this file")
    ap.add_argument("--pelmora", help="the service program (default: BUILD/bin/pelmora)")
    ap.add_argument("--from-start", action="store_true",
                    help="every tune plays the broadcast from its start instead of joining the live air")
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if args.inner:
        return inner(args)
    if args.root and not os.path.isdir(args.root):
        print(f"kvo-zapbench: no platform root at {args.root} (the tool does not create one)", file=sys.stderr)
        return 1
    made = False
    if not args.root:
        args.root = tempfile.mkdtemp(prefix="kvo-zapbench.")
        made = True
    args.root = os.path.abspath(args.root)
    tools = os.path.join(args.build, "tools")
    try:
        if not os.path.isdir(os.path.join(args.root, "sim", "air")):
            subprocess.run([os.path.join(tools, "kvo-air"), args.root], check=True, stdout=subprocess.DEVNULL,
                           env=dict(os.environ, KVO_TOOLS_DIR=tools))
        subprocess.run([os.path.join(tools, "kvo-fwgen")], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, KVO_PLATFORM_ROOT=args.root))
        cmd = [os.path.join(tools, "kvo-netns"), "--root", args.root, "--", sys.executable, os.path.abspath(__file__),
               "--inner", "--root", args.root, "--build", args.build, "--count", str(args.count),
               "--dwell", str(args.dwell)] + \
              (["--max-growth-mib", str(args.max_growth_mib)] if args.max_growth_mib is not None else []) + \
              (["--check"] if args.check else []) + (["--trace"] if args.trace else []) + \
              (["--log", os.path.abspath(args.log)] if args.log else []) + \
              (["--memory-log", os.path.abspath(args.memory_log)] if args.memory_log else []) + \
              (["--wrap", args.wrap] if args.wrap else []) + \
              (["--from-start"] if args.from_start else []) + \
              (["--pelmora", os.path.abspath(args.pelmora)] if args.pelmora else [])
        return subprocess.run(cmd).returncode
    finally:
        if made:
            shutil.rmtree(args.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
