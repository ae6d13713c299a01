#!/usr/bin/env python3
"""pelmora under a limit on its user's threads, for every limit from 4 to 30.

  thread_limits.py BUILD_DIR [LIMIT ...]   (the limits to run; all when none)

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
never hangs. A start-up still under way after 5 s (a machine too busy for
the bound) gets SIGTERM and is judged by its log once it has ended: a failed
start-up by the checks above, a run by its orderly end. The runs go a few at
a time; every process started here is stopped by its id, with a time-out,
also on failure.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import CLOSING_BANNER, check, file_text, finish, sanitizer_slowdown, stop  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
LIMITS = [int(a) for a in sys.argv[2:]] or range(4, 31)
AT_ONCE = 6
UP_FOR = 5.0       # a start-up that fails ends within this
END_WITHIN = 10.0  # the end after SIGTERM (the shutdown watchdog's bound is 6 s)
FIRST_ID = 61000   # as root: the run with limit N runs as FIRST_ID + N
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
    """Whether a user of no group can start pelmora where it was built."""
    probe = ["setpriv", "--reuid=%d" % FIRST_ID, "--regid=%d" % FIRST_ID, "--clear-groups",
             "test", "-x", os.path.join(BUILD, "bin", "pelmora")]
    return subprocess.run(probe, stdin=subprocess.DEVNULL).returncode == 0


FILE_RIGHTS = []  # setpriv's options when the checkout is private


def command(limit, root):
    pelmora = [os.path.join(BUILD, "bin", "pelmora"), "-country", "1"]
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


def run(limit):
    """One run; returns (limit, [(ok, what)], log text)."""
    results = []
    root = tempfile.mkdtemp(prefix="thread-limit-%d." % limit, dir=BUILD)
    try:
        if AS_ROOT:
            uid = FIRST_ID + limit
            if id_in_use(uid):
                return limit, [(False, "limit %d: user id %d has processes already" % (limit, uid))], ""
            os.chown(root, uid, uid)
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
        shutil.rmtree(root, ignore_errors=True)


def main():
    for tool in ("prlimit",) + (("setpriv",) if AS_ROOT else ()):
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
