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


def caption_payload(text: str, country: str, oneseg: bool) -> bytes:
    """A synchronised caption PES payload: management data, then one statement."""
    lang = b"jpn" if country == "japan" else b"por"
    fmt = 0xA0 if oneseg else 0x80  # 720x480 (one-seg) or 960x540 horizontal writing
    management = bytes((0x3F, 1, 0x10)) + lang + bytes((fmt,)) + (0).to_bytes(3, "big")
    if oneseg and country == "japan":
        text_bytes = aribstr.encode_oneseg_japanese(text)  # the one-seg code
    else:
        text_bytes = aribstr.encode(text, country)
    body = b"\x0C" + text_bytes  # clear screen, then the text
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
