"""Checks of the broadcast builder: its encoders and tables, and the sample air
as ffprobe/ffmpeg and the receiver's own kvo-si-dump read it."""
import datetime as dt
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from kvobroadcast import aribstr, model, mux, psi, tables
from kvobroadcast.build import (TableVersions, channel_plan_reader, loop_duration, resolve_audio_files,
                                video_leak_rate)

TOOLS = os.environ.get("KVO_TOOLS_DIR", "")
CHPLAN = os.path.join(TOOLS, "kvo-chplan")
SAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "kvo-broadcast", "samples")
JST = dt.timezone(dt.timedelta(hours=9))


def plan():
    if not os.access(CHPLAN, os.X_OK):
        raise unittest.SkipTest("kvo-chplan is not built")
    return channel_plan_reader(CHPLAN)


def sections(ts: bytes, wanted_pid: int):
    """Whole sections of one PID (pointer field honoured); CRC not checked here."""
    out, buf = [], None
    for at in range(0, len(ts) - 187, 188):
        p = ts[at:at + 188]
        pid = ((p[1] & 0x1F) << 8) | p[2]
        if pid != wanted_pid or not p[3] & 0x10:
            continue
        payload = p[4:] if not p[3] & 0x20 else p[5 + p[4]:]
        if p[1] & 0x40:
            if buf:
                buf += payload[1:1 + payload[0]]
                out.extend(_split(buf))
            buf = bytearray(payload[1 + payload[0]:])
        elif buf is not None:
            buf += payload
    return out


def _split(buf):
    out, at = [], 0
    while at + 3 <= len(buf) and buf[at] != 0xFF:
        n = 3 + (((buf[at + 1] & 0x0F) << 8) | buf[at + 2])
        if at + n > len(buf):
            break
        out.append(bytes(buf[at:at + n]))
        at += n
    return out


def descriptors(data: bytes):
    at = 0
    while at + 2 <= len(data):
        yield data[at], data[at + 2:at + 2 + data[at + 1]]
        at += 2 + data[at + 1]


class EncoderTest(unittest.TestCase):
    def test_japanese_text(self):
        cases = [
            ("ニュース", bytes.fromhex("254b2565213c2539")),   # katakana in G0 (JIS row 5), long vowel row 1
            ("NHK", bytes.fromhex("0e4e484b")),               # alphanumerics after LS1
            ("字幕 ABC 天気", bytes.fromhex("3b7a4b6b") + b"\x20\x0eABC\x20\x0f" + bytes.fromhex("45373524")),
            ("ＮＨＫ", bytes.fromhex("234e2348234b")),         # full-width letters are kanji-set cells
            ("一\n二", bytes.fromhex("306c") + b"\x0d" + bytes.fromhex("4673")),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(aribstr.encode_japanese(text), expected)
        for bad in ("😀", "ｱ"):  # not in JIS X 0208 (the half-width kana is a one-byte EUC code)
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                aribstr.encode_japanese(bad)

    def test_latin_text(self):
        self.assertEqual(aribstr.encode_latin("São Paulo"), b"S\xe3o Paulo")
        self.assertEqual(aribstr.encode_latin("€ Š ÿ"), b"\xa4 \xa6 \xad")
        self.assertEqual(aribstr.encode_latin("×"), b"\xd7")
        with self.assertRaises(ValueError):
            aribstr.encode_latin("字")

    def test_oneseg_japanese_uses_gr_kanji_only(self):
        # GL holds DRCS-1 on one-seg: every character is a GR kanji-set code.
        self.assertEqual(aribstr.encode_oneseg_japanese("字A 1"), b"\xbb\xfa\xa3\xc1\x20\xa3\xb1")
        self.assertEqual(aribstr.encode_oneseg_japanese("。\n"), b"\xa1\xa3\x0d")
        with self.assertRaises(ValueError):
            aribstr.encode_oneseg_japanese("\u00e9")

    def test_fullseg_caption_layout(self):
        # As broadcasters send them: format, area, position, sizes, then each
        # line by its coordinates (the last on the area's bottom row), centred,
        # in its colour; letters in medium size, kanji in normal size.
        body = mux.fullseg_caption_text("字幕\nAB", "japan", "cyan")
        layout = (b"\x0c\x9b7 S\x9b620;480 V\x9b170;30 _\x9b36;36 W\x9b4 X\x9b24 Y")
        self.assertTrue(body.startswith(layout))
        rest = body[len(layout):]
        self.assertEqual(rest, b"\x9b440;449 a\x86\x8a\x3b\x7a\x4b\x6b"
                               b"\x9b460;509 a\x86\x89\x0eAB\x0f")
        latin = mux.fullseg_caption_text("Olá", "brazil")
        self.assertTrue(latin.endswith(b"\x9b450;509 a\x87\x89Ol\xe1"))
        # One-seg keeps the profile's fixed layout: no positioning codes.
        oneseg = mux.caption_payload("字", "japan", True)
        self.assertNotIn(b"\x9b", oneseg)

    def test_crc_and_dates(self):
        # The PAT of one programme 1 on PID 0x100, as every MPEG-2 muxer writes it.
        pat = psi.long_section(0x00, 0x0275, 1, bytes.fromhex("0001e100"), private=False)
        self.assertEqual(pat[:12], bytes.fromhex("00b00d0275c3000000 01e100".replace(" ", "")))
        self.assertEqual(psi.crc32(pat), 0)
        self.assertEqual(psi.mjd_time(dt.datetime(1993, 10, 13, 12, 45, 0)), bytes.fromhex("c079124500"))
        self.assertEqual(psi.bcd_duration(5400 + 30), bytes.fromhex("013030"))


def description(**changes):
    d = {
        "country": "japan", "channel": "27", "transport_stream_id": 0x7FE1, "network_id": 0x7FE1,
        "network_name": "テスト", "ts_name": "テスト総合", "area_code": 0x5A5, "remote_control_key_id": 2,
        "start_time": dt.datetime(2026, 12, 14, 20, 0, tzinfo=JST), "duration": 2, "ts_rate": 2_000_000,
        "services": [
            {"id": 0x5C08, "kind": "fullseg", "name": "テスト", "audio": {"codec": "aac"},
             "events": [{"id": 1, "start": -10, "duration": 30, "name": "前", "text": "a"},
                        {"id": 2, "start": 20, "duration": 30, "name": "次", "text": "b"},
                        {"id": 3, "start": 200, "duration": 30, "name": "夜", "text": "c"}]},
            {"id": 0x5D88, "kind": "oneseg", "name": "テスト携帯", "audio": {"codec": "aac"}},
        ],
    }
    d.update(changes)
    return d


class DescriptionTest(unittest.TestCase):
    def test_refused_descriptions(self):
        p = plan()
        one = description()["services"][1]
        cases = {
            "country": description(country="korea"),
            "channel": description(channel="99"),
            "start_time": description(start_time=dt.datetime(2026, 12, 14, 20, 0)),
            "one-seg id": description(services=[dict(one, id=0x5C09)]),
            "partner": description(services=[description()["services"][0], dict(one, id=0x5E08 | 0x180)]),
            "codec": description(services=[dict(one, video={"codec": "vp9"})]),
            "caption colour": description(services=[dict(one, captions=[
                {"at": 1, "text": "a", "colour": "pink"}])]),
            "text": description(network_name="😀"),
            "services": description(services=[]),
            "ts_name": description(ts_name="あ" * 32),  # 64 bytes once coded
            "event name": description(services=[dict(description()["services"][0], events=[
                {"id": 1, "start": 0, "duration": 30, "name": "長" * 100, "text": "x" * 60}])]),
        }
        for what, d in cases.items():
            with self.subTest(what=what), self.assertRaises(model.DescriptionError) as e:
                model.from_dict(d, p)
            if what in ("ts_name", "event name"):
                self.assertIn(what.split()[0], str(e.exception))
        # 63 bytes of TS name still fit.
        model.from_dict(description(ts_name="あ" * 31), p)

    def test_versions_follow_content(self):
        b = model.from_dict(description(), plan())
        s = b.services[0]
        versions = TableVersions()
        before = tables.eit_present_following(b, s, dt.datetime(2026, 12, 14, 20, 5))
        after = tables.eit_present_following(b, s, dt.datetime(2026, 12, 14, 20, 25))
        sdt = tables.sdt(b)

        def version_of(secs):
            return {(x[5] >> 1) & 0x1F for x in secs}

        first = versions.stamp(0x12, before)
        self.assertEqual(version_of(first), {b.version})
        self.assertEqual(versions.stamp(0x12, before), first, "same content, same version")
        changed = versions.stamp(0x12, after)
        self.assertEqual(version_of(changed), {(b.version + 1) % 32}, "both sections of the sub-table")
        for x in changed:
            self.assertEqual(psi.crc32(x), 0)
        self.assertEqual(versions.stamp(0x11, [sdt]), [sdt], "other tables keep theirs")
        # The same content on another PID (the one-seg EIT) is a sub-table of its own.
        self.assertEqual(version_of(versions.stamp(0x27, after)), {b.version})
        # Versions wrap after 31.
        for k in range(40):
            got = versions.stamp(0x12, before if k % 2 else after)
        self.assertEqual(version_of(got), {(b.version + 40) % 32})

    def test_tables_follow_the_description(self):
        b = model.from_dict(description(), plan())
        self.assertEqual(b.frequency_khz, 557143)
        nit = tables.nit(b)
        self.assertEqual(psi.crc32(nit), 0)
        descs = dict(descriptors(nit[10 + ((nit[8] & 0xF) << 8 | nit[9]) + 2 + 6:-4]))
        self.assertEqual(descs[0xFA], bytes.fromhex("5a5a") + (3900).to_bytes(2, "big"))  # area 0x5A5, 1/8, mode 3
        self.assertEqual(descs[0xFB], bytes.fromhex("5d88"))
        self.assertEqual(descs[0xCD][0], 2)
        self.assertEqual(descs[0x41], bytes.fromhex("5c0801 5d88c0".replace(" ", "")))

        # Present and following at 20:05: events 1 and 2; at 20:25 event 2 and 3.
        s = b.services[0]
        pf = tables.eit_present_following(b, s, dt.datetime(2026, 12, 14, 20, 5))
        self.assertEqual([x[6] for x in pf], [0, 1])
        self.assertEqual([int.from_bytes(x[14:16], "big") for x in pf], [1, 2])
        self.assertEqual(pf[0][24] >> 5, 4, "present event is running")
        self.assertEqual(pf[1][24] >> 5, 1, "following event is not yet running")
        pf = tables.eit_present_following(b, s, dt.datetime(2026, 12, 14, 20, 25))
        self.assertEqual([int.from_bytes(x[14:16], "big") for x in pf], [2, 3])
        # Schedule: 19:50 and 20:20 fall in segment 6 (18:00-21:00), 23:20 in segment 7.
        sched = tables.eit_schedule(b, s)
        self.assertEqual([(x[6], x[7], x[12]) for x in sched], [(48, 56, 49), (49, 56, 49), (56, 56, 56)])
        for x in sched:
            self.assertEqual(psi.crc32(x), 0)

    def test_emergency_window(self):
        p = plan()
        b = model.from_dict(description(duration=10, emergency={"from": 4, "to": 7.5, "service": 0x5C08, "start_end": 1,
                                                   "signal_level": 1, "area_codes": [0x5A5, 0x123]}), p)
        s = b.services[0]

        def program_info(t):
            pmt = tables.pmt(b, s, t)
            self.assertEqual(psi.crc32(pmt), 0)
            n = ((pmt[10] & 0xF) << 8) | pmt[11]
            return dict(descriptors(pmt[12:12 + n]))

        for t, inside in ((0, False), (3.9, False), (4, True), (7.4, True), (7.5, False), (9.9, False)):
            with self.subTest(t=t):
                self.assertEqual(0xFC in program_info(t), inside)
        # service id, start/end flag and signal level (then six reserved ones), area codes with four reserved bits.
        self.assertEqual(program_info(5)[0xFC], bytes.fromhex("5c08 ff 04 5a5f 123f".replace(" ", "")))
        self.assertEqual(model.profile_text(b), "emergency 4 7.5 loop 10\n")
        with_profile = model.from_dict(description(duration=10, profile="0 -60 20 0 0", emergency={"from": 1, "to": 2}), p)
        self.assertEqual(model.profile_text(with_profile), "0 -60 20 0 0\nemergency 1 2 loop 10\n")
        self.assertEqual(with_profile.emergency.area_codes, [0x5A5], "the broadcast's area code by default")
        self.assertEqual((with_profile.emergency.start_end_flag, with_profile.emergency.signal_level), (1, 0))
        self.assertEqual(model.profile_text(model.from_dict(description(), p)), "")
        refused = {"outside the stream": {"from": 5, "to": 11}, "backwards": {"from": 5, "to": 4},
                   "not a number": {"from": "soon", "to": 4}, "unknown service": {"from": 1, "to": 2, "service": 7},
                   "area code": {"from": 1, "to": 2, "area_codes": [0x1000]},
                   "no area codes": {"from": 1, "to": 2, "area_codes": []},
                   "flag": {"from": 1, "to": 2, "start_end": 2}}
        for what, e in refused.items():
            with self.subTest(what=what), self.assertRaises(model.DescriptionError) as err:
                model.from_dict(description(duration=10, emergency=e), p)
            self.assertIn("emergency.", str(err.exception))

    def test_time_offsets(self):
        now = dt.datetime(2026, 12, 14, 11, 0, tzinfo=dt.timezone.utc)
        jp = tables.tot(model.from_dict(description(), plan()), now)
        self.assertEqual(jp[3:8], psi.mjd_time(dt.datetime(2026, 12, 14, 20, 0)))
        self.assertEqual(jp[10:18], bytes((0x58, 13)) + b"JPN" + bytes((0x02, 0, 0)))
        br = tables.tot(model.from_dict(description(country="brazil", channel="14", network_name="Teste",
                                                    ts_name="Teste", services=[
                                                        {"id": 0x4220, "kind": "fullseg", "name": "TV",
                                                         "audio": {"codec": "aac"}}]), plan()), now)
        # Brasília time in the TOT, as in the EIT: 3 hours behind UTC.
        self.assertEqual(br[3:8], psi.mjd_time(dt.datetime(2026, 12, 14, 8, 0)))
        self.assertEqual(br[12:18], b"BRA" + bytes((0x07, 0x03, 0x00)))
        for t in (jp, br):
            self.assertEqual(psi.crc32(t), 0)


class SampleAirTest(unittest.TestCase):
    """The sample air, built once for every check of this class."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
            raise unittest.SkipTest("ffmpeg is not installed")
        plan()
        cls.root = tempfile.mkdtemp(prefix="kvo-air-")
        started = time.monotonic()
        env = dict(os.environ, KVO_TOOLS_DIR=TOOLS)
        air = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "kvo-air", "kvo-air")
        args = [air, cls.root]
        if os.environ.get("KVO_TESTDATA_DIR"):
            args += ["--testdata", os.environ["KVO_TESTDATA_DIR"]]
        r = subprocess.run(args, capture_output=True, text=True, env=env)
        cls.seconds = time.monotonic() - started
        if r.returncode != 0:
            raise AssertionError(r.stderr)
        cls.files = sorted(l for l in r.stdout.split() if l.endswith(".ts"))
        cls.plan = staticmethod(plan())
        cls.broadcasts = {}
        testdata = os.environ.get("KVO_TESTDATA_DIR")
        cls.testdata = testdata if testdata and os.path.isdir(testdata) else None
        for name in os.listdir(SAMPLES):
            b = model.load(os.path.join(SAMPLES, name), cls.plan)
            resolve_audio_files(b, cls.testdata)
            cls.broadcasts[os.path.join(cls.root, "sim", "air", f"{b.frequency_khz}.ts")] = b

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "root"):
            shutil.rmtree(cls.root, ignore_errors=True)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_layout_and_build_time(self):
        # Three Japanese channels (one with a relay) and one Brazilian one.
        self.assertEqual(len(self.files), 4)
        self.assertEqual(set(self.files), set(self.broadcasts))
        countries = sorted(b.country for b in self.broadcasts.values())
        self.assertEqual(countries, ["brazil", "japan", "japan", "japan"])
        relay = [b for b in self.broadcasts.values() if b.profile]
        self.assertEqual(len(relay), 1)
        self.assertTrue(os.path.exists(os.path.join(self.root, "sim", "air", f"{relay[0].frequency_khz}.profile")))
        same = [b for b in self.broadcasts.values() if b.transport_stream_id == relay[0].transport_stream_id]
        self.assertEqual(len(same), 2, "the relay carries the services of another channel")
        self.assertLess(self.seconds, 60)

    def test_ffprobe_sees_programs_pids_and_types(self):
        for path, b in self.broadcasts.items():
            with self.subTest(path=path):
                r = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_programs", path],
                                   capture_output=True, text=True, check=True)
                programs = {p["program_id"]: p for p in json.loads(r.stdout)["programs"]}
                self.assertEqual(set(programs), {s.service_id for s in b.services})
                for s in b.services:
                    p = programs[s.service_id]
                    self.assertEqual(p["pmt_pid"], s.pmt_pid)
                    self.assertEqual(p["pcr_pid"], s.pcr_pid)
                    got = {st["id"]: st["codec_name"] for st in p["streams"]}
                    want = {}
                    if s.video:
                        want[hex(s.video.pid)] = {"h264": "h264", "mpeg2": "mpeg2video"}[s.video.codec]
                    if s.audio:
                        want[hex(s.audio.pid)] = {"aac": "aac", "latm": "aac_latm", "mp2": "mp2"}[s.audio.codec]
                    for pid, codec in want.items():
                        self.assertEqual(got.get(pid), codec, f"{pid} in {got}")
                    if s.caption:
                        self.assertIn(hex(s.caption.pid), got)

    def test_ffmpeg_decodes_without_complaint(self):
        for path in self.files:
            with self.subTest(path=path):
                for args in (["-map", "0:v", "-map", "0:a", "-f", "null", "-"], ["-map", "0", "-c", "copy", "-f", "null", "-"]):
                    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path] + args,
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, "")

    def test_constant_rate_pcr_and_sections(self):
        for path, b in self.broadcasts.items():
            with self.subTest(path=path):
                ts = self.read(path)
                self.assertEqual(len(ts) % 188, 0)
                seconds = len(ts) * 8 / b.ts_rate
                # The stream lasts its duration as a whole number of every
                # service's audio frames (the nearest to the one asked for),
                # to the packet: the loop's sound runs on without a gap.
                want = loop_duration(b, os.path.join(self.root, "sim", "cache"), self.testdata)
                self.assertLessEqual(abs(want - b.duration), 0.192)
                self.assertAlmostEqual(seconds, want, delta=188 * 8 / b.ts_rate)
                # Every programme's PCR comes at least every 40 ms of stream time, and the
                # PCR matches the packet's place at the constant rate.
                for s in b.services:
                    last = None
                    for at in range(0, len(ts), 188):
                        p = ts[at:at + 188]
                        if ((p[1] & 0x1F) << 8 | p[2]) == s.pcr_pid and p[3] & 0x20 and p[4] and p[5] & 0x10:
                            base = (p[6] << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7)
                            t = base / 90000
                            self.assertAlmostEqual(t - 1.0, at * 8 / b.ts_rate, delta=0.001)
                            if last is not None:
                                self.assertLessEqual(t - last, 0.041)
                            last = t
                    self.assertIsNotNone(last)
                for pid in (0x00, 0x10, 0x11, 0x12, 0x14, 0x24):
                    secs = sections(ts, pid)
                    self.assertTrue(secs, f"PID 0x{pid:X}")
                    for sec in secs:
                        self.assertEqual(psi.crc32(sec), 0, f"PID 0x{pid:X} table 0x{sec[0]:02X}")

    def test_kvo_si_dump_reads_the_strings_and_fields(self):
        # The names, texts and fields the description gives, read back from the
        # air by the receiver's own table parser and text converter.
        tool = os.path.join(TOOLS, "kvo-si-dump")
        if not os.access(tool, os.X_OK):
            self.skipTest("kvo-si-dump is not built")

        def hex_id(v):
            return int(v, 16) if isinstance(v, str) else v

        for path, b in self.broadcasts.items():
            with self.subTest(path=path):
                # The receiver's text rules: Japan's (8) or the Latin set's (0).
                country = "8" if b.country == "japan" else "0"
                r = subprocess.run([tool, "--text-country", country, path], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr[-2000:])
                names, events, areas, frequencies = {}, {}, set(), None
                for line in r.stdout.splitlines():
                    line = line.strip()
                    if not line.startswith("{"):
                        continue
                    sec = json.loads(line)
                    table_id = hex_id(sec.get("table_id"))
                    if table_id == 0x42:
                        for svc in sec.get("services", []):
                            for d in svc.get("descriptors", []):
                                if hex_id(d.get("tag")) == 0x48:
                                    names[hex_id(svc["service_id"])] = d["service_name"]["utf8"]
                    elif table_id == 0x4E:
                        for ev in sec.get("events", []):
                            for d in ev.get("descriptors", []):
                                if hex_id(d.get("tag")) == 0x4D:
                                    events[hex_id(ev["event_id"])] = (d["event_name"]["utf8"], d["text"]["utf8"])
                    elif table_id == 0x40:
                        for ts in sec.get("transport_streams", []):
                            for d in ts.get("descriptors", []):
                                if hex_id(d.get("tag")) == 0xFA:
                                    areas.add(hex_id(d["area_code"]))
                                    frequencies = [f["frequency"] for f in d["frequencies"]]
                self.assertEqual(names, {s.service_id: s.name for s in b.services})
                want = {e.event_id: (e.name, e.text) for s in b.services for e in s.events}
                self.assertTrue(events)
                for event_id, got in events.items():
                    self.assertEqual(got, want[event_id])
                self.assertEqual(areas, {b.area_code})
                self.assertEqual(frequencies, [round(f * 7 / 1000) for f in
                                               [b.frequency_khz] + b.relay_frequencies_khz])

    def test_tuner_scan_finds_exactly_the_sample_channels(self):
        tuner, fwgen = os.path.join(TOOLS, "kvo-tuner"), os.path.join(TOOLS, "kvo-fwgen")
        if not (os.access(tuner, os.X_OK) and os.access(fwgen, os.X_OK)):
            self.skipTest("kvo-tuner is not built")
        subprocess.run([fwgen], env=dict(os.environ, KVO_PLATFORM_ROOT=self.root), check=True, capture_output=True)
        for country, code in (("japan", "0"), ("brazil", "1")):
            with self.subTest(country=country):
                r = subprocess.run([tuner, "--root", self.root, "--country", code, "scan"], capture_output=True,
                                   text=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stderr[-1000:])
                found = sorted(int(line.split()[2]) for line in r.stdout.splitlines()
                               if line.strip().endswith("ms") and "kHz" in line)
                # The air does not know countries: a scan finds every broadcast on a
                # frequency of its plan (the Japanese plan has no Brazilian VHF 7).
                in_plan = set(self.plan(country).values())
                want = sorted(b.frequency_khz for b in self.broadcasts.values() if b.frequency_khz in in_plan)
                self.assertEqual(found, want)
                if country == "japan":
                    self.assertEqual(found, sorted(b.frequency_khz for b in self.broadcasts.values()
                                                   if b.country == "japan"))

    def test_video_at_the_described_rate(self):
        for path, b in self.broadcasts.items():
            r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,size:stream=index,id",
                                "-of", "json", path], capture_output=True, text=True, check=True)
            info = json.loads(r.stdout)
            pid_of = {st["index"]: int(st["id"], 16) for st in info["streams"]}
            bytes_of = {}
            for pkt in info["packets"]:
                pid = pid_of.get(pkt["stream_index"])
                bytes_of[pid] = bytes_of.get(pid, 0) + int(pkt["size"])
            for s in b.services:
                if not s.video:
                    continue
                want = float(str(s.video.options["bitrate"]).rstrip("kM")) * \
                    (1e6 if str(s.video.options["bitrate"]).endswith("M") else 1e3)
                got = bytes_of.get(s.video.pid, 0) * 8 / b.duration
                with self.subTest(path=path, service=hex(s.service_id)):
                    self.assertAlmostEqual(got / want, 1.0, delta=0.1, msg=f"{got:.0f} bit/s for {want:.0f}")

    def test_system_target_decoder_buffers(self):
        """Transport buffers (512 bytes, leaking at the stream's rate) and the audio and
        video elementary-stream buffers never overflow, nor does a unit arrive after
        its decoding time."""
        for path, b in self.broadcasts.items():
            ts = self.read(path)
            leak, limit = {}, {}
            for pid in (0x00, 0x10, 0x11, 0x12, 0x14, 0x24, 0x27, 0x29):
                leak[pid] = 1_000_000
            for s in b.services:
                leak[s.pmt_pid] = 1_000_000
                if s.audio:
                    leak[s.audio.pid], limit[s.audio.pid] = 2_000_000, 3584
                if s.video:
                    leak[s.video.pid] = video_leak_rate(s.video)
                    limit[s.video.pid] = 1_222_656 if s.video.codec == "mpeg2" else (
                        300_000 if leak[s.video.pid] < 1_000_000 else 2_100_000)
                if s.caption:
                    leak[s.caption.pid] = 1_000_000
            tb = {pid: (0.0, 0.0) for pid in leak}
            worst_tb = {pid: 0.0 for pid in leak}
            pes = {pid: [] for pid in limit}  # [arrival of first byte, bytes, decoding time]
            for n, at in enumerate(range(0, len(ts), 188)):
                p = ts[at:at + 188]
                pid = ((p[1] & 0x1F) << 8) | p[2]
                if pid not in leak:
                    continue
                t = at * 8 / b.ts_rate
                level, since = tb[pid]
                level = max(0.0, level - (t - since) * leak[pid] / 8) + 188
                tb[pid] = (level, t)
                worst_tb[pid] = max(worst_tb[pid], level)
                if pid in pes and p[3] & 0x10:
                    payload = p[4:] if not p[3] & 0x20 else p[5 + p[4]:]
                    if p[1] & 0x40 and payload[:3] == b"\x00\x00\x01" and payload[7] & 0x80:
                        hp = payload[9:14]
                        if payload[7] & 0x40:
                            hp = payload[14:19]  # DTS
                        ticks = ((hp[0] >> 1) & 7) << 30 | hp[1] << 22 | (hp[2] >> 1) << 15 | hp[3] << 7 | hp[4] >> 1
                        pes[pid].append([t, 0, ticks / 90000 - 1.0])
                    if pes[pid]:
                        pes[pid][-1][1] += len(payload)
            for pid, worst in worst_tb.items():
                with self.subTest(path=path, pid=hex(pid), buffer="TB"):
                    self.assertLessEqual(worst, 512 + 1e-6)
            for pid, units in pes.items():
                # Fullness just after each arrival: what came before, less what was decoded.
                worst, late = 0, 0
                for k, (arrival, size, decode) in enumerate(units):
                    held = sum(u[1] for u in units[:k + 1] if u[2] > arrival)
                    worst = max(worst, held)
                    late += arrival > decode
                with self.subTest(path=path, pid=hex(pid), buffer="B"):
                    self.assertLessEqual(worst, limit[pid])
                    self.assertEqual(late, 0)

    def test_kvo_si_dump_parses_every_table(self):
        tool = os.path.join(TOOLS, "kvo-si-dump")
        if not os.access(tool, os.X_OK):
            self.skipTest("kvo-si-dump is not built")
        for path, b in self.broadcasts.items():
            with self.subTest(path=path):
                r = subprocess.run([tool, path], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr[-2000:])
                ids = set()
                for line in r.stdout.splitlines():
                    line = line.strip()
                    if line.startswith("{"):
                        table_id = json.loads(line).get("table_id")
                        ids.add(int(table_id, 16) if isinstance(table_id, str) else table_id)
                want = {0x00, 0x02, 0x40, 0x42, 0x4E, 0x73, 0xC4}
                if b.logo:
                    want.add(0xC8)
                self.assertTrue(want <= ids, f"missing {sorted(want - ids)}")
                self.assertIn(" 0 CRC errors", r.stderr)


def toml_text(d: dict) -> str:
    """A description (as description() gives it) in TOML, as kvo-broadcast reads it."""
    def value(v):
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, (int, float)):
            return repr(v)
        if isinstance(v, dt.datetime):
            return v.isoformat()
        if isinstance(v, dict):
            return "{ " + ", ".join(f"{k} = {value(x)}" for k, x in v.items()) + " }"
        if isinstance(v, list):
            return "[ " + ", ".join(value(x) for x in v) + " ]"
        return json.dumps(v, ensure_ascii=False)

    out = [f"{k} = {value(v)}" for k, v in d.items() if k != "services"]
    for svc in d["services"]:
        out += ["", "[[services]]"] + [f"{k} = {value(v)}" for k, v in svc.items() if k != "events"]
        for e in svc.get("events", []):
            out += ["", "[[services.events]]"] + [f"{k} = {value(v)}" for k, v in e.items()]
    return "\n".join(out) + "\n"


def si_dump(args):
    """The sections kvo-si-dump reads (JSON objects) from ARGS."""
    tool = os.path.join(TOOLS, "kvo-si-dump")
    if not os.access(tool, os.X_OK):
        raise unittest.SkipTest("kvo-si-dump is not built")
    r = subprocess.run([tool] + args, capture_output=True, text=True)
    if r.returncode != 0 or " 0 CRC errors" not in r.stderr:
        raise AssertionError(f"kvo-si-dump {' '.join(args)}: status {r.returncode}\n{r.stderr[-2000:]}")
    return [json.loads(line) for line in r.stdout.splitlines() if line.strip().startswith("{")]


def hex_value(v):
    return int(v, 16) if isinstance(v, str) else v


def events_every(minutes: float, count: int, first_id=0x200, start=0, **fields):
    return [dict({"id": first_id + i, "start": start + minutes * i, "duration": minutes, "name": f"番組{i}",
                  "text": "テキスト"}, **fields) for i in range(count)]


class GuideTest(unittest.TestCase):
    """Every guide event given goes out, several to a schedule section, or the
    description is refused in one line that names what cannot be carried."""

    def schedule_of(self, d):
        """Event ids of the full-seg service's schedule as kvo-si-dump reads its
        sections back, after checking how the sections number the segments."""
        b = model.from_dict(d, plan())
        secs = tables.eit_schedule(b, b.services[0])
        with tempfile.NamedTemporaryFile(suffix=".sections") as f:
            f.write(b"".join(secs))
            f.flush()
            read = si_dump(["--sections", f.name])
        self.assertEqual(len(read), len(secs))
        self.assertLessEqual(max(len(x) for x in secs), 3 + 4093)
        by_table = {}
        for sec in read:
            by_table.setdefault(hex_value(sec["table_id"]), {})[sec["section_number"]] = sec
        last_table = max(by_table)
        self.assertEqual(sorted(by_table), list(range(0x50, last_table + 1)), "every table up to the last")
        for table_id, numbered in by_table.items():
            last = {x["last_section_number"] for x in numbered.values()}
            self.assertEqual(last, {max(numbered)}, f"table 0x{table_id:02X}")
            for n, sec in numbered.items():
                self.assertEqual(hex_value(sec["last_table_id"]), last_table)
                seg_last = sec["segment_last_section_number"]
                self.assertEqual(seg_last // 8, n // 8, "the segment's last section is in the segment")
                self.assertTrue(all(k in numbered for k in range(n // 8 * 8, seg_last + 1)),
                                f"table 0x{table_id:02X}: a section of segment {n // 8} is missing")
            # From the first segment sent to the last, none is left out.
            segments = sorted({n // 8 for n in numbered})
            self.assertEqual(segments, list(range(segments[0], segments[-1] + 1)))
        return [hex_value(e["event_id"]) for sec in read for e in sec.get("events", [])]

    def test_every_event_goes_out_in_the_schedule(self):
        full = description()["services"][0]
        # Guide | event ids expected in the schedule
        cases = {
            "30 events 7 minutes apart": events_every(7, 30),
            "a segment of 36 events": events_every(5, 36, start=60),
            "eight days, one evening event a day": events_every(24 * 60, 8, start=30),
            "32 days: every table": events_every(24 * 60, 32, start=-10),
        }
        for what, events in cases.items():
            with self.subTest(what):
                got = self.schedule_of(description(services=[dict(full, events=events)]))
                self.assertEqual(sorted(got), [e["id"] for e in events])

    def test_a_guide_that_cannot_be_carried_is_refused(self):
        full, one = description()["services"]
        big = {"name": "長" * 60, "text": "テ" * 65}  # 250 bytes once coded
        # Services | what the line names
        cases = {
            "a crowded segment": ([dict(full, events=events_every(0.9, 200, start=60, **big))],
                                  "schedule sections; a three-hour segment holds 8"),
            "a past event": ([dict(full, events=[{"id": 9, "start": -600, "duration": 30}])], "events[0] (event 0x0009"),
            "beyond 32 days": ([dict(full, events=events_every(60, 2, start=33 * 24 * 60))], "beyond the 32 days"),
            "one-seg": ([full, dict(one, events=events_every(30, 3))], "services[1] (0x5D88).events[2]"),
        }
        for what, (services, named) in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                plan()
                path = os.path.join(folder, "guide.toml")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(toml_text(description(services=services)))
                tool = os.path.join(SAMPLES, "..", "kvo-broadcast")
                r = subprocess.run([tool, path, os.path.join(folder, "out.ts")], capture_output=True, text=True,
                                   env=dict(os.environ, KVO_TOOLS_DIR=TOOLS))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(named, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "out.ts")))

    def test_the_written_stream_carries_all_30_events(self):
        # The whole stream as kvo-broadcast writes it, read back by the
        # receiver's section parser.
        if not shutil.which("ffmpeg"):
            self.skipTest("ffmpeg is not installed")
        plan()
        events = events_every(7, 30)
        d = description(services=[dict(description()["services"][0], events=events)])
        with tempfile.TemporaryDirectory() as folder:
            path, out = os.path.join(folder, "guide.toml"), os.path.join(folder, "guide.ts")
            with open(path, "w", encoding="utf-8") as f:
                f.write(toml_text(d))
            r = subprocess.run([os.path.join(SAMPLES, "..", "kvo-broadcast"), path, out], capture_output=True,
                               text=True, env=dict(os.environ, KVO_TOOLS_DIR=TOOLS))
            self.assertEqual(r.returncode, 0, r.stderr)
            read = si_dump([out])
        schedule = {hex_value(e["event_id"]) for sec in read if 0x50 <= hex_value(sec["table_id"]) <= 0x57
                    for e in sec.get("events", [])}
        self.assertEqual(schedule, {e["id"] for e in events})
        sdt = [svc for sec in read if hex_value(sec["table_id"]) == 0x42 for svc in sec["services"]]
        self.assertTrue(all(svc["EIT_schedule_flag"] for svc in sdt if hex_value(svc["service_id"]) == 0x5C08))


class AudioFileTest(unittest.TestCase):
    """A short audio file repeated to fill the stream keeps the timing of its
    frames: an HE-AAC frame holds 2048 output samples (1024 at the core's half
    rate), LC AAC 1024; the time stamps run on without a gap or overlap where
    the file starts again."""

    def test_latm_frame_times_and_repeat(self):
        from kvobroadcast import media
        testdata = os.environ.get("KVO_TESTDATA_DIR")
        if not testdata or not os.path.isdir(os.path.join(testdata, "aac")):
            self.skipTest("the shared test data is absent")
        for name, samples in (("he2_48k.latm", 2048), ("he1_48k.latm", 2048), ("lc_48k.latm", 1024)):
            with self.subTest(name):
                st = model.Stream(codec="latm", pid=0x111, component_tag=0x10, options={"file": "$TESTDATA/aac/" + name})
                units, frame = media.audio_units(st, 10.0, tempfile.gettempdir(), testdata)
                self.assertAlmostEqual(frame, samples / 48000)
                steps = {round((b.time - a.time) * 48000, 6) for a, b in zip(units, units[1:])}
                self.assertEqual(steps, {samples})
                self.assertGreaterEqual(units[-1].time + frame, 10.0)


if __name__ == "__main__":
    unittest.main()
