#!/usr/bin/env python3
"""kvo-zapbench [--root DIR] [--count N] [--build DIR] [--check [--max-growth-mib M]]

Channel-change time and memory of the running service. In a network/IPC
namespace of its own (kvo-netns) and a platform root with the sample air
(laid out when missing), starts `pelmora -standalone 1`, scans once, then
changes N times in turn between the full-seg and one-seg services of two
channels with command 50 over the transport, as the user interface sends it,
and once through the console (`set`). Per change: command -> 120 (set done),
-> first PCM the ALSA sink writes (the PCM file grows), -> first picture on
the video plane (the video sink's first-frame line); across the run the
service's peak and steady resident memory and its CPU time per second of
playback (the stand-in decoders run inside the service process and are
counted). Prints a table (median, 90th percentile, maximum) and the tuner's
tune time. --check exits 1 when a change did not complete or, after a first round
through the services, a change's memory exceeds by more than 1 MiB that of the
change on the same service one round before (no time goals).
"""
import argparse
import os
import re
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
        threading.Thread(target=self._run, args=(stream,), daemon=True).start()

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


def inner(args):
    build, root = args.build, args.root
    tools = os.path.join(build, "tools")
    env = dict(os.environ, KVO_PLATFORM_ROOT=root)
    wav = os.path.join(root, "standin", "alsa", "kvo.wav")
    procs = []

    def stop(p):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    try:
        listener = subprocess.Popen([os.path.join(tools, "kvo-ipc"), "--root", root, "listen", "--words"],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(listener)
        notes = Lines(listener.stdout)
        service = subprocess.Popen([os.path.join(build, "bin", "pelmora"), "-standalone", "1"], env=env,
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

        if wait_line(log, 0, re.compile("kvo_pvl_proc_thread_task"), 20)[0] is None:
            print("kvo-zapbench: pelmora did not start", file=sys.stderr)
            return 1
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

        def zap(i, via_console=False):
            ch, sid, num, stype = pairs[i % len(pairs)]
            n0, l0 = notes.count(), log.count()
            size0 = os.path.getsize(wav) if os.path.exists(wav) else 0
            t0 = time.monotonic()
            if via_console:
                console("set -c %d -t %d" % (ch, num))
            else:
                subprocess.run([os.path.join(tools, "kvo-ipc"), "--root", root, "send", "50", str(ch), str(sid),
                                "0", "0", "0"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            t_done, line = wait_line(notes, n0, re.compile(r"code=120 "), 10)
            ok = t_done is not None and line.split()[-1] == "1"
            # First PCM: the file grows (or is started again) after the set.
            t_pcm = None
            grown_from = None
            end = time.monotonic() + 5
            while time.monotonic() < end:
                size = os.path.getsize(wav) if os.path.exists(wav) else 0
                if t_done is not None and time.monotonic() >= t_done:
                    if grown_from is None:
                        grown_from = size
                    elif size != grown_from:
                        t_pcm = time.monotonic()
                        break
                time.sleep(0.005)
            del size0
            t_pic, _ = wait_line(log, l0, re.compile(r"^\[VOUT\]\[\d\] I\["), 5)
            _, tune_line = wait_line(log, l0, re.compile(r"SpendTime \[(\d+)\]ms"), 0.01)
            tune_ms = int(re.search(r"\[(\d+)\]ms", tune_line).group(1)) if tune_line else 0
            ms = lambda t: (t - t0) * 1000 if t is not None else None
            return {"ok": ok, "done": ms(t_done), "pcm": ms(t_pcm), "picture": ms(t_pic), "tune": tune_ms,
                    "rss": rss_kib(service.pid)[0]}

        results = []
        cpu0, wall0 = cpu_seconds(service.pid), time.monotonic()
        for i in range(args.count):
            r = zap(i)
            results.append(r)
            time.sleep(args.dwell)
        cpu_per_s = (cpu_seconds(service.pid) - cpu0) / max(1e-6, time.monotonic() - wall0)
        console_result = zap(0, via_console=True)
        rss_now, hwm = rss_kib(service.pid)
        console("exit")
        try:
            service.wait(20)
        except subprocess.TimeoutExpired:
            pass

        print("%d changes between %d services (channels %s), %.1f s on each" %
              (len(results), len(pairs), ", ".join(str(c) for c in sorted({p[0] for p in pairs})), args.dwell))
        print("%-28s %9s %9s %9s" % ("figure (ms)", "median", "p90", "max"))
        for key, label in (("done", "command -> 120 (set done)"), ("pcm", "command -> first PCM"),
                           ("picture", "command -> first picture"), ("tune", "tune call (no lock wait)")):
            vals = [r[key] for r in results if r[key] is not None]
            print("%-28s %9.0f %9.0f %9.0f   (%d of %d)" % (label, percentile(vals, 50), percentile(vals, 90),
                                                          max(vals) if vals else float("nan"), len(vals),
                                                          len(results)))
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
        print("CPU: %.1f %% of one core while playing (stand-in decoders included)" % (cpu_per_s * 100))
        if args.check:
            bad = [i for i, r in enumerate(results) if not r["ok"]]
            if bad:
                print("changes that did not complete: %s" % bad)
                return 1
            # The first round through the services warms the decoders up: compare
            # each later change with the change on the same service one round before.
            k = len(pairs)
            later = [rss[i] - rss[i - k] for i in range(2 * k, len(rss))]
            if not later:
                print("too few changes for the memory check (at least %d)" % (2 * k + 1))
                return 1
            if max(later) > args.max_growth_mib * 1024:
                print("memory grew by %.2f MiB over one round of changes" % (max(later) / 1024))
                return 1
        return 0
    finally:
        for p in reversed(procs):
            stop(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--dwell", type=float, default=2.0, help="seconds on each service")
    ap.add_argument("--build", default=os.path.dirname(HERE))
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--max-growth-mib", type=float, default=1.0,
                    help="--check: memory growth allowed over one round of changes")
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if args.inner:
        return inner(args)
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
               "--dwell", str(args.dwell), "--max-growth-mib", str(args.max_growth_mib)] + \
              (["--check"] if args.check else [])
        return subprocess.run(cmd).returncode
    finally:
        if made:
            shutil.rmtree(args.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
