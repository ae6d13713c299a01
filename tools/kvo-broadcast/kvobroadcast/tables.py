"""The PSI/SI tables of one broadcast, as sections."""
import datetime as dt

from .model import Broadcast, DescriptionError, Service
from .psi import bcd, bcd_duration, descriptor, long_section, loop, mjd_time, short_section_with_crc

PID_PAT, PID_NIT, PID_SDT, PID_EIT, PID_TOT, PID_BIT, PID_CDT, PID_LEIT = 0x00, 0x10, 0x11, 0x12, 0x14, 0x24, 0x29, 0x27

STREAM_TYPES = {"mpeg2": 0x02, "h264": 0x1B, "aac": 0x0F, "latm": 0x11, "mp2": 0x03, "arib": 0x06}


def pat(b: Broadcast) -> bytes:
    body = bytes((0, 0, 0xE0 | (PID_NIT >> 8), PID_NIT & 0xFF))
    for s in b.services:
        body += s.service_id.to_bytes(2, "big") + (0xE000 | s.pmt_pid).to_bytes(2, "big")
    return long_section(0x00, b.transport_stream_id, b.version, body, private=False)


def emergency_information(b: Broadcast) -> bytes:
    """The emergency information descriptor of the broadcast's window: one service
    with its start/end flag, signal level and area codes."""
    e = b.emergency
    areas = b"".join(((code << 4) | 0xF).to_bytes(2, "big") for code in e.area_codes)
    return descriptor(0xFC, e.service_id.to_bytes(2, "big") +
                      bytes(((e.start_end_flag << 7) | (e.signal_level << 6) | 0x3F, len(areas))) + areas)


def pmt(b: Broadcast, s: Service, t: float = -1.0) -> bytes:
    """The PMT of a service at T seconds into the stream (inside the emergency
    window it carries the emergency information descriptor)."""
    program_info = b""
    if b.emergency and b.emergency.start <= t < b.emergency.end:
        program_info = emergency_information(b)
    body = (0xE000 | s.pcr_pid).to_bytes(2, "big") + loop(0xF, program_info)
    for st in (s.video, s.audio, s.caption):
        if st is None:
            continue
        descs = descriptor(0x52, bytes((st.component_tag,)))
        if st.codec == "arib":
            # data component: ARIB captions, with DMF "automatic display" info
            descs += descriptor(0xFD, bytes((0x00, 0x08, 0x3D)))
        body += bytes((STREAM_TYPES[st.codec],)) + (0xE000 | st.pid).to_bytes(2, "big") + loop(0xF, descs)
    return long_section(0x02, s.service_id, b.version, body, private=False)


def _frequency_units(khz: int) -> int:
    """Centre frequency in units of 1/7 MHz."""
    return round(khz * 7 / 1000)


def nit(b: Broadcast) -> bytes:
    net = descriptor(0x40, b.text(b.network_name)) + descriptor(0xFE, bytes((0x03, 0x01)))
    ts = descriptor(0x41, b"".join(s.service_id.to_bytes(2, "big") + bytes((s.service_type,)) for s in b.services))
    ts += descriptor(0xFA, ((b.area_code << 4) | (2 << 2) | 2).to_bytes(2, "big") +
                     b"".join(_frequency_units(f).to_bytes(2, "big")
                              for f in [b.frequency_khz] + b.relay_frequencies_khz))
    oneseg = [s for s in b.services if s.kind == "oneseg"]
    if oneseg:
        ts += descriptor(0xFB, b"".join(s.service_id.to_bytes(2, "big") for s in oneseg))
    name = b.text(b.ts_name)
    groups = [(0x0F, [s for s in b.services if s.kind == "fullseg"]), (0xAF, oneseg)]
    groups = [g for g in groups if g[1]]
    info = bytes((b.remote_control_key_id, (len(name) << 2) | len(groups))) + name
    for kind, services in groups:
        info += bytes((kind, len(services))) + b"".join(s.service_id.to_bytes(2, "big") for s in services)
    ts += descriptor(0xCD, info)
    entry = b.transport_stream_id.to_bytes(2, "big") + b.network_id.to_bytes(2, "big") + loop(0xF, ts)
    body = loop(0xF, net) + loop(0xF, entry)
    return long_section(0x40, b.network_id, b.version, body)


def sdt(b: Broadcast) -> bytes:
    body = b.network_id.to_bytes(2, "big") + b"\xFF"
    for s in b.services:
        descs = descriptor(0x48, bytes((s.service_type,)) + _pascal(b.text(s.provider)) + _pascal(b.text(s.name)))
        if b.logo and s.kind == "fullseg":
            lg = b.logo
            descs += descriptor(0xCF, bytes((0x01,)) + (0xFE00 | lg.logo_id).to_bytes(2, "big") +
                                (0xF000 | lg.version).to_bytes(2, "big") + lg.download_data_id.to_bytes(2, "big"))
        schedule = 1 if eit_schedule(b, s) else 0
        flags = 0xE0 | (schedule << 1) | 1
        body += s.service_id.to_bytes(2, "big") + bytes((flags,)) + loop(0x0, descs)
    return long_section(0x42, b.transport_stream_id, b.version, body)


def _pascal(data: bytes) -> bytes:
    return bytes((len(data),)) + data


def _extended_events(b: Broadcast, e) -> bytes:
    """Extended event descriptors for the event's items. Each field is coded on
    its own; an item's text goes on in the next descriptor (an item with an
    empty description) once a descriptor holds item_split bytes of item text,
    so a two-byte character may straddle two descriptors."""
    if not e.items:
        return b""
    parts = [[]]  # per descriptor: (description bytes, text bytes)
    room = e.item_split
    for description, text in e.items:
        desc, data = b.text(description), b.text(text)
        first = True
        while True:
            if room == 0:
                parts.append([])
                room = e.item_split
            take = data[:room]
            parts[-1].append((desc if first else b"", take))
            data = data[len(take):]
            room -= len(take)
            first = False
            if not data:
                break
    if len(parts) > 16:
        raise ValueError(f"event 0x{e.event_id:04X}: its items need more than 16 extended event descriptors")
    out = b""
    last = len(parts) - 1
    for n, items in enumerate(parts):
        body = b"".join(_pascal(d) + _pascal(t) for d, t in items)
        out += descriptor(0x4E, bytes(((n << 4) | last,)) + b.language + _pascal(body) + bytes((0,)))
    return out


def _event(b: Broadcast, e, running: int) -> bytes:
    descs = descriptor(0x4D, b.language + _pascal(b.text(e.name)) + _pascal(b.text(e.text)))
    descs += _extended_events(b, e)
    if e.video_component:
        descs += descriptor(0x50, bytes((0xF1, e.video_component, 0x00)) + b.language)
    if e.audio_component:
        a = e.audio_component
        multi = 1 if a["lang2"] else 0
        body = bytes((0xF2, a["type"], 0x10, a["stream_type"], 0xFF,
                      (multi << 7) | (1 << 6) | (1 << 4) | (a["sampling"] << 1) | 1))
        body += a["lang"].encode() + (a["lang2"].encode() if multi else b"")
        descs += descriptor(0xC4, body)
    descs += descriptor(0x54, bytes((e.genre, 0xFF)))
    if e.group:
        descs += descriptor(0xD6, bytes(((1 << 4) | len(e.group),)) +
                            b"".join(sid.to_bytes(2, "big") + eid.to_bytes(2, "big") for sid, eid in e.group))
    return (e.event_id.to_bytes(2, "big") + mjd_time(e.start) + bcd_duration(e.duration) +
            loop(running << 1, descs))


def _eit_section(b: Broadcast, s: Service, table_id: int, number: int, last: int, segment_last: int,
                 events: list, last_table_id: int | None = None) -> bytes:
    body = (b.transport_stream_id.to_bytes(2, "big") + b.network_id.to_bytes(2, "big") +
            bytes((segment_last, table_id if last_table_id is None else last_table_id)) + b"".join(events))
    return long_section(table_id, s.service_id, b.version, body, number, last)


def _present_following(s: Service, now: dt.datetime):
    """The service's present event (running at NOW) and following event (the
    next to start after NOW), each None when there is none."""
    present = next((e for e in s.events if e.start <= now < e.start + dt.timedelta(seconds=e.duration)), None)
    following = next((e for e in s.events if e.start > now), None)
    return present, following


def eit_present_following(b: Broadcast, s: Service, now: dt.datetime) -> list:
    """Sections 0 (present) and 1 (following) at a local time."""
    sections = []
    for n, (e, running) in enumerate(zip(_present_following(s, now), (4, 1))):
        events = [_event(b, e, running)] if e else []
        sections.append(_eit_section(b, s, 0x4E, n, 1, 1, events))
    return sections


# The schedule: tables 0x50 to 0x57 of four days each from midnight of the
# stream's first day, each day eight segments of three hours, each segment
# eight sections at most (its section numbers are 8 x its index in the table
# and the seven after). A section holds as many events as its length allows.
SCHEDULE_TABLES = 8
SEGMENTS_PER_TABLE = 32
SECTIONS_PER_SEGMENT = 8
SEGMENT = dt.timedelta(hours=3)
SECTION_LENGTH_MAX = 4093
# Of a section's length: the header after the length field (5 bytes), the
# EIT fields before the events (6) and the CRC (4).
EVENT_BYTES_MAX = SECTION_LENGTH_MAX - 5 - 6 - 4


def _schedule_day0(b: Broadcast) -> dt.datetime:
    return dt.datetime.combine(b.start.astimezone(b.local_zone).date(), dt.time())


def _segment_of(b: Broadcast, t: dt.datetime) -> int:
    return int((t - _schedule_day0(b)) // SEGMENT)


def _first_segment(b: Broadcast) -> int:
    """The segment the stream starts in: the segments before it are past, and
    a receiver counts them as received from the time of day alone."""
    return _segment_of(b, b.start.astimezone(b.local_zone).replace(tzinfo=None))


def _in_schedule(b: Broadcast, s: Service, e) -> bool:
    return s.kind == "fullseg" and \
        _first_segment(b) <= _segment_of(b, e.start) < SCHEDULE_TABLES * SEGMENTS_PER_TABLE


def _pack(events: list) -> list:
    """The coded events of one segment as the sections' event loops, in start
    order: shared evenly between the segment's eight sections (one event to a
    section when there are eight or fewer), or, when such shares do not fit,
    each section filled up to its length. More than eight lists when even that
    does not fit."""
    per = max(1, -(-len(events) // SECTIONS_PER_SEGMENT))
    shares = [events[i:i + per] for i in range(0, len(events), per)]
    if all(sum(map(len, share)) <= EVENT_BYTES_MAX for share in shares):
        return shares
    packed = [[]]
    for e in events:
        if packed[-1] and sum(map(len, packed[-1])) + len(e) > EVENT_BYTES_MAX:
            packed.append([])
        packed[-1].append(e)
    return packed


def eit_schedule(b: Broadcast, s: Service) -> list:
    """The schedule sections of a full-seg service: every segment from the one
    the stream starts in to the last that holds an event, a segment without
    events as one empty section; every table up to the last one used (a table
    without events as one empty section)."""
    segments = {}
    for e in s.events:
        if _in_schedule(b, s, e):
            segments.setdefault(_segment_of(b, e.start), []).append(_event(b, e, 0))
    if not segments:
        return []
    last_table = max(segments) // SEGMENTS_PER_TABLE
    sections = []
    for t in range(last_table + 1):
        table_id = 0x50 + t
        first = _first_segment(b) if t == 0 else t * SEGMENTS_PER_TABLE
        used = [seg for seg in segments if seg // SEGMENTS_PER_TABLE == t]
        loops = {seg: _pack(segments.get(seg, [])) or [[]] for seg in range(first, max(used, default=first) + 1)}
        last_seg = max(loops)
        last = (last_seg % SEGMENTS_PER_TABLE) * SECTIONS_PER_SEGMENT + len(loops[last_seg]) - 1
        for seg, loop_list in loops.items():
            base = (seg % SEGMENTS_PER_TABLE) * SECTIONS_PER_SEGMENT
            segment_last = base + len(loop_list) - 1
            for i, events in enumerate(loop_list):
                sections.append(_eit_section(b, s, table_id, base + i, last, segment_last, events,
                                             0x50 + last_table))
    return sections


def _pf_instants(b: Broadcast, s: Service) -> list:
    """The local times the present/following pair can change at while the
    stream runs: its start and every event start and end inside it."""
    start = b.start.astimezone(b.local_zone).replace(tzinfo=None)
    end = start + dt.timedelta(seconds=b.duration)
    edges = [t for e in s.events for t in (e.start, e.start + dt.timedelta(seconds=e.duration))]
    return [start] + sorted(t for t in edges if start < t < end)


def guide_problems(b: Broadcast, pf_instants=None) -> list:
    """One line for each guide event the stream cannot carry and for each
    segment whose events do not fit its sections; empty when every event goes
    out. An event goes out in the schedule (full-seg services, from the
    segment the stream starts in on, 32 days) or as the present or following
    event at one of PF_INSTANTS(service) (local times; by default every time
    the pair changes while the stream runs)."""
    pf_instants = pf_instants or (lambda s: _pf_instants(b, s))
    problems = []
    for k, s in enumerate(b.services):
        where = f"services[{k}] (0x{s.service_id:04X})"
        index = {id(e): j for j, e in enumerate(s.events)}
        pf = {id(e) for now in pf_instants(s) for e in _present_following(s, now) if e is not None}
        segments = {}
        for e in s.events:
            what = f"{where}.events[{index[id(e)]}] (event 0x{e.event_id:04X} at {e.start:%Y-%m-%d %H:%M})"
            try:
                coded = _event(b, e, 0)
            except ValueError as err:
                problems.append(f"{what}: {err}")
                continue
            if len(coded) > EVENT_BYTES_MAX:
                problems.append(f"{what} is {len(coded)} bytes once coded; an EIT section holds "
                                f"{EVENT_BYTES_MAX} bytes of events")
            elif _in_schedule(b, s, e):
                segments.setdefault(_segment_of(b, e.start), []).append(coded)
            elif id(e) not in pf:
                if s.kind == "oneseg":
                    why = "a one-seg service's guide holds only its present and following events"
                elif _segment_of(b, e.start) < _first_segment(b):
                    why = "it starts in a three-hour segment already past when the stream starts"
                else:
                    why = f"it starts beyond the {SCHEDULE_TABLES * SEGMENTS_PER_TABLE // 8} days the schedule covers"
                problems.append(f"{what} cannot be carried: {why}, and it is neither present nor following "
                                f"while the stream runs")
        for seg, events in sorted(segments.items()):
            need = len(_pack(events))
            if need > SECTIONS_PER_SEGMENT:
                begin = _schedule_day0(b) + seg * SEGMENT
                problems.append(f"{where}: the {len(events)} events from {begin:%Y-%m-%d %H:%M} to "
                                f"{begin + SEGMENT:%H:%M} need {need} schedule sections; a three-hour segment "
                                f"holds {SECTIONS_PER_SEGMENT} of at most {SECTION_LENGTH_MAX} bytes")
    return problems


def check_guide(b: Broadcast, pf_instants=None):
    """Refuses a broadcast whose guide the stream cannot carry whole, in one
    line: the first problem of guide_problems and how many more there are."""
    problems = guide_problems(b, pf_instants)
    if problems:
        more = f" (and {len(problems) - 1} more)" if len(problems) > 1 else ""
        raise DescriptionError(problems[0] + more)


def tot(b: Broadcast, utc_now: dt.datetime) -> bytes:
    # The TOT's time is the broadcast's own reference time, the one its EIT
    # start times are given in: JST in Japan, Brasília time (UTC-3) in Brazil.
    # It is never plain UTC.
    when = utc_now.astimezone(b.local_zone).replace(tzinfo=None)
    if b.country == "japan":
        # The offset entry says "no change" (region 0).
        entry = b"JPN" + bytes((0x00 << 2 | 0x02 | 0,)) + b"\x00\x00"
    else:
        # Region 1, local time 3 hours behind UTC: it tells the zone, the
        # time field above is already in it.
        entry = b"BRA" + bytes((0x01 << 2 | 0x02 | 1,)) + bytes((bcd(3), bcd(0)))
    entry += mjd_time(when + dt.timedelta(days=180)) + entry[-2:]
    body = mjd_time(when) + loop(0xF, descriptor(0x58, entry))
    return short_section_with_crc(0x73, body)


def bit(b: Broadcast) -> bytes:
    update = mjd_time(b.start.astimezone(b.local_zone).replace(tzinfo=None))[:2]
    si_parameter = bytes((0x01,)) + update + bytes((0x40, 1, 0x0A, 0x4E, 1, 0x02, 0x50, 1, 0x0A))
    broadcaster = bytes((0x01,)) + loop(0xF, descriptor(0xD7, si_parameter))
    body = loop(0xE, b"") + broadcaster
    return long_section(0xC4, b.network_id, b.version, body)


def cdt(b: Broadcast) -> bytes | None:
    if not b.logo:
        return None
    lg = b.logo
    module = (bytes((lg.logo_type,)) + (0xFE00 | lg.logo_id).to_bytes(2, "big") +
              (0xF000 | lg.version).to_bytes(2, "big") + len(lg.png).to_bytes(2, "big") + lg.png)
    body = b.network_id.to_bytes(2, "big") + b"\x01" + loop(0xF, b"") + module
    return long_section(0xC8, lg.download_data_id, b.version, body)
