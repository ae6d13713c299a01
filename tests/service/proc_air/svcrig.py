"""A small rig for running pelmora on the simulated air inside a namespace:
the service with its output read line by line, a port-130 listener, the
console, and every line and notification stamped with the time it came.
Every process started here is stopped by its id."""
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from svc_harness import stop_all  # noqa: E402


class Rig:
    def __init__(self, build, root, args=()):
        self.build, self.root = build, root
        self.tools = os.path.join(build, "tools")
        self.env = dict(os.environ, KVO_PLATFORM_ROOT=root)
        self.t0 = time.monotonic()
        self.lock = threading.Lock()
        self.lines = []   # (time, text)
        self.notes = []   # (time, code, words)
        self.procs = []
        os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
        self.log = open(os.path.join(root, "tmp", "pelmora.log"), "w")
        listener = self._start([os.path.join(self.tools, "kvo-ipc"), "--root", root, "listen", "--words"])
        threading.Thread(target=self._read, args=(listener, self._note), daemon=True).start()
        self.service = self._start([os.path.join(build, "bin", "pelmora"), "-country", "0", *args])
        threading.Thread(target=self._read, args=(self.service, self._line), daemon=True).start()

    def _start(self, argv):
        p = subprocess.Popen(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, bufsize=0)
        self.procs.append(p)
        return p

    def _read(self, p, take):
        for raw in iter(p.stdout.readline, b""):
            take(time.monotonic() - self.t0, raw.decode(errors="replace").rstrip("\n"))

    def _line(self, t, text):
        self.log.write("%8.3f %s\n" % (t, text))
        with self.lock:
            self.lines.append((t, text))

    def _note(self, t, text):
        m = re.search(r"code=(\d+) .*words=\d+((?: -?\d+)*)", text)
        if m:
            self._line(t, "<note> " + text)
            with self.lock:
                self.notes.append((t, int(m.group(1)), [int(w) for w in m.group(2).split()]))

    def now(self):
        return time.monotonic() - self.t0

    def console(self, *lines):
        subprocess.run([os.path.join(self.tools, "kvo-console"), "--root", self.root, *lines], check=True,
                       env=self.env, stdout=subprocess.DEVNULL)

    def send(self, code, *words):
        subprocess.run([os.path.join(self.tools, "kvo-ipc"), "--root", self.root, "send", str(code),
                        *[str(w) for w in words]], check=True, env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def find_line(self, pattern, since=0.0):
        """The first line at or after SINCE holding PATTERN (a regular expression): (time, text) or None."""
        rx = re.compile(pattern)
        with self.lock:
            for t, text in self.lines:
                if t >= since and rx.search(text):
                    return t, text
        return None

    def wait_line(self, pattern, seconds, since=0.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            hit = self.find_line(pattern, since)
            if hit:
                return hit
            time.sleep(0.05)
        return None

    def notes_since(self, since=0.0):
        with self.lock:
            return [(t, c, w) for t, c, w in self.notes if t >= since]

    def wait_note(self, code, seconds, since=0.0, where=lambda w: True):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for n in self.notes_since(since):
                if n[1] == code and where(n[2]):
                    return n
            time.sleep(0.05)
        return None

    def stop(self):
        stop_all(self.procs)
        self.log.close()
