#!/usr/bin/env python3
"""pelmora with the process-monitor daemon stand-in, ended from its console.

  monitor_run.py BUILD_DIR ROOT        (run inside a namespace of its own)

The frames the service sends to the daemon, byte for byte as the daemon
received them (the expected bytes are built here from the frame layout); the
option echo lines of a command line longer than the registration text holds;
"exit" on the console ending the service with status 0 after the closing
banner; `kvo-ipc tap` seeing the same notifications as the listener that
holds port 130. Every process started here is stopped by its id, with a
time-out, also on failure.

A second run ended by SIGTERM: the same orderly end as "exit" (status 0,
the closing banner, the process monitor's stop frame).

A third, short run without stand-alone mode and with the kernel's output
mode 4 (HDMI and composite): the HDMI set-up whatever "-vout" says, with its
output properties; 65 over the transport ending it with status 0.
"""
import collections
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import (CLOSING_BANNER, CONSOLE_READY, HDMI_PROPERTIES, check, exit_status, file_text, finish,  # noqa: E402
                         ipc_ready, output_properties, start_ipc, start_monitord, stop, stop_all, wait_text)

BUILD, ROOT = sys.argv[1], sys.argv[2]
TOOLS = os.path.join(BUILD, "tools")
LOG = os.path.join(ROOT, "tmp", "pelmora.log")
MONLOG = os.path.join(ROOT, "tmp", "monitord.log")
procs = []


def log_text():
    return file_text(LOG)


def frame(command, payload=b""):
    """The service's frame: tag 0x12AB, command, length, payload, checksum."""
    body = struct.pack("<HBB", 0x12AB, command, len(payload) % 256) + payload
    return body + bytes([sum(body) % 256])


def received():
    """Every frame the daemon recorded, as bytes (bad ones too, marked)."""
    out = []
    with open(MONLOG, errors="replace") as f:
        for line in f:
            if line.startswith("frame ") or line.startswith("bad frame"):
                hexpart = line.split(") ", 1)[1] if line.startswith("bad") else line[len("frame "):]
                hexpart = hexpart.split(" | ")[0]
                out.append((line.startswith("bad"), bytes(int(b, 16) for b in hexpart.split())))
    return out


def heard_lines(path):
    """The message lines kvo-ipc has written to PATH so far."""
    return [line for line in file_text(path).splitlines() if line.startswith("kind=")]


def main():
    os.makedirs(os.path.join(ROOT, "tmp"), exist_ok=True)
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    procs.append(start_monitord(TOOLS, ROOT, env, MONLOG))
    # Arguments that match no option are skipped; they make the command line
    # longer than the 255 bytes of the registration text. "-vout" in last
    # place is ignored.
    filler = ["filler-%02d-abcdefghijklmnopqrstuvwxyz" % i for i in range(8)]
    args = ["-standalone", "1", "-monitor", "1", "-country", "5"] + filler + ["-vout"]
    with open(LOG, "w") as out:
        service = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora")] + args, env=env, stdout=out,
                                   stderr=out)
    procs.append(service)
    wait_text(LOG, CONSOLE_READY, 20)
    text = log_text()
    check(CONSOLE_READY in text, "pelmora starts and reads its console")
    for line, wanted in (("#### Init_CountryCode(0) \n", True), ("#### Init_stand_alone_processing(1) \n", True),
                         ("#### Init_ProcessMonitoring(1) \n", True), ("Init_Video_Output_Path", False),
                         ("command line cut to 255 bytes", True)):
        check((line in text) == wanted, "%s %r" % ("prints" if wanted else "does not print", line))
    # The notifications of two commands, through the listener holding port
    # 130 and through a tap beside it: the same lines.
    ipc = os.path.join(TOOLS, "kvo-ipc")
    heard, ears = {}, []
    for way in ("listen", "tap"):
        heard[way] = os.path.join(ROOT, "tmp", way + ".txt")
        ears.append(start_ipc(TOOLS, ROOT, env, way, heard[way], 30, wait=False))
        procs.append(ears[-1])
    for way in heard:
        ipc_ready(way, heard[way])
    # What each had heard once both were up: the comparison starts there.
    start = {way: len(heard_lines(path)) for way, path in heard.items()}
    for code in (7, 149):
        subprocess.run([ipc, "--root", ROOT, "send", str(code)], env=env, capture_output=True, timeout=10)
    # Two heartbeats: the first at once, the next more than 4 s later.
    time.sleep(6)
    # Both stopped at once: the two files then hold the same messages (one
    # sent just then may reach only one of them).
    for p in ears:
        p.send_signal(signal.SIGTERM)
    for p in ears:
        stop(p)
    lines = {way: heard_lines(path) for way, path in heard.items()}
    check(any("code=121 " in l for l in lines["listen"]) and any(l.startswith("kind=3 code=126 ") and
                                                                  l.endswith(" 0") for l in lines["listen"]),
          "the listener hears 121 and 126 with 0 (%d messages)" % len(lines["listen"]))
    # Two service threads may send at the same instant: the kernel can queue
    # their datagrams to the tap and to the listener in either order. One
    # message sent as both came up, and one as both were stopped, may reach
    # only one of them.
    tap, listen = (collections.Counter(lines[way][start[way]:]) for way in ("tap", "listen"))
    check(sum(listen.values()) > 0 and sum(((tap - listen) + (listen - tap)).values()) <= 2,
          "the tap hears the same (%d and %d messages since both were up; differences %s)" % (
              sum(tap.values()), sum(listen.values()), dict((tap - listen) + (listen - tap))))
    subprocess.run([os.path.join(TOOLS, "kvo-console"), "--root", ROOT, "exit"], check=True, timeout=10)
    status = exit_status(service, 20)
    check(status == 0, "exit on the console ends pelmora with status 0 (%s)" % status)
    check(CLOSING_BANNER in log_text(), "closing banner")
    time.sleep(0.3)

    registration = ("/kvo_gtk/bin/./PELMORA " + " ".join(args)).encode()[:255]
    expected = {0: frame(0), 1: frame(1), 2: frame(2, b"\x05"), 3: frame(3, registration),
                4: frame(4, struct.pack("<I", service.pid)), 5: frame(5), 6: frame(6, b"\x00")}
    check(frame(5) == bytes.fromhex("AB 12 05 00 C2"), "the heartbeat frame is AB 12 05 00 C2")
    got = received()
    check(bool(got) and not any(bad for bad, _ in got), "every frame is well formed (%d frames)" % len(got))
    commands = [b[2] for _, b in got if len(b) > 2]
    for bad, b in got:
        command = b[2] if len(b) > 2 else None
        check(expected.get(command) == b, "frame of command %s byte for byte (%d bytes: %s)" % (command, len(b), b.hex(" ")[:60]))
    others = [c for c in commands if c != 5]
    check(others == [6, 2, 3, 4, 0, 1], "registration, start and stop in order: %s" % others)
    beats = commands.count(5)
    check(beats >= 2, "heartbeats while running (%d)" % beats)
    check(len(got) > 2 and got[2][1][3] == 255, "the registration text is cut to 255 bytes")


def terminated():
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    log = os.path.join(ROOT, "tmp", "pelmora-term.log")
    before = len(received())
    with open(log, "w") as out:
        service = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-standalone", "1", "-monitor", "1"],
                                   env=env, stdout=out, stderr=out)
    procs.append(service)
    check(wait_text(log, CONSOLE_READY, 20), "pelmora starts and reads its console")
    service.send_signal(signal.SIGTERM)
    status = exit_status(service, 20)
    check(status == 0, "SIGTERM ends pelmora with status 0 (%s)" % status)
    text = file_text(log)
    check(CLOSING_BANNER in text, "SIGTERM: closing banner")
    time.sleep(0.3)
    commands = [b[2] for _, b in received()[before:] if len(b) > 2 and b[2] != 5]
    check(commands[-2:] == [0, 1], "SIGTERM: the process monitor is started, then stopped (%s)" % commands)


def kernel_mode_four():
    env = dict(os.environ, KVO_PLATFORM_ROOT=ROOT)
    props = os.path.join(ROOT, "standin", "properties")
    shutil.rmtree(props, ignore_errors=True)
    settings = os.path.join(ROOT, "standin", "display", "settings")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    with open(settings, "w") as f:
        f.write("output_mode=4\n")
    log = os.path.join(ROOT, "tmp", "pelmora-mode4.log")
    with open(log, "w") as out:
        service = subprocess.Popen([os.path.join(BUILD, "bin", "pelmora"), "-vout", "0"], env=env, stdout=out,
                                   stderr=out)
    procs.append(service)
    wait_text(log, "kvo_pvl_proc_thread_task", 20)
    values = output_properties(ROOT)
    check(values == HDMI_PROPERTIES,
          "kernel output mode 4 without stand-alone mode: the HDMI properties, \"-vout 0\" overruled (%s)" % values)
    subprocess.run([os.path.join(TOOLS, "kvo-ipc"), "--root", ROOT, "send", "65"], env=env, capture_output=True,
                   timeout=10)
    status = exit_status(service, 20)
    check(status == 0, "65 over the transport ends pelmora with status 0 (%s)" % status)
    check(CLOSING_BANNER in file_text(log), "closing banner")


try:
    main()
    terminated()
    kernel_mode_four()
finally:
    stop_all(procs)
finish()
