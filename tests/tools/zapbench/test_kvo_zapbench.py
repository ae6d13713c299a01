"""Checks of kvo-zapbench's parsing: the steps of one change found in the
service's stamped log lines, the kinds of resident memory told apart in
/proc/PID/smaps, and the timing of a transport stream's first units."""
import contextlib
import importlib.util
import io
import os
import struct
import tempfile
import threading
import unittest

PATH = os.environ.get("KVO_ZAPBENCH") or os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools",
                                                         "kvo-zapbench", "kvo-zapbench.py")
spec = importlib.util.spec_from_file_location("zapbench", PATH)
zb = importlib.util.module_from_spec(spec)
spec.loader.exec_module(zb)


def stamped(t0, text):
    """'+ms line' rows -> (monotonic stamp, line) pairs."""
    out = []
    for row in text.strip("\n").split("\n"):
        ms, line = row.split(" ", 1)
        out.append((t0 + int(ms) / 1000.0, line + "\n"))
    return out


FULL_SEG = """\
5 [KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2:902] ChannelNo[26], ServiceID[23560] audioTrackidx [0]
50 [ORV700] [BB 0] Tune frequency [ISDB-T]: 557143
57 channel set [0]
100 Out subtitle_demux_exit
160 $$$-589 [kvo_omx_clear_port_buffer:589] finished..
162 [ALSASINK] MUTE ON [ALSASINK] MUTE ON [DeleteDB_EPG_Table]
170 [kvo_pvl_proc_set] Ch[26] ATrack[0]AMode[0]DualMode[2]DualIndex[0]
176 [ISDBT_DEMUX_COMP] SET TSIF ReadPacket(512) MaxPacket(1024)
206 KVOPvLEvent_SetDone::161::[1]
350 [VPU_DEC][0] open info 0 [dmb(0),video(0)]
360 [KVODEMUX_PLAY] Found PMT(2000,23560)
361 [KVODEMUX_PLAY] Found PMT(2001,23944)
380 [VPU_DEC][1] open info 1 [dmb(0),video(1)]
390 [ADEC][1] Audio DEC Initialized. SR(24000) Ch(1)
670 [ADEC][0] Audio DEC Initialized. SR(48000) Ch(2)
685 [ADEC][0] AudioSpec - I-Ch(2) O-Ch(2) SR(48000) Type(0x2) IL(1) SpC(1024) BpS(16)
760 [ALSASINK] Threshold(8192-48000-170) Output Delay(0mS) 8192
790 [VOUT][0] I[061]G[199] O[0-1-0]
860 [ALSASINK] MUTE OFF [VOUT][0] I[063]G[199] O[0-1-1]
"""

FAST_SWITCH = """\
4 [KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2:902] ChannelNo[26], ServiceID[23944] audioTrackidx [0]
33 Out subtitle_demux_exit
33 [KVOPvLProc_SetDualChannel] Change Index(1)
34 [ISDBT_DEMUX_COMP] SET TSIF ReadPacket(512) MaxPacket(1024)
83 KVOPvLEvent_SetDone::161::[1]
536 NON-Interlaced Frame!!! [ALSASINK] Threshold(8192-48000-170) Output Delay(0mS) 8191
566 [VOUT][1] I[122]G[198] O[0-0-1]
"""


class TraceChange(unittest.TestCase):
    def test_full_seg_change_with_a_tune(self):
        t0 = 1000.0
        ms = zb.trace_change(stamped(t0, FULL_SEG), t0, 0, 23560, t0 + 0.745)
        want = {"recv": 5, "tune": 50, "tuned": 57, "dmxoff": 100, "decoff": 160, "config": 170, "tsin": 176,
                "done": 206, "pmt": 360, "vdec": 350, "adec": 670, "aframe": 685, "pcm": 745, "pcmrun": 760,
                "queued": 790, "unmute": 860, "pic": 790 + 199}
        self.assertEqual(set(ms), set(want))
        for key, value in want.items():
            self.assertAlmostEqual(ms[key], value, places=3, msg=key)

    def test_one_seg_fast_switch_finds_the_sub_decoders_and_no_tune(self):
        t0 = 50.0
        ms = zb.trace_change(stamped(t0, FAST_SWITCH), t0, 1, 23944, None)
        self.assertNotIn("tune", ms)
        self.assertNotIn("pcm", ms)
        self.assertNotIn("unmute", ms)
        self.assertAlmostEqual(ms["config"], 33, places=3)
        self.assertAlmostEqual(ms["pcmrun"], 536, places=3)
        self.assertAlmostEqual(ms["queued"], 566, places=3)
        self.assertAlmostEqual(ms["pic"], 566 + 198, places=3)  # the display shows it G ms after the queue

    def test_the_other_decoder_and_a_mute_before_the_set_are_not_taken(self):
        t0 = 0.0
        lines = stamped(t0, FULL_SEG)
        ms = zb.trace_change(lines, t0, 1, 23944, None)
        self.assertAlmostEqual(ms["vdec"], 380, places=3)  # [VPU_DEC][1], not [0]
        self.assertAlmostEqual(ms["adec"], 390, places=3)
        self.assertAlmostEqual(ms["pmt"], 361, places=3)
        self.assertNotIn("queued", ms)  # only [VOUT][0] lines
        self.assertNotIn("pic", ms)
        # The only MUTE OFF line comes after the set; a MUTE OFF before it is not the unmute.
        early = stamped(t0, "3 [ALSASINK] MUTE OFF \n") + lines
        self.assertAlmostEqual(zb.trace_change(early, t0, 0, 23560, None)["unmute"], 860, places=3)


def mapping(start, size, perms="rw-p", path="", rss=None):
    return {"start": start, "end": start + size, "perms": perms, "path": path,
            "rss": size // 1024 if rss is None else rss}


class MemoryBreakdown(unittest.TestCase):
    def test_kinds(self):
        exe = "/opt/bin/pelmora"
        mib = 1 << 20
        maps = [
            mapping(0x400000, 64 << 10, "r-xp", exe, 40),
            mapping(0x410000, 8 << 10, "rw-p", exe, 8),
            mapping(0x412000, 4 * mib, "rw-p", "", 4096),  # .bss right after the program
            mapping(0x1000000, 2 * mib, "rw-p", "[heap]", 100),
            mapping(0x7f0000000000, 8 * mib, "rw-p", "", 3000),  # a 64 MiB aligned malloc arena
            mapping(0x7f0000800000, 56 * mib, "---p", "", 0),
            mapping(0x7f0004000000, 4 << 10, "---p", "", 0),  # guard page
            mapping(0x7f0004001000, 8 * mib, "rw-p", "", 24),  # thread stack
            mapping(0x7f0005000000, 22 * mib, "rw-p", "", 22000),  # a large mmapped block
            mapping(0x7f0007000000, 16 * mib, "rw-s", "/memfd:kvo-physical-memory (deleted)", 15000),
            mapping(0x7f0008000000, 3 * mib, "rw-s", "/memfd:kvo-tsif (deleted)", 3100),
            mapping(0x7f0009000000, 4 * mib, "r-xp", "/usr/lib/libavcodec.so.59.37.100", 4000),
            mapping(0x7f000a000000, 1 * mib, "r-xp", "/usr/lib/libx265.so.199", 700),
            mapping(0x7f000b000000, 2 * mib, "r-xp", "/usr/lib/libsqlite3.so.0.8.6", 900),
            mapping(0x7ffc00000000, 132 << 10, "rw-p", "[stack]", 40),
        ]
        saved = zb.smaps
        zb.smaps = lambda pid: maps
        try:
            kinds = zb.memory_breakdown(1, exe, {"/usr/lib/libx265.so.199"})
        finally:
            zb.smaps = saved
        self.assertEqual(kinds["exe"], 48)
        self.assertEqual(kinds["bss"], 4096)
        self.assertEqual(kinds["heap"], 100)
        self.assertEqual(kinds["arena"], 3000)
        self.assertEqual(kinds["stacks"], 64)
        self.assertEqual(kinds["anon"], 22000)
        self.assertEqual(kinds["physmem"], 15000)
        self.assertEqual(kinds["tsif"], 3100)
        self.assertEqual(kinds["libav"], 4700)
        self.assertEqual(kinds["libs"], 900)
        self.assertEqual(set(kinds), {k for k, _ in zb.MEM_ROWS})


def pcr_packet(pid, pcr_ms):
    base = int(pcr_ms * 90)
    field = struct.pack(">BB", 7, 0x10) + struct.pack(">IH", base >> 1, (base & 1) << 15 | 0x7E00)
    header = struct.pack(">BHB", 0x47, pid, 0x20)
    return (header + field).ljust(188, b"\xff")


def pes_packet(pid, pts_ms):
    pts = int(pts_ms * 90)
    stamp = bytes([0x21 | (pts >> 29 & 0x0E), pts >> 22 & 0xFF, (pts >> 14 & 0xFE) | 1, pts >> 7 & 0xFF,
                   (pts << 1 & 0xFE) | 1])
    pes = b"\x00\x00\x01\xc0\x00\x00\x80\x80\x05" + stamp
    return (struct.pack(">BHB", 0x47, 0x4000 | pid, 0x10) + pes).ljust(188, b"\xff")


class ThreadCpuTime(unittest.TestCase):
    def test_a_stat_line_whose_name_holds_spaces_and_parentheses(self):
        fields = ["S"] + ["0"] * 10 + ["250", "40"] + ["0"] * 6 + ["123456"] + ["0"] * 20
        line = "4242 (sim-x (a) b) " + " ".join(fields) + "\n"
        self.assertEqual(zb.parse_task_stat(line), ("sim-x (a) b", 123456, 290))

    def test_threads_that_start_end_are_renamed_or_reuse_an_id(self):
        samples = [
            {(1, 10): ("pelmora", 5.0), (2, 20): ("sim-tsif", 1.0), (3, 30): ("pelmora", 0.5)},
            # 4 is new and not yet named; 2 ends after this sample.
            {(1, 10): ("pelmora", 5.5), (2, 20): ("sim-tsif", 1.2), (3, 30): ("pelmora", 0.5),
             (4, 40): ("pelmora", 0.1)},
            # 4 names itself; id 2 comes back as another thread.
            {(1, 10): ("pelmora", 6.0), (3, 30): ("pelmora", 0.5), (4, 40): ("sim-vpu", 0.4),
             (2, 90): ("sim-tsif", 0.3)},
        ]
        feed = iter(samples)
        cpu = zb.ThreadCpu(7, sample=lambda pid: next(feed))
        cpu.poll()
        cpu.poll()
        names = cpu.by_name()
        self.assertAlmostEqual(names["pelmora"], 1.0)
        self.assertAlmostEqual(names["sim-tsif"], 0.2 + 0.3)
        self.assertAlmostEqual(names["sim-vpu"], 0.4)
        self.assertEqual(cpu.threads_by_name(), {"pelmora": 2, "sim-tsif": 2, "sim-vpu": 1})

    def test_this_process_own_threads(self):
        ready = threading.Event()
        done = threading.Event()

        def spin():
            ready.set()
            done.wait(5)
        t = threading.Thread(target=spin)
        t.start()
        ready.wait(5)
        try:
            times = zb.task_times(os.getpid())
        finally:
            done.set()
            t.join()
        self.assertGreaterEqual(len(times), 2)
        self.assertTrue(all(seconds >= 0 for _, seconds in times.values()))


class StreamTiming(unittest.TestCase):
    def test_first_units_against_the_first_pcr(self):
        packets = [pcr_packet(511, 1000), pes_packet(256, 1533), pcr_packet(511, 1400), pes_packet(272, 1500),
                   pes_packet(272, 1524), pes_packet(256, 1566)]
        with tempfile.NamedTemporaryFile(suffix=".ts") as f:
            f.write(b"".join(packets))
            f.flush()
            t = zb.ts_timing(f.name, 272, 256, 511)
        self.assertAlmostEqual(t["video"]["arrival"], 0, places=1)
        self.assertAlmostEqual(t["video"]["pts"], 533, places=1)
        self.assertAlmostEqual(t["audio"]["arrival"], 400, places=1)
        self.assertAlmostEqual(t["audio"]["pts"], 500, places=1)

    def test_a_missing_file_gives_nothing(self):
        self.assertEqual(zb.ts_timing("/nonexistent/air.ts", 272, 256, 511), {})


class OnPlane(unittest.TestCase):
    def test_the_picture_goes_on_the_plane_g_ms_after_the_line(self):
        self.assertAlmostEqual(zb.on_plane(10.0, "[VOUT][0] I[000]G[196] O[0-0-0]\n"), 10.196, places=6)
        # A late picture (negative G) is shown at once; a line of another kind gives nothing.
        self.assertAlmostEqual(zb.on_plane(10.0, "[ALSASINK] MUTE OFF [VOUT][1] I[007]G[-12] O[0-0-1]\n"), 10.0)
        self.assertIsNone(zb.on_plane(10.0, "[VOUT][0] ID[003] push refused \n"))


class Floor(unittest.TestCase):
    @staticmethod
    def rows(traces, locks):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            zb.print_floor(traces, locks)
        rows = {}
        for line in out.getvalue().splitlines():
            parts = line.rsplit(None, 2)
            if len(parts) == 3 and parts[1].lstrip("-").isdigit():
                rows[parts[0].strip()] = (int(parts[1]), int(parts[2]))
        return rows

    def test_the_parts_of_the_floor_and_what_the_service_adds(self):
        tune = {"tune": 5, "tsin": 60, "pmt": 100, "vdec": 300, "pic": 1000}
        # A change without a tune does not count.
        same = {"tsin": 30, "pic": 700}
        rows = self.rows([{"name": "a", "ms": tune}, {"name": "b", "ms": same}], {20: 110, 26: 120})
        self.assertEqual(rows["tables: TS input -> PMT"], (40, 40))
        self.assertEqual(rows["I picture: PMT -> first video unit"], (200, 200))
        self.assertEqual(rows["video lead: first unit -> on the plane"], (700, 700))
        # 5 + 115 (the channels' mean lock) + 40 + 200 + 700.
        self.assertEqual(rows["floor: tune + lock + the three above"], (1060, 1060))
        self.assertEqual(rows["measured - floor (the service's own)"], (-60, -60))

    def test_nothing_without_a_lock_time(self):
        self.assertEqual(self.rows([{"name": "a", "ms": {"tune": 5, "tsin": 60, "pmt": 100, "vdec": 300,
                                                          "pic": 1000}}], {20: None}), {})


class SoundOutputGrowth(unittest.TestCase):
    def test_a_file_started_again_is_not_sound(self):
        g = zb.Growth()
        # Size at the set, the file started again with a new header, then PCM.
        seen = [g.grew(size) for size in (96044, 96044, 44, 44, 4652)]
        self.assertEqual(seen, [False, False, False, False, True])

    def test_growth_from_the_first_size(self):
        g = zb.Growth()
        self.assertEqual([g.grew(size) for size in (500, 500, 900)], [False, False, True])


if __name__ == "__main__":
    unittest.main()
