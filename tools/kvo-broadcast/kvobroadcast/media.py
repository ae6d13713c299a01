"""Audio and video elementary streams: made with ffmpeg (cached), or taken from
files, and cut into access units with their presentation times."""
import dataclasses
import hashlib
import json
import os
import subprocess

from .model import Stream


class MediaError(RuntimeError):
    pass


@dataclasses.dataclass
class Unit:
    data: bytes
    time: float      # presentation time in seconds from the start of the stream
    key: bool = False


def _ffmpeg(args, out):
    # A file of this process's own: two builds sharing a cache may make the
    # same medium at once, and the last to finish puts its copy in place.
    tmp = f"{out}.{os.getpid()}.part"
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y"] + args + [tmp]
    try:
        r = subprocess.run(cmd, capture_output=True, text=True)
    except FileNotFoundError:
        raise MediaError("ffmpeg is not installed") from None
    if r.returncode != 0:
        raise MediaError(f"ffmpeg failed: {' '.join(cmd)}\n{r.stderr}")
    os.replace(tmp, out)


def _cached(cache_dir, key: dict, suffix: str, make):
    os.makedirs(cache_dir, exist_ok=True)
    digest = hashlib.sha1(json.dumps(key, sort_keys=True).encode()).hexdigest()[:16]
    path = os.path.join(cache_dir, f"{digest}{suffix}")
    if not os.path.exists(path):
        make(path)
    with open(path, "rb") as f:
        return f.read()


def video_units(st: Stream, duration: float, cache_dir: str) -> tuple[list, float]:
    o = st.options
    fps_num, fps_den = (30000, 1001) if float(o.get("fps", 29.97)) > 29 else (15000, 1001)
    fps = fps_num / fps_den
    width, height = int(o.get("width", 320)), int(o.get("height", 240))
    source = o.get("source", "testsrc")
    bitrate = str(o.get("bitrate", "300k"))
    key = dict(codec=st.codec, w=width, h=height, fps=fps_num, src=source, br=bitrate, d=duration, v=4)
    # A decoder buffer of a quarter second keeps pictures near their share of the
    # rate (an intra picture a few times the average), as broadcasts do.
    bits = float(bitrate[:-1]) * {"k": 1e3, "M": 1e6}[bitrate[-1]] if bitrate[-1] in "kM" else float(bitrate)
    bufsize = f"{int(bits / 4 / 1000)}k"
    # Constant rate at the described rate, as a broadcaster sends it: the test
    # pictures get moving grain, so the encoder has detail to spend the bits on.
    if st.codec == "h264":
        enc = ["-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline" if width <= 320 else "main",
               "-pix_fmt", "yuv420p", "-x264-params", "bframes=0:repeat-headers=1:nal-hrd=cbr:force-cfr=1",
               "-f", "h264"]
        suffix = ".h264"
    else:
        enc = ["-c:v", "mpeg2video", "-bf", "0", "-f", "mpeg2video"]
        suffix = ".m2v"
    gop = str(round(fps) // 2)

    def make(path):
        _ffmpeg(["-f", "lavfi", "-i", f"{source}=size={width}x{height}:rate={fps_num}/{fps_den}",
                 "-vf", "noise=alls=24:allf=t", "-t", str(duration),
                 "-b:v", bitrate, "-minrate", bitrate, "-maxrate", bitrate, "-bufsize", bufsize, "-g", gop] + enc,
                path)

    es = _cached(cache_dir, key, suffix, make)
    pictures = split_h264(es) if st.codec == "h264" else split_mpeg2(es)
    if not pictures:
        raise MediaError(f"no pictures in the {st.codec} stream")
    return [Unit(data, i / fps, k) for i, (data, k) in enumerate(pictures)], 1 / fps


def audio_units(st: Stream, duration: float, cache_dir: str, testdata: str | None) -> tuple[list, float]:
    o = st.options
    if "file" in o:
        path = o["file"].replace("$TESTDATA", testdata or "")
        if not os.path.exists(path):
            raise MediaError(f"audio file {path} not found")
        with open(path, "rb") as f:
            es = f.read()
    else:
        if st.codec == "latm":
            raise MediaError("LATM audio is taken from a file (audio.file)")
        channels = int(o.get("channels", 2))
        bitrate = str(o.get("bitrate", "128k"))
        freq = int(o.get("frequency", 440))
        key = dict(codec=st.codec, ch=channels, br=bitrate, f=freq, d=duration, v=1)
        enc = ["-c:a", "aac", "-f", "adts"] if st.codec == "aac" else ["-c:a", "mp2", "-f", "mp2"]

        def make(path):
            _ffmpeg(["-f", "lavfi", "-i", f"sine=frequency={freq}:sample_rate=48000", "-t", str(duration),
                     "-ac", str(channels), "-b:a", bitrate] + enc, path)

        es = _cached(cache_dir, key, ".aac" if st.codec == "aac" else ".mp2", make)
    frames = {"aac": split_adts, "mp2": split_mpeg_audio, "latm": split_loas}[st.codec](es)
    if not frames:
        raise MediaError(f"no {st.codec} frames")
    units, t, i = [], 0.0, 0
    while t < duration - 1e-6:  # a short file repeats to fill the stream
        data, seconds = frames[i % len(frames)]
        units.append(Unit(data, t, True))
        t += seconds
        i += 1
    return units, frames[0][1]


# --- access units -----------------------------------------------------------

def _start_codes(es: bytes):
    i = es.find(b"\x00\x00\x01")
    while i >= 0:
        yield i - 1 if i > 0 and es[i - 1] == 0 else i, i + 3
        i = es.find(b"\x00\x00\x01", i + 3)


def split_h264(es: bytes):
    """Access units (AUD/SPS/PPS/SEI or a first slice after a picture start one) and their key flags."""
    out, start, has_vcl, key = [], None, False, False
    for at, h in _start_codes(es):
        if h >= len(es):
            break
        nal = es[h] & 0x1F
        vcl = nal in (1, 5)
        first_slice = vcl and h + 1 < len(es) and es[h + 1] & 0x80
        if start is None:
            start = at
        elif has_vcl and (nal in (6, 7, 8, 9) or first_slice):
            out.append((es[start:at], key))
            start, has_vcl, key = at, False, False
        has_vcl |= vcl
        key |= nal == 5
    if start is not None and has_vcl:
        out.append((es[start:], key))
    return out


def split_mpeg2(es: bytes):
    out, start, has_pic, key = [], None, False, False
    for at, c in _start_codes(es):
        if c >= len(es):
            break
        code = es[c]
        if start is None:
            start = at
        elif has_pic and code in (0xB3, 0xB8, 0x00):
            out.append((es[start:at], key))
            start, has_pic, key = at, False, False
        if code == 0x00 and c + 2 < len(es):
            has_pic = True
            key = ((es[c + 2] >> 3) & 7) == 1
    if start is not None and has_pic:
        out.append((es[start:], key))
    return out


AAC_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350]


def split_adts(es: bytes):
    out, at = [], 0
    while at + 7 <= len(es):
        if es[at] != 0xFF or es[at + 1] & 0xF6 != 0xF0:
            break
        length = ((es[at + 3] & 3) << 11) | (es[at + 4] << 3) | (es[at + 5] >> 5)
        rate = AAC_RATES[(es[at + 2] >> 2) & 0xF] if (es[at + 2] >> 2) & 0xF < 13 else 0
        if length < 7 or at + length > len(es) or not rate:
            break
        out.append((es[at:at + length], 1024 * ((es[at + 6] & 3) + 1) / rate))
        at += length
    return out


_MPA_BITRATES = {  # (version 1 or 2, layer) -> kbit/s by index
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (2, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}


def split_mpeg_audio(es: bytes):
    """MPEG-1/2 Layer II frames."""
    out, at = [], 0
    while at + 4 <= len(es):
        h = int.from_bytes(es[at:at + 4], "big")
        if h >> 21 != 0x7FF or (h >> 17) & 3 != 2:
            break
        version = 1 if (h >> 19) & 3 == 3 else 2
        rate = [44100, 48000, 32000, 0][(h >> 10) & 3] // (1 if version == 1 else 2)
        kbps = _MPA_BITRATES[(version, 2)][(h >> 12) & 0xF] if (h >> 12) & 0xF < 15 else 0
        if not rate or not kbps:
            break
        length = 144000 * kbps // rate + ((h >> 9) & 1)
        if at + length > len(es):
            break
        out.append((es[at:at + length], 1152 / rate))
        at += length
    return out


class _Bits:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v


def split_loas(es: bytes):
    """LOAS frames (sync 0x2B7, 13-bit length); the frame time from the first StreamMuxConfig."""
    out, at, seconds = [], 0, None
    while at + 3 <= len(es):
        if es[at] != 0x56 or es[at + 1] & 0xE0 != 0xE0:
            break
        length = ((es[at + 1] & 0x1F) << 8) | es[at + 2]
        if at + 3 + length > len(es):
            break
        frame = es[at:at + 3 + length]
        if seconds is None:
            bits = _Bits(frame[3:])
            if bits.read(1) == 0:  # useSameStreamMux 0: a StreamMuxConfig follows
                if bits.read(1) == 0:  # audioMuxVersion 0
                    bits.read(1)  # allStreamsSameTimeFraming
                    sub_frames = bits.read(6) + 1
                    bits.read(4)  # numProgram
                    bits.read(3)  # numLayer
                    aot = bits.read(5)
                    if aot == 31:
                        aot = 32 + bits.read(6)
                    rate_index = bits.read(4)
                    rate = bits.read(24) if rate_index == 15 else AAC_RATES[rate_index] if rate_index < 13 else 0
                    if rate:
                        seconds = 1024 * sub_frames / rate
        if seconds is None:
            break
        out.append((frame, seconds))
        at += 3 + length
    return out
