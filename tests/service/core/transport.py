#!/usr/bin/env python3
"""pelmora over the transport, without a broadcast (the tuner does not open).

  transport.py BUILD_DIR ROOT      (run inside a namespace of its own)

Replies of 170 and 168, the notifications that other commands answer with,
and 65 ending the service with status 0. Every process started here is
stopped by its id, with a time-out, also on failure.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import (CLOSING_BANNER, HDMI_PROPERTIES, check, exit_status, file_text, finish,  # noqa: E402
                         output_properties, start_ipc, stop, stop_all, wait_text)

BUILD, ROOT = sys.argv[1], sys.argv[2]
IPC = os.path.join(BUILD, "tools", "kvo-ipc")
LOG = os.path.join(ROOT, "pelmora.log")
procs = []


def send(*args, reply=False):
    cmd = [IPC, "--root", ROOT, "send", *map(str, args), "--words"] + (["--reply"] if reply else [])
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
    return r.stdout.strip()


def main():
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    with open(LOG, "w") as out:
        service = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-country", "1"], env=env,
                                   stdout=out, stderr=out)
    procs.append(service)
    wait_text(LOG, "kvo_pvl_proc_thread_task", 10)
    # Without stand-alone mode an HDMI output mode of the kernel (the display
    # stand-in's default) sets up 1920 x 1080 and the output properties.
    values = output_properties(ROOT)
    check(values == HDMI_PROPERTIES,
          "HDMI output properties %s" % values)
    # Replies (the listener is not running: send binds port 130 for them).
    check(send(170, reply=True).endswith("words=2 1 1"), "170 answers {country 1, 1}")
    check(send(168, reply=True).endswith("words=8 0 0 0 0 0 0 0 0"), "168 without a channel: 32 zero bytes")
    # Notifications.
    notes_path = os.path.join(ROOT, "notes.txt")
    listener = start_ipc(os.path.dirname(IPC), ROOT, env, "listen", notes_path, 60)
    procs.append(listener)
    cases = [((149,), 126, [0]), ((7,), 121, None), ((151,), 122, None), ((175,), 123, [1]),
             ((176, 2), 124, [0]), ((172, 0), 131, None), ((173, 0), 131, None)]
    for args, code, words in cases:
        before = open(notes_path).read().count("\n")
        send(*args)
        got = None
        for _ in range(30):
            lines = open(notes_path).read().splitlines()[before:]
            hits = [l for l in lines if " code=%d " % code in l + " "]
            if hits:
                got = hits[0]
                break
            time.sleep(0.1)
        ok = got is not None and (words is None or got.split()[-len(words):] == [str(w) for w in words])
        check(ok, "%s answers %d%s (%s)" % (args, code, "" if words is None else " %s" % words, got))
    # Codes outside the tables and local-only codes are ignored; the loop goes on.
    send(146, 1)
    send(9999)
    stop(listener)
    check(send(170, reply=True).endswith("words=2 1 1"), "still answering after ignored codes")
    send(65)
    status = exit_status(service, 10)
    check(status == 0, "65 ends pelmora with status 0 (%s)" % status)
    check(CLOSING_BANNER in file_text(LOG), "closing banner")


try:
    main()
finally:
    stop_all(procs)
finish()
