#!/usr/bin/env python3
"""pelmora under a flood of well-formed datagrams with a code it does not run,
from the user interface's own port.

  unknown_flood.py BUILD_DIR ROOT      (run inside a namespace of its own)

One socket holds port 130, as the user interface does, and sends 1,000
whole one-fragment messages a second for 10 s, each with a code that is no
command of the transport. They are dropped through the transport's drop log:
the first at once, then at most one line a second with the count, so the log
holds at most 11 lines about them, and their counts add up to the datagrams
that reached the service. Every process started here is stopped by its id.
"""
import os
import re
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import check, exit_status, file_text, finish, kernel_drops, stop_all, wait_text  # noqa: E402

BUILD, ROOT = sys.argv[1], sys.argv[2]
LOG = os.path.join(ROOT, "pelmora.log")
RATE, SECONDS, CODE = 1000, 10.0, 4242
DISPATCH = "[kvo_ipc_pvl_vidirizoz_player_dispatch] command %d dropped" % CODE
COUNT = re.compile(r"\[kvo_ipc_player_recv_message\] (\d+) more datagrams? dropped within \d+ ms, the last: ")
procs = []


def message(code, payload, kind=1):
    return struct.pack("<B3xIIIiIIi", 0, 1, 1, 7, code, len(payload), len(payload), kind) + payload


def main():
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    ui = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ui.bind(("127.0.0.1", 130))
    with open(LOG, "w") as out:
        service = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-country", "1"], env=env,
                                   stdout=out, stderr=out)
    procs.append(service)
    check(wait_text(LOG, "kvo_pvl_proc_thread_task", 20), "pelmora runs")
    to = ("127.0.0.1", 136)
    datagram = message(CODE, bytes(16))
    offset = len(file_text(LOG))
    sent = 0
    start = time.monotonic()
    # Paced by the clock: the flood keeps to its rate and ends on time.
    while True:
        now = time.monotonic()
        if now >= start + SECONDS:
            break
        due = min(int((now - start) * RATE) + 1, int(SECONDS * RATE))
        while sent < due:
            ui.sendto(datagram, to)
            sent += 1
        time.sleep(0.0005)
    print("%d datagrams of code %d in %.2f s" % (sent, CODE, time.monotonic() - start))
    # The count of the flood's end comes within two seconds of its last line.
    time.sleep(3.0)
    lines = [l for l in file_text(LOG)[offset:].splitlines() if DISPATCH in l or COUNT.search(l)]
    check(len(lines) <= 11, "at most 11 lines for 10 s of the flood (%d: %s)" % (len(lines), lines[:14]))
    total = 0
    for l in lines:
        m = COUNT.search(l)
        total += int(m.group(1)) if m else 1
    lost = kernel_drops(136)
    check(total + lost == sent, "the lines count every datagram that reached the service "
                                "(%d, and %d the kernel dropped, of %d)" % (total, lost, sent))
    ui.sendto(message(65, bytes(4)), to)
    status = exit_status(service, 20)
    check(status == 0, "65 ends pelmora with status 0 (%s)" % status)
    ui.close()


try:
    main()
finally:
    stop_all(procs)
finish(LOG)
