#!/usr/bin/env python3
"""Whole-process CPU time (user + system, best of N runs) of kvo-adec beside
mpg123 (Layer II/III) and faad (AAC), each writing a WAV of the whole stream
into one folder in /dev/shm, so that every decoder pays for reading its
input and writing its output the same way.

usage: tools/kvo-adec/bench-vs-peers.py BUILD_DIR STREAM_DIR [RUNS]
STREAM_DIR holds the streams tools/codec-speed/codec-speed.sh makes (its
--root DIR, folder codec-speed): lc.aac, he1.aac, he2.aac, l2.mp2, l3.mp3.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "toolargs"))
from tool_args import script_arguments  # noqa: E402

ap = script_arguments("bench-vs-peers.py", __doc__,
                      "tools/kvo-adec/bench-vs-peers.py build /tmp/speed/codec-speed 3")
ap.add_argument("build", metavar="BUILD_DIR", help="the build folder (its tools/kvo-adec runs)")
ap.add_argument("streams", metavar="STREAM_DIR", help="the streams codec-speed.sh made")
ap.add_argument("runs", metavar="RUNS", type=int, nargs="?", default=5, help="runs of each process (default 5)")
args = ap.parse_args()
build, streams, runs = args.build, args.streams, args.runs
adec = os.path.join(build, "tools", "kvo-adec")
out = tempfile.mkdtemp(dir="/dev/shm")


def best(cmd):
    """Least user+system CPU time and least wall time of `runs` runs, in s."""
    cpu, wall = [], []
    for _ in range(runs):
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall.append(time.monotonic() - start)
        if status != 0:
            return None
        cpu.append(usage.ru_utime + usage.ru_stime)
    return min(cpu), min(wall)


rows = [("AAC-LC 128k", "aac", "lc.aac"), ("HE-AAC v1 48k", "aac", "he1.aac"),
        ("HE-AAC v2 32k", "aac", "he2.aac"), ("Layer II 192k", "mp2", "l2.mp2"),
        ("Layer III 192k", "mp3", "l3.mp3")]
print(f"{'stream':<16} {'ours cpu':>9} {'peer cpu':>9} {'ratio':>6} {'ours wall':>10} {'peer wall':>10}  peer")
try:
    for name, codec, file in rows:
        path = os.path.join(streams, file)
        if not os.path.exists(path):
            continue
        wav = os.path.join(out, "out.wav")
        ours = best([adec, "--codec", codec, path, wav])
        if codec == "aac":
            peer, cmd = "faad", ["faad", "-q", "-o", wav, path]
        else:
            peer, cmd = "mpg123", ["mpg123", "-q", "-w", wav, path]
        theirs = best(cmd) if shutil.which(peer) else None
        if ours is None:
            print(f"{name:<16} kvo-adec failed")
            continue
        if theirs is None:
            print(f"{name:<16} {ours[0]:9.3f} {'-':>9} {'-':>6} {ours[1]:10.3f} {'-':>10}  {peer}")
            continue
        print(f"{name:<16} {ours[0]:9.3f} {theirs[0]:9.3f} {ours[0] / theirs[0]:6.2f} "
              f"{ours[1]:10.3f} {theirs[1]:10.3f}  {peer}")
finally:
    shutil.rmtree(out, ignore_errors=True)
