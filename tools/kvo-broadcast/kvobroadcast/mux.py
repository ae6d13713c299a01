"""PES packets and a constant-rate transport-stream multiplexer."""
import collections
import heapq

from . import aribstr

TS = 188
NULL_PACKET = bytes((0x47, 0x1F, 0xFF, 0x10)) + b"\xFF" * 184
CLOCK0 = 1.0   # seconds of PCR at the first packet
DELAY = 0.5    # a unit is sent this long before it is decoded


def pts_bytes(marker: int, ticks: int) -> bytes:
    t = ticks & 0x1FFFFFFFF
    return bytes(((marker << 4) | ((t >> 29) & 0x0E) | 1, (t >> 22) & 0xFF, ((t >> 14) & 0xFE) | 1,
                  (t >> 7) & 0xFF, ((t << 1) & 0xFE) | 1))


def to_ticks(seconds: float) -> int:
    return int(round(seconds * 90000))


def pes(stream_id: int, payload: bytes, pts: float, dts: float | None = None) -> bytes:
    if dts is None or to_ticks(dts) == to_ticks(pts):
        flags, header = 0x80, pts_bytes(0x2, to_ticks(pts))
    else:
        flags, header = 0xC0, pts_bytes(0x3, to_ticks(pts)) + pts_bytes(0x1, to_ticks(dts))
    length = 3 + len(header) + len(payload)
    return (b"\x00\x00\x01" + bytes((stream_id,)) + (length if length <= 0xFFFF else 0).to_bytes(2, "big") +
            bytes((0x84, flags, len(header))) + header + payload)


def packetise(pid: int, data: bytes) -> list:
    """TS packets of one PES packet or section (continuity counters set later)."""
    out, at, first = [], 0, True
    while at < len(data) or first:
        head = bytes((0x47, (0x40 if first else 0) | (pid >> 8), pid & 0xFF))
        room = 184
        chunk = data[at:at + room]
        at += len(chunk)
        if len(chunk) == 184:
            out.append(bytearray(head + b"\x10" + chunk))
        else:
            stuff = 183 - len(chunk)
            af = bytes((stuff,)) + (b"\x00" + b"\xFF" * (stuff - 1) if stuff else b"")
            out.append(bytearray(head + b"\x30" + af + chunk))
        first = False
    return out


def section_packets(pid: int, section: bytes) -> list:
    """A section in packets: pointer field 0, the rest of the last packet 0xFF."""
    data, out, first = b"\x00" + section, [], True
    for at in range(0, len(data), 184):
        chunk = data[at:at + 184]
        head = bytes((0x47, (0x40 if first else 0) | (pid >> 8), pid & 0xFF, 0x10))
        out.append(bytearray(head + chunk + b"\xFF" * (184 - len(chunk))))
        first = False
    return out


def _crc16(data: bytes) -> int:
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def _data_group(group_id: int, data: bytes) -> bytes:
    g = bytes((group_id << 2, 0, 0)) + len(data).to_bytes(2, "big") + data
    return g + _crc16(g).to_bytes(2, "big")


# Full-seg captions are laid out as broadcasters do: writing format 7 (960 x
# 540, horizontal), a display area of 620 x 480 at (170, 30), 36 x 36 dots
# characters with 4 dots between characters and 24 between lines, and each line
# placed by its coordinates (the last line on the area's bottom row), centred,
# in the caption's colour. Letters, digits and signs go in medium size (half
# width), as broadcasters write them.
CSI = 0x9B
MSZ, NSZ = 0x89, 0x8A
COLOURS = {"black": 0x80, "red": 0x81, "green": 0x82, "yellow": 0x83, "blue": 0x84,
           "magenta": 0x85, "cyan": 0x86, "white": 0x87}
AREA_X, AREA_Y, AREA_W, AREA_H = 170, 30, 620, 480
CELL_W, LINE_PITCH = 40, 60  # character 36 + 4, line 36 + 24


def _csi(params: str, final: int) -> bytes:
    return bytes((CSI,)) + params.encode("ascii") + bytes((0x20, final))


def _caption_line(line: str, country: str) -> tuple[bytes, int]:
    """One line in the 8-unit code with its size changes, and its width in dots."""
    japanese = country == "japan"

    def small(ch: str) -> bool:
        return not japanese or ord(ch) < 0x80

    runs = []  # characters of one size, in order
    for ch in line:
        if runs and small(runs[-1][-1]) == small(ch):
            runs[-1] += ch
        else:
            runs.append(ch)
    out, width = bytearray(), 0
    for run in runs:
        half = small(run[0])
        out.append(MSZ if half else NSZ)
        encoded = aribstr.encode(run, country)
        out += encoded
        # Each run is encoded on its own: a Japanese run of letters ends with
        # the locking shift back to the kanji set that the next run expects.
        if japanese and half and aribstr.LS1 in encoded:
            out.append(aribstr.LS0)
        width += len(run) * (CELL_W // 2 if half else CELL_W)
    return bytes(out), width


def fullseg_caption_text(text: str, country: str, colour: str = "white") -> bytes:
    """The statement body of a full-seg caption: clear screen, the layout, then
    each line at its position in its colour."""
    body = bytearray(b"\x0C")
    body += _csi("7", 0x53)                           # SWF: 960 x 540 horizontal
    body += _csi(f"{AREA_W};{AREA_H}", 0x56)          # SDF: display area size
    body += _csi(f"{AREA_X};{AREA_Y}", 0x5F)          # SDP: display area position
    body += _csi("36;36", 0x57)                       # SSM: character size
    body += _csi("4", 0x58)                           # SHS: space between characters
    body += _csi("24", 0x59)                          # SVS: space between lines
    lines = text.split("\n")
    bottom = AREA_Y + AREA_H - 1
    for k, line in enumerate(lines):
        encoded, width = _caption_line(line, country)
        x = AREA_X + max(0, (AREA_W - width) // 2)
        y = bottom - (len(lines) - 1 - k) * LINE_PITCH
        body += _csi(f"{x};{y}", 0x61)                # ACPS: the line's position
        body.append(COLOURS.get(colour, COLOURS["white"]))
        body += encoded
    return bytes(body)


def caption_payload(text: str, country: str, oneseg: bool, colour: str = "white") -> bytes:
    """A synchronised caption PES payload: management data, then one statement."""
    lang = b"jpn" if country == "japan" else b"por"
    fmt = 0xA0 if oneseg else 0x80  # 720x480 (one-seg) or 960x540 horizontal writing
    management = bytes((0x3F, 1, 0x10)) + lang + bytes((fmt,)) + (0).to_bytes(3, "big")
    if oneseg and country == "japan":
        # The one-seg profile has a fixed layout: the text alone.
        body = b"\x0C" + aribstr.encode_oneseg_japanese(text)
    elif oneseg:
        body = b"\x0C" + aribstr.encode(text, country)
    else:
        body = fullseg_caption_text(text, country, colour)
    unit = b"\x1F\x20" + len(body).to_bytes(3, "big") + body
    statement = b"\x3F" + len(unit).to_bytes(3, "big") + unit
    return b"\x80\xFF\xF0" + _data_group(0x00, management) + _data_group(0x01, statement)


# The transport buffer of the ISO/IEC 13818-1 system target decoder: 512 bytes
# per PID, emptied at the stream's leak rate.
TB_SIZE = 512


class Multiplexer:
    """Sends queued packets at a constant rate; null packets fill the gaps and
    every program's PCR PID gets a PCR at least every 40 ms. A PID given a leak
    rate is paced so that its transport buffer (512 bytes, emptied at that
    rate) never overflows: its next packet waits while others go out."""

    def __init__(self, rate_bps: int):
        self.rate = rate_bps
        self.queue = []   # (due time, sequence, packet list)
        self.seq = 0
        self.pcr_pids = []
        self.cc = {}
        self.leak = {}    # pid -> bit/s

    def set_leak_rate(self, pid: int, bits_per_second: float):
        self.leak[pid] = bits_per_second

    def add(self, due: float, packets: list):
        heapq.heappush(self.queue, (due, self.seq, packets))
        self.seq += 1

    def add_pcr_pid(self, pid: int):
        if pid not in self.pcr_pids:
            self.pcr_pids.append(pid)

    def _stamp(self, pkt: bytearray) -> bytes:
        pid = ((pkt[1] & 0x1F) << 8) | pkt[2]
        if pkt[3] & 0x10:  # has payload: the counter advances
            cc = (self.cc.get(pid, -1) + 1) & 0xF
            self.cc[pid] = cc
            pkt[3] = (pkt[3] & 0xF0) | cc
        return bytes(pkt)

    def _pcr_packet(self, pid: int, t: float) -> bytes:
        ticks = int(round((t + CLOCK0) * 27_000_000))
        base, ext = (ticks // 300) & 0x1FFFFFFFF, ticks % 300
        pcr = bytes((base >> 25 & 0xFF, base >> 17 & 0xFF, base >> 9 & 0xFF, base >> 1 & 0xFF,
                     ((base & 1) << 7) | 0x7E | (ext >> 8), ext & 0xFF))
        cc = self.cc.get(pid, 0)
        return bytes((0x47, pid >> 8, pid & 0xFF, 0x20 | cc, 183, 0x10)) + pcr + b"\xFF" * 176

    def run(self, duration: float) -> bytes:
        """Multiplexes until the duration has passed and the queue is empty."""
        out = bytearray()
        slot = TS * 8 / self.rate
        ready = collections.deque()   # packets due, in order
        pcr_due = collections.deque()
        next_pcr = 0.0
        tb = {}                       # pid -> (bytes in its transport buffer, time)
        i = 0

        def room(pid, t):
            rate = self.leak.get(pid)
            if rate is None:
                return True
            level, at = tb.get(pid, (0.0, t))
            return max(0.0, level - (t - at) * rate / 8) + TS <= TB_SIZE

        def take(pid, t):
            rate = self.leak.get(pid)
            if rate is not None:
                level, at = tb.get(pid, (0.0, t))
                tb[pid] = (max(0.0, level - (t - at) * rate / 8) + TS, t)

        while True:
            t = i * slot
            if t >= duration and not self.queue and not ready:
                break
            if t > duration + 5:
                raise RuntimeError(f"the rate of {self.rate} bit/s is too low for these streams")
            while self.queue and self.queue[0][0] <= t:
                ready.extend(heapq.heappop(self.queue)[2])
            if t >= next_pcr:
                pcr_due.extend(self.pcr_pids)
                next_pcr += 0.04
            if pcr_due:
                out += self._pcr_packet(pcr_due.popleft(), t)
            else:
                # The first due packet whose PID has room; packets of one PID keep
                # their order, others may pass a PID that has to wait.
                sent, waiting = False, set()
                for k, pkt in enumerate(ready):
                    pid = ((pkt[1] & 0x1F) << 8) | pkt[2]
                    if pid in waiting:
                        continue
                    if room(pid, t):
                        del ready[k]
                        take(pid, t)
                        out += self._stamp(pkt)
                        sent = True
                        break
                    waiting.add(pid)
                    if len(waiting) > 16:
                        break
                if not sent:
                    out += NULL_PACKET
            i += 1
        return bytes(out)
