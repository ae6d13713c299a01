#!/usr/bin/env python3
"""pelmora over the transport, without a broadcast (the tuner does not open).

  transport.py BUILD_DIR ROOT      (run inside a namespace of its own)

Replies of 170 and 168, the notifications that other commands answer with,
and 65 ending the service with status 0. Every process started here is
stopped by its id, with a time-out, also on failure.
"""
import os
import signal
import subprocess
import sys
import time

BUILD, ROOT = sys.argv[1], sys.argv[2]
IPC = os.path.join(BUILD, "tools", "kvo-ipc")
LOG = os.path.join(ROOT, "pelmora.log")
failures = []
procs = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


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
    for _ in range(100):
        if "kvo_pvl_proc_thread_task" in open(LOG, errors="replace").read():
            break
        time.sleep(0.1)
    # Without stand-alone mode an HDMI output mode of the kernel (the display
    # stand-in's default) sets up 1920 x 1080 and the output properties.
    props = os.path.join(ROOT, "standin", "properties")
    values = {}
    for name in ("kvo.display.output.stb", "persist.sys.output_mode", "persist.sys.hdmi_resolution",
                 "persist.sys.hdmi_detected_res", "persist.sys.composite_mode", "persist.sys.component_mode"):
        try:
            values[name] = open(os.path.join(props, name)).read().strip()
        except OSError:
            values[name] = None
    check(values == {"kvo.display.output.stb": "1", "persist.sys.output_mode": "1",
                     "persist.sys.hdmi_resolution": "0", "persist.sys.hdmi_detected_res": "1",
                     "persist.sys.composite_mode": "0", "persist.sys.component_mode": "0"},
          "HDMI output properties %s" % values)
    # Replies (the listener is not running: send binds port 130 for them).
    check(send(170, reply=True).endswith("words=2 1 1"), "170 answers {country 1, 1}")
    check(send(168, reply=True).endswith("words=8 0 0 0 0 0 0 0 0"), "168 without a channel: 32 zero bytes")
    # Notifications.
    notes_path = os.path.join(ROOT, "notes.txt")
    with open(notes_path, "w") as n:
        listener = subprocess.Popen([IPC, "--root", ROOT, "listen", "--seconds", "60", "--words"], stdout=n,
                                    stderr=subprocess.DEVNULL)
    procs.append(listener)
    time.sleep(0.5)
    cases = [((149,), 126, [0]), ((7,), 121, None), ((151,), 122, None), ((175,), 123, [1]),
             ((176, 2), 124, [1]), ((172, 0), 131, None), ((173, 0), 131, None)]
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
    try:
        status = service.wait(10)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, "65 ends pelmora with status 0 (%s)" % status)
    check("Close QUENLOR ISDBT-FULLSEG Framework Service" in open(LOG, errors="replace").read(),
          "closing banner")


try:
    main()
finally:
    for p in reversed(procs):
        stop(p)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
