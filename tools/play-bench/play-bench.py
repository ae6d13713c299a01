#!/usr/bin/env python3
"""play-bench [--root DIR] [--build DIR] [--pelmora PATH] [--channel N] [--one-seg]
              [--captions on|off] [--seconds S] [--settle S] [--no-ffmpeg]

What playing costs. In a network/IPC namespace of its own (kvo-netns) and a
platform root with the sample air (laid out when missing), starts `pelmora
-standalone 1`, scans, sets a service of the sample air (default: channel 26,
full-seg) with captions on, lets it settle, then for S seconds (default 30)
measures while it plays, and in the same window `ffmpeg -re` decoding the same
service's video and audio from the same air file to null (started with the
window: its start-up counts, as a player's would). For each: CPU in % of one
core, system calls and context switches per second; for pelmora also by
thread name, the stand-in devices' threads ("sim-...") apart from the
service's own. CPU from /proc/PID/task/*/stat, system calls and context
switches from `perf stat --per-thread` (raw_syscalls:sys_enter,
context-switches).
"""
import argparse
import importlib.util
import os
import re
import shlex
import shutil
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "toolargs"))
from tool_args import script_arguments  # noqa: E402
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def zapbench():
    """The change benchmark's process helpers (output lines, CPU per thread)."""
    spec = importlib.util.spec_from_file_location(
        "kvo_zapbench", os.path.join(HERE, "..", "kvo-zapbench", "kvo-zapbench.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


zb = zapbench()


def perf_counts(pid, seconds):
    """Starts `perf stat --per-thread` on a process for `seconds`; returns the
    process (its counts are read by read_perf)."""
    return subprocess.Popen(["perf", "stat", "--per-thread", "-x", ",", "-e",
                             "raw_syscalls:sys_enter,context-switches", "-p", str(pid), "--",
                             "sleep", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)


def read_perf(proc):
    """name -> {event: count}, summed over the threads of that name."""
    out = {}
    _, err = proc.communicate()
    for line in err.splitlines():
        f = line.split(",")
        if len(f) < 4 or not f[1].strip().isdigit():
            continue
        name = f[0].rsplit("-", 1)[0]
        ev = out.setdefault(name, {})
        ev[f[3]] = ev.get(f[3], 0) + int(f[1])
    return out


def row(label, cpu, sc, cs, wall):
    return "  %-34s %8.1f %10.0f %10.0f" % (label, cpu / wall * 100, sc / wall, cs / wall)


def report(title, cpu_by_name, perf, wall, standin_prefix=None):
    sc = lambda n: perf.get(n, {}).get("raw_syscalls:sys_enter", 0)
    cs = lambda n: perf.get(n, {}).get("context-switches", 0)
    names = set(cpu_by_name) | set(perf)
    print("%s (%.0f s)" % (title, wall))
    print("  %-34s %8s %10s %10s" % ("thread name", "CPU %", "syscalls/s", "switches/s"))
    for n in sorted(names, key=lambda k: (-cpu_by_name.get(k, 0), k)):
        print(row(n, cpu_by_name.get(n, 0), sc(n), cs(n), wall))
    total = (sum(cpu_by_name.values()), sum(sc(n) for n in names), sum(cs(n) for n in names))
    if standin_prefix is not None:
        sim = [n for n in names if n.startswith(standin_prefix)]
        own = [n for n in names if not n.startswith(standin_prefix)]
        for label, group in (("= the service's own threads", own), ("= the stand-ins' threads", sim)):
            print(row(label, sum(cpu_by_name.get(n, 0) for n in group), sum(sc(n) for n in group),
                      sum(cs(n) for n in group), wall))
    print(row("= whole process", *total, wall))
    return total


def inner(args):
    build, root = args.build, args.root
    tools = os.path.join(build, "tools")
    env = dict(os.environ, KVO_PLATFORM_ROOT=root)
    exe = os.path.realpath(args.pelmora or os.path.join(build, "bin", "pelmora"))
    procs = []

    def console(line):
        subprocess.run([os.path.join(tools, "kvo-console"), "--root", root, line], env=env,
                       check=True, stdout=subprocess.DEVNULL)

    try:
        service = subprocess.Popen([exe, "-standalone", "1"], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        procs.append(service)
        log = zb.Lines(service.stdout)

        def wait_line(start, pattern, seconds):
            rx = re.compile(pattern)
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                for i, (stamp, line) in enumerate(log.since(start)):
                    m = rx.search(line)
                    if m:
                        return m
                time.sleep(0.05)
            return None

        if not wait_line(0, r"\[KVO_PVL_VIDIRIZOZ_CUI_Poll\] console ready", 60):
            print("play-bench: pelmora did not start", file=sys.stderr)
            return 1
        console("scan -t 0 -c 0 -a 0 -f 2")
        if not wait_line(0, "Total Scanned Channels", 180):
            print("play-bench: the scan did not end", file=sys.stderr)
            return 1
        db = sqlite3.connect(os.path.join(root, "kvo_data", "ISDBT_CH_HOME.db"))
        rows = db.execute("SELECT channelNumber, serviceID, threedigitNumber, serviceType FROM channels "
                          "ORDER BY channelNumber, serviceType").fetchall()
        pick = [r for r in rows if r[0] == args.channel and (r[3] == 0xC0) == args.one_seg]
        if not pick:
            print("play-bench: no such service on the air (%s)" % ", ".join("ch%d type 0x%02X" % (r[0], r[3])
                                                                            for r in rows), file=sys.stderr)
            return 1
        ch, sid, num, stype = pick[0]
        l0 = log.count()
        console("set -c %d -t %d" % (ch, num))
        console("subtitle -c %d -t 1 -i 0" % (1 if args.captions == "on" else 0))
        freq = wait_line(l0, r"Tune frequency \[[^]]*\]: (\d+)", 20)
        pids = wait_line(l0, r"MAIN-SER\[%d\]A\[(\d+)\]V\[(\d+)\]" % sid, 20)
        if not wait_line(l0, zb.VOUT.format(s=r"\d"), 20):
            print("play-bench: no picture after the set; the service's last lines:", file=sys.stderr)
            for _, line in log.since(max(l0, log.count() - 30)):
                print("  " + line.rstrip(), file=sys.stderr)
            return 1
        time.sleep(args.settle)
        air = os.path.join(root, "sim", "air", "%s.ts" % freq.group(1)) if freq else None

        pid = service.pid
        ff = None
        if not args.no_ffmpeg and air and pids and shutil.which("ffmpeg"):
            ff = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                                   air, "-map", "0:i:%s" % pids.group(2), "-map", "0:i:%s" % pids.group(1),
                                   "-f", "null", "-"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(ff)
            time.sleep(0.1)  # exec'd: perf follows the program, not the fork
        wall0 = time.monotonic()
        threads = zb.ThreadCpu(pid, period=0.5)
        threads.start()
        perf_s = perf_counts(pid, args.seconds)
        ff_threads = perf_f = None
        if ff:
            ff_threads = zb.ThreadCpu(ff.pid, period=0.5)
            ff_threads.start()
            perf_f = perf_counts(ff.pid, args.seconds)
        counts_s = read_perf(perf_s)
        counts_f = read_perf(perf_f) if perf_f else {}
        threads.stop()
        wall = time.monotonic() - wall0
        if ff_threads:
            ff_threads.stop()
        print("ch%d %s (service %d), captions %s, air %s" % (ch, "one-seg" if stype == 0xC0 else "full-seg", sid,
                                                             args.captions, os.path.basename(air or "-")))
        p = report("pelmora", threads.by_name(), counts_s, wall, zb.STANDIN_THREAD)
        if ff_threads:
            f = report("ffmpeg -re (the same video and audio to null)", ff_threads.by_name(), counts_f, wall)
            print("pelmora / ffmpeg: CPU %.2f x, system calls %.2f x, context switches %.2f x" %
                  tuple(a / b if b else float("nan") for a, b in zip(p, f)))
        console("exit")
        try:
            service.wait(30)
        except subprocess.TimeoutExpired:
            pass
        return 0
    finally:
        for p in reversed(procs):
            zb.stop_process(p)


def main():
    ap = script_arguments("play-bench.py", __doc__, "tools/play-bench/play-bench.py --channel 27 --seconds 20")
    ap.add_argument("--root")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--pelmora", help="the service program (default: BUILD/bin/pelmora)")
    ap.add_argument("--channel", type=int, default=26)
    ap.add_argument("--one-seg", action="store_true", help="the channel's one-seg service")
    ap.add_argument("--captions", choices=("on", "off"), default="on")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--settle", type=float, default=3, help="seconds of playback before the window")
    ap.add_argument("--no-ffmpeg", action="store_true")
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if args.inner:
        return inner(args)
    made = not args.root
    args.root = os.path.abspath(args.root or tempfile.mkdtemp(prefix="play-bench."))
    tools = os.path.join(args.build, "tools")
    try:
        if not os.path.isdir(os.path.join(args.root, "sim", "air")):
            subprocess.run([os.path.join(tools, "kvo-air"), args.root], check=True, stdout=subprocess.DEVNULL,
                           env=dict(os.environ, KVO_TOOLS_DIR=tools))
        subprocess.run([os.path.join(tools, "kvo-fwgen")], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, KVO_PLATFORM_ROOT=args.root))
        cmd = [os.path.join(tools, "kvo-netns"), "--root", args.root, "--", sys.executable, os.path.abspath(__file__),
               "--inner", "--root", args.root, "--build", args.build, "--channel", str(args.channel),
               "--captions", args.captions, "--seconds", str(args.seconds), "--settle", str(args.settle)] + \
              (["--one-seg"] if args.one_seg else []) + (["--no-ffmpeg"] if args.no_ffmpeg else []) + \
              (["--pelmora", os.path.abspath(args.pelmora)] if args.pelmora else [])
        return subprocess.run(cmd).returncode
    finally:
        if made:
            shutil.rmtree(args.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
