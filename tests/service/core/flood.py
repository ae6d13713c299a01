#!/usr/bin/env python3
"""pelmora under a flood of malformed datagrams from the user interface's own
port, with real queries among them.

  flood.py BUILD_DIR ROOT      (run inside a namespace of its own)

One socket holds port 130, as the user interface does: it sends 1,000
malformed datagrams a second for 5 s (each of them broken in one of the ways
the receiver checks) and, among them, 50 queries (170); every query is
answered, and the service's log holds at most 6 lines about the flood, whose
counts add up to the datagrams sent; no query waits behind the flood. Every
process started here is stopped by its id, with a time-out, also on failure.
"""
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import check, exit_status, file_text, finish, kernel_drops, stop_all, wait_text  # noqa: E402

BUILD, ROOT = sys.argv[1], sys.argv[2]
LOG = os.path.join(ROOT, "pelmora.log")
RATE, SECONDS, QUERIES = 1000, 5.0, 50
TAG = "[kvo_ipc_player_recv_message]"
procs = []


def header(index, count, message_id, fragment, total, kind=0, route=7):
    return struct.pack("<B3xIIIiIIi", 0, index, count, route, message_id, fragment, total, kind)


def message(code, payload, kind=1):
    return header(1, 1, code, len(payload), len(payload), kind) + payload


# Datagrams the receiver drops on their own, each in one way.
MALFORMED = [
    b"\x01" * 20,                                    # shorter than a header
    header(1, 0, 7, 4, 4) + bytes(4),                # fragment count 0
    header(1, 65, 7, 4, 4) + bytes(4),               # fragment count above 64
    header(1, 1, 7, 100, 100) + bytes(10),           # fragment beyond the datagram
    header(1, 1, 7, 4, 993) + bytes(4),              # total beyond the fragment count
    header(2, 2, 7, 4, 8) + bytes(4),                # does not start a message
    bytes(1500),                                     # longer than a datagram may be
]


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
    query = message(170, bytes(8))
    # The first query before the flood: the service answers at all.
    ui.settimeout(5)
    ui.sendto(query, to)
    try:
        first = ui.recv(2048)
    except socket.timeout:
        first = b""
    check(len(first) >= 32 and struct.unpack_from("<i", first, 16)[0] == 170, "170 is answered before the flood")

    replies = []
    done = threading.Event()

    def listen():
        ui.settimeout(0.2)
        while not done.is_set():
            try:
                d = ui.recv(2048)
            except socket.timeout:
                continue
            if len(d) >= 32 and struct.unpack_from("<i", d, 16)[0] == 170 and struct.unpack_from("<i", d, 28)[0] == 2:
                replies.append(time.monotonic())

    listener = threading.Thread(target=listen)
    listener.start()
    offset = len(file_text(LOG))
    sent = 0
    start = time.monotonic()
    end = start + SECONDS
    next_query = start
    queries = 0
    asked = []
    # Paced by the clock: the flood keeps to its rate and ends on time even
    # when the machine is slow (fewer datagrams then, each still counted).
    while True:
        now = time.monotonic()
        if now >= end:
            break
        due = min(int((now - start) * RATE) + 1, int(SECONDS * RATE))
        while sent < due:
            ui.sendto(MALFORMED[sent % len(MALFORMED)], to)
            sent += 1
        if queries < QUERIES and now >= next_query:
            asked.append(time.monotonic())
            ui.sendto(query, to)
            queries += 1
            next_query = start + queries * SECONDS / QUERIES
        time.sleep(0.0005)
    while queries < QUERIES:  # none left behind by a slow loop
        asked.append(time.monotonic())
        ui.sendto(query, to)
        queries += 1
    deadline = time.monotonic() + 10
    while len(replies) < QUERIES and time.monotonic() < deadline:
        time.sleep(0.05)
    print("%d malformed datagrams in %.2f s, %d queries" % (sent, time.monotonic() - start, queries))
    check(len(replies) == QUERIES, "every query answered during the flood (%d of %d)" % (len(replies), QUERIES))
    # The answers come in the order asked: none waits behind the flood (the
    # main loop's own step is up to 300 ms; a loaded machine adds to it).
    waits = [r - a for a, r in zip(asked, replies)]
    check(bool(waits) and max(waits) < 1.5, "no query waits behind the flood (longest %.3f s)" %
          (max(waits) if waits else -1))
    # The count of the flood's end comes a second after its last line.
    time.sleep(2.5)
    done.set()
    listener.join()
    lines = [l for l in file_text(LOG)[offset:].splitlines() if TAG in l]
    check(len(lines) <= 6, "at most 6 lines for the flood (%d: %s)" % (len(lines), lines[:8]))
    total = 0
    for l in lines:
        m = re.search(re.escape(TAG) + r" (\d+) more datagrams? dropped within \d+ ms, the last: ", l)
        total += int(m.group(1)) if m else 1
    lost = kernel_drops(136)
    check(total + lost == sent, "the lines count every datagram of the flood that reached the service "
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
