#!/usr/bin/env python3
"""kvo-si-db on one transport stream (playback mode): whole-process CPU
(user + system) and wall time, best of N runs each in a fresh root, sections
per second of wall time, and from one traced run (strace, when installed) the
EPG file's write transactions (one rollback journal removed each) and the sync
calls of the whole run. The roots are made in /dev/shm, where the receiver
keeps its EPG file, or under ROOT_PARENT (a disk-backed folder shows what the
syncs cost there).

usage: tools/kvo-si-db/bench-si-db.py IN.ts [BUILD_DIR] [RUNS]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "toolargs"))
from tool_args import script_arguments  # noqa: E402

ap = script_arguments("bench-si-db.py", __doc__, "tools/kvo-si-db/bench-si-db.py air/557143.ts build 3")
ap.add_argument("ts", metavar="IN.ts", help="the transport stream")
ap.add_argument("build", metavar="BUILD_DIR", nargs="?", help="the build folder (default: the checkout's build)",
                default=os.path.join(os.path.dirname(__file__), "../../build"))
ap.add_argument("runs", metavar="RUNS", type=int, nargs="?", default=5, help="runs of each (default 5)")
args = ap.parse_args()
ts, build, runs = args.ts, args.build, args.runs
tool = os.path.join(build, "tools", "kvo-si-db")
work = tempfile.mkdtemp(dir=os.environ.get("ROOT_PARENT", "/dev/shm"))


def command(root):
    return [tool, "--root", root, "--channel", "27", "--mode", "play", ts]


try:
    cpu, wall, sections = [], [], 0
    for k in range(runs):
        root = os.path.join(work, f"r{k}")
        os.makedirs(root)
        start = time.monotonic()
        p = subprocess.Popen(command(root), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
        wall.append(time.monotonic() - start)
        cpu.append(usage.ru_utime + usage.ru_stime)
        if status != 0:
            sys.exit(f"kvo-si-db failed on {ts}")
        sections = sum(int(m) for m in re.findall(r"^table 0x\w+: seen (\d+),", out, re.M))
        shutil.rmtree(root)
    print(f"{os.path.basename(ts)}: {sections} sections, best of {runs}: {min(cpu):.3f} s CPU, "
          f"{min(wall):.3f} s wall, {sections / min(wall):.0f} sections/s")
    if shutil.which("strace"):
        root = os.path.join(work, "traced")
        os.makedirs(root)
        trace = os.path.join(work, "trace")
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=unlink,unlinkat,fsync,fdatasync", "-o", trace]
                       + command(root), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        text = open(trace).read()
        journals = len(re.findall(r"ISDBTEPG\.db-journal", text))
        syncs = len(re.findall(r"^\d+ +f(?:data)?sync\(", text, re.M))
        print(f"  EPG write transactions: {journals}, sync calls (all files): {syncs}")
finally:
    shutil.rmtree(work, ignore_errors=True)
