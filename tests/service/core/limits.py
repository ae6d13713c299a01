#!/usr/bin/env python3
"""pelmora under resource limits of its process.

  limits.py BUILD_DIR ROOT      (run inside a namespace of its own)

A file-size limit far below the physical memory the stand-ins offer (896 MiB
and more): the service starts, runs and ends with status 0 on SIGTERM (the
stand-ins grow no file for their memory). An address space too small for
that memory: the service ends with status 71 and one line that names it, and
no signal. Every process started here is stopped by its id, with a time-out,
also on failure.
"""
import os
import resource
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import CLOSING_BANNER, check, exit_status, file_text, finish, stop_all, wait_text  # noqa: E402

BUILD, ROOT = sys.argv[1], sys.argv[2]
NO_MEMORY = "[kvo-physical-memory] /dev/mem: cannot reserve 4096 MiB of memory for the stand-in: "
procs = []


def run(name, limit, value):
    log = os.path.join(ROOT, name + ".log")

    def limited():
        resource.setrlimit(limit, (value, value))

    with open(log, "w") as out:
        p = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-country", "1"],
                             env=dict(os.environ, KVO_PLATFORM_ROOT=ROOT), stdout=out, stderr=out,
                             preexec_fn=limited)
    procs.append(p)
    return p, log


def main():
    p, log = run("fsize", resource.RLIMIT_FSIZE, 100 << 20)
    check(wait_text(log, "kvo_pvl_proc_thread_task", 30), "file-size limit of 100 MiB: pelmora runs")
    p.send_signal(signal.SIGTERM)
    status = exit_status(p, 30)
    check(status == 0, "file-size limit: status 0 on SIGTERM (%s)" % status)
    check(CLOSING_BANNER in file_text(log), "file-size limit: the closing banner")
    check(NO_MEMORY not in file_text(log), "file-size limit: the stand-ins had their memory")

    p, log = run("as", resource.RLIMIT_AS, 2 << 30)
    status = exit_status(p, 60)
    text = file_text(log)
    check(status == 71, "address space of 2 GiB: status 71, no signal (%s)" % status)
    lines = [l for l in text.splitlines() if "cannot reserve" in l]
    check(len(lines) == 1 and lines[0].startswith(NO_MEMORY),
          "address space of 2 GiB: one line names the memory (%s)" % lines)


try:
    main()
finally:
    stop_all(procs)
finish()
