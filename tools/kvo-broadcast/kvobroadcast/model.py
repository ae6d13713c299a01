"""The broadcast description: loading, defaults and checks.

See ../README.md for the format.
"""
import dataclasses
import datetime as dt
import tomllib

from . import aribstr

JST = dt.timezone(dt.timedelta(hours=9))
BRT = dt.timezone(dt.timedelta(hours=-3))
ONESEG_TYPE_BITS = 0x0180  # service id type bits of a partial-reception service


class DescriptionError(ValueError):
    pass


@dataclasses.dataclass
class Event:
    event_id: int
    start: dt.datetime  # in the broadcast's local time
    duration: int       # seconds
    name: str
    text: str
    genre: int
    items: list = dataclasses.field(default_factory=list)  # (description, text) pairs
    item_split: int = 200      # item-text bytes per extended event descriptor
    video_component: int = 0   # component_type of a video component descriptor (0: none)
    audio_component: dict | None = None  # type, sampling, lang, lang2
    group: list = dataclasses.field(default_factory=list)  # (service_id, event_id) pairs


@dataclasses.dataclass
class Caption:
    at: float  # seconds into the stream
    text: str
    colour: str = "white"  # the text's colour on full-seg (a speaker's colour)


@dataclasses.dataclass
class Stream:
    codec: str
    pid: int
    component_tag: int
    options: dict


@dataclasses.dataclass
class Service:
    service_id: int
    kind: str  # "fullseg" or "oneseg"
    name: str
    provider: str
    pmt_pid: int
    pcr_pid: int
    video: Stream | None
    audio: Stream | None
    caption: Stream | None
    captions: list
    events: list

    @property
    def service_type(self) -> int:
        return 0x01 if self.kind == "fullseg" else 0xC0


@dataclasses.dataclass
class Logo:
    logo_id: int
    version: int
    download_data_id: int
    logo_type: int
    png: bytes


@dataclasses.dataclass
class Emergency:
    """A window of the stream in which the TMCC emergency alarm flag is set and
    the PMTs carry an emergency information descriptor."""
    start: float   # seconds into the stream
    end: float
    service_id: int
    start_end_flag: int  # 1 start, 0 end
    signal_level: int    # 0 first kind, 1 second kind
    area_codes: list     # 12-bit codes


@dataclasses.dataclass
class Broadcast:
    name: str
    country: str  # "japan" or "brazil"
    channel: str
    frequency_khz: int
    transport_stream_id: int
    network_id: int
    network_name: str
    ts_name: str
    area_code: int
    remote_control_key_id: int
    start: dt.datetime  # aware
    duration: float
    ts_rate: int
    version: int
    services: list
    logo: Logo | None
    profile: str | None
    relay_frequencies_khz: list = dataclasses.field(default_factory=list)
    emergency: Emergency | None = None

    @property
    def local_zone(self):
        return JST if self.country == "japan" else BRT

    def text(self, s: str) -> bytes:
        return aribstr.encode(s, self.country)

    @property
    def language(self) -> bytes:
        return b"jpn" if self.country == "japan" else b"por"


def _int(d, key, default=None, lo=0, hi=0xFFFF, where=""):
    v = d.get(key, default)
    if v is None:
        raise DescriptionError(f"{where}{key} is missing")
    if not isinstance(v, int) or not lo <= v <= hi:
        raise DescriptionError(f"{where}{key} must be a whole number from {lo} to {hi}")
    return v


def load(path: str, channel_plan) -> Broadcast:
    """Reads a description; channel_plan(country) gives {label: frequency_khz}."""
    try:
        with open(path, "rb") as f:
            d = tomllib.load(f)
    except (OSError, tomllib.TOMLDecodeError) as e:
        raise DescriptionError(f"{path}: {e}") from None
    return from_dict(d, channel_plan, name=path)


def from_dict(d: dict, channel_plan, name="description") -> Broadcast:
    country = d.get("country")
    if country not in ("japan", "brazil"):
        raise DescriptionError('country must be "japan" or "brazil"')
    channel = str(d.get("channel", ""))
    plan = channel_plan(country)
    if channel not in plan:
        raise DescriptionError(f"channel {channel!r} is not in the {country} channel plan")
    start = d.get("start_time")
    if not isinstance(start, dt.datetime) or start.tzinfo is None:
        raise DescriptionError("start_time must be a date and time with its offset, e.g. 2026-12-14T20:00:00+09:00")
    b = Broadcast(
        name=name, country=country, channel=channel, frequency_khz=plan[channel],
        transport_stream_id=_int(d, "transport_stream_id"),
        network_id=_int(d, "network_id"),
        network_name=str(d.get("network_name", "")),
        ts_name=str(d.get("ts_name", "")),
        area_code=_int(d, "area_code", 0, 0, 0xFFF),
        remote_control_key_id=_int(d, "remote_control_key_id", 1, 1, 12),
        start=start, duration=float(d.get("duration", 10)),
        ts_rate=_int(d, "ts_rate", None, 100_000, 40_000_000),
        version=_int(d, "version", 1, 0, 31),
        services=[], logo=None, profile=d.get("profile"))
    relays = d.get("relay_channels", [])
    if not isinstance(relays, list) or len(relays) > 57:
        raise DescriptionError("relay_channels must be a list of at most 57 channel labels")
    for r in relays:
        if str(r) not in plan:
            raise DescriptionError(f"relay channel {r!r} is not in the {country} channel plan")
        b.relay_frequencies_khz.append(plan[str(r)])
    if not 1 <= b.duration <= 120:
        raise DescriptionError("duration must be 1 to 120 seconds")
    full_index = one_index = 0
    for i, s in enumerate(d.get("services", [])):
        where = f"services[{i}]."
        kind = s.get("kind")
        if kind not in ("fullseg", "oneseg"):
            raise DescriptionError(f'{where}kind must be "fullseg" or "oneseg"')
        sid = _int(s, "id", where=where)
        if kind == "oneseg":
            if sid & ONESEG_TYPE_BITS != ONESEG_TYPE_BITS:
                raise DescriptionError(f"{where}id 0x{sid:04X}: a one-seg service id has the type bits 0x180 set")
            k = one_index
            one_index += 1
            pids = dict(pmt=0x1FC8 + k, video=0x0181 + 0x10 * k, audio=0x0183 + 0x10 * k,
                        caption=0x0185 + 0x10 * k, pcr=0x018F + 0x10 * k)
            tags = dict(video=0x81, audio=0x83, caption=0x87)
        else:
            k = full_index
            full_index += 1
            if k > 1:
                raise DescriptionError(f"{where}at most two full-seg services")
            pids = dict(pmt=0x01F0 + k, video=0x0100 + 0x40 * k, audio=0x0110 + 0x40 * k,
                        caption=0x0130 + 0x40 * k, pcr=0x01FF - k)
            tags = dict(video=0x00 + k, audio=0x10 + k, caption=0x30)

        def stream(key, codecs):
            opts = s.get(key)
            if opts is None:
                return None
            codec = opts.get("codec")
            if codec not in codecs:
                raise DescriptionError(f"{where}{key}.codec must be one of {', '.join(codecs)}")
            return Stream(codec, pids[key], tags[key], dict(opts))

        captions = [Caption(float(c["at"]), str(c["text"]), str(c.get("colour", "white")))
                    for c in s.get("captions", [])]
        for c in captions:
            if c.colour not in ("black", "red", "green", "yellow", "blue", "magenta", "cyan",
                                "white"):
                raise DescriptionError(f"{where}captions: unknown colour {c.colour!r}")
        events = []
        for j, e in enumerate(s.get("events", [])):
            ew = f"{where}events[{j}]."
            events.append(Event(
                event_id=_int(e, "id", 0x100 + j, where=ew),
                start=b.start.astimezone(b.local_zone).replace(tzinfo=None) + dt.timedelta(minutes=float(e.get("start", 0))),
                duration=int(float(e.get("duration", 30)) * 60),
                name=str(e.get("name", "")), text=str(e.get("text", "")),
                genre=_int(e, "genre", 0, 0, 0xFF, where=ew),
                items=[(str(i.get("description", "")), str(i.get("text", ""))) for i in e.get("items", [])],
                item_split=_int(e, "item_split", 200, 1, 200, where=ew),
                video_component=_int(e, "component", 0, 0, 0xFF, where=ew),
                audio_component=_audio_component(e.get("audio_component"), ew),
                group=[(_int({"v": g[0]}, "v", where=ew), _int({"v": g[1]}, "v", where=ew))
                       for g in e.get("group", [])]))
        svc = Service(
            service_id=sid, kind=kind, name=str(s.get("name", "")), provider=str(s.get("provider", "")),
            pmt_pid=pids["pmt"], pcr_pid=pids["pcr"],
            video=stream("video", ("h264", "mpeg2")),
            audio=stream("audio", ("aac", "mp2", "latm")),
            caption=Stream("arib", pids["caption"], tags["caption"], {}) if captions else None,
            captions=captions, events=sorted(events, key=lambda e: e.start))
        if svc.video is None and svc.audio is None:
            raise DescriptionError(f"{where}a service needs video or audio")
        b.services.append(svc)
    if not b.services:
        raise DescriptionError("a broadcast needs at least one service")
    ids = [s.service_id for s in b.services]
    if len(set(ids)) != len(ids):
        raise DescriptionError("service ids must differ")
    for s in b.services:
        if s.kind == "oneseg" and (s.service_id & ~ONESEG_TYPE_BITS) not in [
                x.service_id & ~ONESEG_TYPE_BITS for x in b.services if x.kind == "fullseg"] and full_index:
            raise DescriptionError(
                f"one-seg service 0x{s.service_id:04X} has no full-seg partner 0x{s.service_id & ~ONESEG_TYPE_BITS:04X}")
    if "emergency" in d:
        b.emergency = _emergency(d["emergency"], b)
    logo = d.get("logo")
    if logo:
        from . import png
        b.logo = Logo(logo_id=_int(logo, "id", 1, 0, 0x1FF), version=_int(logo, "version", 1, 0, 0xFFF),
                      download_data_id=_int(logo, "download_data_id", b.services[0].service_id),
                      logo_type=_int(logo, "type", 5, 0, 5),
                      png=png.logo(str(logo.get("text", "")), logo.get("colors", [4, 7]),
                                   *_logo_size(_int(logo, "type", 5, 0, 5))))
    # Every text must be codable in the broadcast's character sets.
    try:
        for text in [b.network_name, b.ts_name] + [s.name for s in b.services] + [s.provider for s in b.services] + \
                [e.name for s in b.services for e in s.events] + [e.text for s in b.services for e in s.events] + \
                [t for s in b.services for e in s.events for item in e.items for t in item] + \
                [c.text for s in b.services for c in s.captions]:
            b.text(text)
    except ValueError as e:
        raise DescriptionError(str(e)) from None
    _check_field_lengths(b)
    # Every guide event must go out: in the schedule or as present/following.
    from . import tables
    tables.check_guide(b)
    return b


def _check_field_lengths(b):
    """Texts go into fields of limited length once coded: refuse what does not fit,
    naming the field, rather than fail while building the tables."""
    def coded(text):
        return len(b.text(text))

    def limit(where, n, most):
        if n > most:
            raise DescriptionError(f"{where} is {n} bytes once coded; at most {most} fit")

    limit("ts_name", coded(b.ts_name), 63)             # 6-bit length in the TS information
    limit("network_name", coded(b.network_name), 255)  # network name descriptor
    for k, s in enumerate(b.services):
        where = f"services[{k}]."
        limit(where + "name and provider", coded(s.name) + coded(s.provider), 255 - 3)  # service descriptor
        for j, e in enumerate(s.events):
            ew = f"{where}events[{j}]."
            limit(ew + "name and text", coded(e.name) + coded(e.text), 255 - 5)  # short event descriptor


def _seconds(d, key, where):
    v = d.get(key)
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise DescriptionError(f"{where}{key} must be a number of seconds")
    return float(v)


def _emergency(e, b):
    where = "emergency."
    if not isinstance(e, dict):
        raise DescriptionError("emergency must be a table")
    start, end = _seconds(e, "from", where), _seconds(e, "to", where)
    if not 0 <= start < end <= b.duration:
        raise DescriptionError(f"{where}from and to must lie in the stream (0 to {b.duration:g} s), from before to")
    service_id = _int(e, "service", b.services[0].service_id, where=where)
    if service_id not in [s.service_id for s in b.services]:
        raise DescriptionError(f"{where}service 0x{service_id:04X} is not a service of the broadcast")
    codes = e.get("area_codes", [b.area_code])
    if not isinstance(codes, list) or not 1 <= len(codes) <= 125:
        raise DescriptionError(f"{where}area_codes must be a list of 1 to 125 codes")
    areas = [_int({"area_codes": c}, "area_codes", None, 0, 0xFFF, where=where) for c in codes]
    return Emergency(start=start, end=end, service_id=service_id,
                     start_end_flag=_int(e, "start_end", 1, 0, 1, where=where),
                     signal_level=_int(e, "signal_level", 0, 0, 1, where=where), area_codes=areas)


def profile_text(b: Broadcast) -> str:
    """The signal profile of the air (platform/air/air.h), with the emergency
    window in the broadcast's own time (the air plays the stream in a loop)."""
    text = b.profile or ""
    if b.emergency:
        if text and not text.endswith("\n"):
            text += "\n"
        text += f"emergency {b.emergency.start:g} {b.emergency.end:g} loop {b.duration:g}\n"
    return text


def _audio_component(a, where: str):
    if a is None:
        return None
    lang, lang2 = str(a.get("lang", "jpn")), str(a.get("lang2", ""))
    for code in (lang, lang2):
        if code and (len(code) != 3 or not code.isascii()):
            raise DescriptionError(f"{where}audio_component: a language is three ASCII letters")
    return {"type": _int(a, "type", 3, 0, 0xFF, where=where),
            "sampling": _int(a, "sampling", 7, 0, 7, where=where),
            "stream_type": _int(a, "stream_type", 0x0F, 0, 0xFF, where=where),
            "lang": lang, "lang2": lang2}


def _logo_size(logo_type: int):
    return {0: (48, 24), 1: (36, 24), 2: (48, 27), 3: (72, 36), 4: (54, 36), 5: (64, 36)}[logo_type]
