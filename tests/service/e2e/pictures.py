"""Pictures and captions of the running service, for e2e.py.

The display stand-in publishes its planes under <root>/standin/display/;
kvo-screen writes one to a PNG file. ffmpeg reads the PNG files back as raw
pixels and decodes the broadcast's own video for the reference.
"""
import os
import re
import subprocess
import time
import zlib


def _ahead():
    """Runs the capture ahead of busy processes where the system lets it: a
    caption shows for about two seconds, and a capture that waits for a turn
    on a loaded machine comes too late."""
    try:
        os.nice(-10)
    except OSError:
        pass


def capture(tools, root, plane, out):
    """Writes the plane to OUT.png; False when the display shows nothing."""
    r = subprocess.run([os.path.join(tools, "kvo-screen"), "--root", root, "--plane", plane, out],
                       capture_output=True, text=True, timeout=20, preexec_fn=_ahead)
    return r.returncode == 0 and os.path.exists(out)


def capture_while_shown(tools, root, out, log, shown_at, cleared, seconds=3.0):
    """Captures the caption plane to OUT after a page was shown (its log
    line ends at SHOWN_AT in the file LOG) until the capture holds ink, the
    log says the plane was CLEARED since, or SECONDS pass: the display may
    publish the page a moment after the service logs it. (ink, box) of the
    last capture, (0, None) without one."""
    end = time.time() + seconds
    found = (0, None)
    while True:
        if capture(tools, root, "caption", out):
            found = ink(out)
        if found[0] or time.time() >= end:
            return found
        with open(log, errors="replace") as f:
            if cleared in f.read()[shown_at:]:
                return found
        time.sleep(0.05)


def size(png):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height", "-of", "csv=p=0", png], capture_output=True, text=True)
    w, h = r.stdout.strip().split(",")[:2]
    return int(w), int(h)


def raw(png, fmt):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", fmt, "-"],
                       capture_output=True, check=True)
    return r.stdout


def picture_rect(png):
    """(x, y, w, h) of the picture on the video plane: the box outside which the
    plane is black, sampled along three rows and three columns."""
    w, h = size(png)
    px = raw(png, "rgb24")

    def lit(x, y):
        i = (y * w + x) * 3
        return max(px[i], px[i + 1], px[i + 2]) > 24

    xs = [x for y in (h // 4, h // 2, 3 * h // 4) for x in range(w) if lit(x, y)]
    ys = [y for x in (w // 4, w // 2, 3 * w // 4) for y in range(h) if lit(x, y)]
    if not xs or not ys:
        return None
    x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
    return x0, y0, x1 - x0 + 1, y1 - y0 + 1


def start_best_psnr(shot, ts, pid, rect, seconds=10.0):
    """Starts ffmpeg comparing the picture's box of SHOT with every frame of the
    first SECONDS of the video stream PID of TS, each scaled to the box alike
    (bicubic, full chroma interpolation). finish_best_psnr() collects it."""
    x, y, w, h = rect
    stats = shot + ".psnr.txt"
    graph = ("[0:i:%d]scale=%d:%d:flags=bicubic+full_chroma_int+accurate_rnd,format=rgb24[ref];"
             "[1:v]crop=%d:%d:%d:%d,format=rgb24[shot];"
             "[ref][shot]psnr=stats_file=%s:shortest=1" % (pid, w, h, w, h, x, y, stats))
    p = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-t", str(seconds), "-i", ts,
                          "-loop", "1", "-framerate", "30", "-i", shot, "-lavfi", graph, "-f", "null", "-"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return p, stats


def finish_best_psnr(job, timeout=60):
    """(best PSNR in dB over R, G, B, frame number from 1) or (None, reason)."""
    p, stats = job
    try:
        _, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None, "ffmpeg took longer than %d s" % timeout
    if p.returncode != 0 or not os.path.exists(stats):
        return None, "ffmpeg failed: %s" % err.strip()[-300:]
    best = (None, 0)
    with open(stats) as f:
        for line in f:
            n = re.search(r"\bn:(\d+)", line)
            v = re.search(r"psnr_avg:(\S+)", line)
            if not n or not v:
                continue
            db = 1000.0 if v.group(1) == "inf" else float(v.group(1))
            if best[0] is None or db > best[0]:
                best = (db, int(n.group(1)))
    return best if best[0] is not None else (None, "no frame compared")


def blank(png):
    """Whether every pixel of PNG (as kvo-screen writes it: 8-bit, not
    interlaced) is 0, read without a decoder: the rows' filter bytes aside,
    an image of zeros filters to zeros and nothing else does. Quicker than
    ink() where only that matters (a capture every few tenths of a second on
    a loaded machine)."""
    with open(png, "rb") as f:
        data = f.read()
    width = int.from_bytes(data[16:20], "big")
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[data[25]]
    idat, at = b"", 8
    while at < len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + size]
        at += size + 12
    rows = zlib.decompress(idat)
    stride = width * channels + 1
    return not any(rows[k + 1:k + stride].strip(b"\0") for k in range(0, len(rows), stride))


def ink(png):
    """(count, bounding box) of the plane's pixels that are not transparent."""
    w, h = size(png)
    alpha = raw(png, "rgba")[3::4]
    count = 0
    x0, y0, x1, y1 = w, h, -1, -1
    start = 0
    for y in range(h):
        row = alpha[start:start + w]
        start += w
        if not any(row):
            continue
        xs = [x for x, a in enumerate(row) if a]
        count += len(xs)
        x0, x1 = min(x0, xs[0]), max(x1, xs[-1])
        y0, y1 = min(y0, y), max(y1, y)
    return count, ((x0, y0, x1 - x0 + 1, y1 - y0 + 1) if count else None)
