"""What the service's script tests share: the ok/FAIL lines and their tally,
stopping a started process by its id with a time-out, the process-monitor
daemon stand-in, waiting for a line in a log file, the output properties the
display set-up writes, and the PAT and PMTs that kvo-si-dump reads from a
broadcast file.

A script finds this module from its own folder:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

# The service's last line on a clean exit.
CLOSING_BANNER = "Close QUENLOR ISDBT-FULLSEG Framework Service"

# The line the service prints once it reads its console (stand-alone mode):
# a line written to the console from then on is taken.
CONSOLE_READY = "[KVO_PVL_VIDIRIZOZ_CUI_Poll] console ready"

# The output properties the display set-up writes, and their values on an
# HDMI output (1920 x 1080).
OUTPUT_PROPERTIES = ("kvo.display.output.stb", "persist.sys.output_mode", "persist.sys.hdmi_resolution",
                     "persist.sys.hdmi_detected_res", "persist.sys.composite_mode", "persist.sys.component_mode")
HDMI_PROPERTIES = {"kvo.display.output.stb": "1", "persist.sys.output_mode": "1",
                   "persist.sys.hdmi_resolution": "0", "persist.sys.hdmi_detected_res": "1",
                   "persist.sys.composite_mode": "0", "persist.sys.component_mode": "0"}

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def finish(log=None, lines=80):
    """Prints the tally and exits with 1 when a check failed; after a failure,
    also the last LINES lines of the service's LOG file when there is one."""
    print("%d failure(s)" % len(failures))
    if failures and log and os.path.exists(log):
        with open(log, errors="replace") as f:
            tail = f.readlines()[-lines:]
        print("the end of the service's log (seconds since start):\n" + "".join(tail))
    sys.exit(1 if failures else 0)


def stop(p, seconds=5):
    """Stops the process P by its id: SIGTERM, then SIGKILL after SECONDS."""
    if p.poll() is not None:
        return
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(seconds)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def stop_all(procs):
    """Stops every process of PROCS, the last started first."""
    for p in reversed(procs):
        stop(p)


def exit_status(p, seconds):
    """P's exit status once it ends within SECONDS, else None."""
    try:
        return p.wait(seconds)
    except subprocess.TimeoutExpired:
        return None


def start_monitord(tools, root, env, log):
    """The process-monitor daemon stand-in logging to LOG, once its socket is
    up (up to 5 s); returns the process."""
    p = subprocess.Popen([os.path.join(tools, "kvo-monitord"), "--log", log], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(50):
        if os.path.exists(os.path.join(root, "tmp", "kvo_monitoring_active")):
            break
        time.sleep(0.1)
    return p


def start_ipc(tools, root, env, way, out_path, seconds, wait=True):
    """`kvo-ipc listen` or `kvo-ipc tap` for SECONDS, its lines in OUT_PATH;
    unless WAIT is false, returns once its socket is open (see ipc_ready)."""
    with open(out_path, "w") as out, open(out_path + ".err", "w") as err:
        p = subprocess.Popen([os.path.join(tools, "kvo-ipc"), "--root", root, way, "--seconds", str(seconds),
                              "--words"], env=env, stdout=out, stderr=err)
    if wait:
        ipc_ready(way, out_path)
    return p


def ipc_ready(way, out_path):
    """Checks that the kvo-ipc started by start_ipc has opened its socket (it
    says so on standard error; up to 30 s: a sanitizer build starts slowly on
    busy cores)."""
    ready = "kvo-ipc: listening on" if way == "listen" else "kvo-ipc: tapping port"
    check(wait_text(out_path + ".err", ready, 30), "kvo-ipc %s is ready" % way)


def file_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def wait_text(path, pattern, seconds, offset=0, poll=0.1):
    """Whether PATTERN shows in the file at PATH (past OFFSET characters)
    within SECONDS."""
    end = time.time() + seconds
    while time.time() < end:
        if pattern in file_text(path)[offset:]:
            return True
        time.sleep(poll)
    return False


def output_properties(root):
    """The output properties under ROOT's property stand-in (None where unset)."""
    props = os.path.join(root, "standin", "properties")
    values = {}
    for name in OUTPUT_PROPERTIES:
        try:
            with open(os.path.join(props, name)) as f:
                values[name] = f.read().strip()
        except OSError:
            values[name] = None
    return values


def si_tables(tools, ts):
    """The tables kvo-si-dump reads from the broadcast file TS, as dicts."""
    out = subprocess.run([os.path.join(tools, "kvo-si-dump"), ts], capture_output=True, text=True).stdout
    for line in out.splitlines():
        try:
            yield json.loads(line)
        except ValueError:
            continue


def table_id(t):
    return int(t.get("table_id", "0xFF"), 16)


def take_pat_pmt(t, d):
    """Records a PAT (TSID, {service id: PMT PID} in d["tsid"], d["pmt"]) or a
    PMT ({service id: [(stream type, PID)]} in d["streams"]); whether T was one."""
    tid = table_id(t)
    if tid == 0x00:
        d["tsid"] = int(t["table_id_extension"], 16)
        for p in t["programs"]:
            if int(p["program_number"], 16) != 0:
                d["pmt"][int(p["program_number"], 16)] = int(p["PID"], 16)
        return True
    if tid == 0x02:
        d["streams"][int(t["table_id_extension"], 16)] = [
            (int(s["stream_type"], 16), int(s["elementary_PID"], 16)) for s in t["streams"]]
        return True
    return False


def es_pids(streams):
    """The video and the audio PIDs of a PMT's (stream type, PID) list, in order."""
    return ([pid for t, pid in streams if t in (0x01, 0x02, 0x1B)],
            [pid for t, pid in streams if t in (0x03, 0x04, 0x0F, 0x11)])


def kernel_drops(port):
    """Datagrams the kernel dropped for the UDP socket on PORT (its queue was full)."""
    with open("/proc/net/udp") as f:
        for line in f.read().splitlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                return int(fields[-1])
    return 0


def sanitizer_slowdown(build):
    """The factor a time bound takes in the build folder BUILD: 4 in a sanitizer
    build (its programs run several times slower, their exits check for leaks),
    else 1."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            cache = f.read()
    except OSError:
        return 1
    return 4 if "TSAN:BOOL=ON" in cache or "ASAN:BOOL=ON" in cache else 1


def empty_folder(path):
    """Removes what PATH holds (the folder itself stays; a link is removed, not followed)."""
    if os.path.isdir(path):
        for name in os.listdir(path):
            entry = os.path.join(path, name)
            if os.path.isdir(entry) and not os.path.islink(entry):
                shutil.rmtree(entry)
            else:
                os.unlink(entry)
