#!/usr/bin/env python3
"""Every command code through the transport to pelmora on the simulated air
(and the codes that only run locally through the console), one table of cases:
what each sends, the log line it must print (or must not), the notification
and the reply it must give.

  handlers.py BUILD_DIR ROOT       (run inside a network namespace of its own)

The service runs stand-alone (so that the console is read) in Japan; channel
27 of the sample air is scanned first so that the sets find their rows and the
broadcast time becomes readable. Payloads shorter than their command's are
sent as raw datagrams: each is dropped with its line and runs nothing.
Every process started here is stopped by its id.
"""
import os
import sqlite3
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "proc_air"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from svcrig import Rig  # noqa: E402
from svc_harness import check, exit_status, finish, output_properties  # noqa: E402

BUILD, ROOT = sys.argv[1], sys.argv[2]
TOOLS = os.path.join(BUILD, "tools")
CH27 = 26                      # plan index of channel 27
H = "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_"

# Payload sizes of the posters (bytes); 147 has none.
SIZES = {7: 4, 16: 20, 49: 24, 50: 24, 65: 4, 144: 4, 145: 16, 146: 8, 148: 4, 149: 20, 150: 8, 151: 4,
         152: 16, 153: 8, 154: 8, 155: 8, 156: 8, 157: 8, 158: 4, 159: 8, 160: 8, 161: 8, 162: 8, 163: 8,
         164: 8, 166: 8, 168: 32, 170: 8, 171: 4, 172: 8, 173: 8, 174: 8, 175: 4, 176: 8, 177: 8, 178: 24,
         179: 12, 182: 16, 183: 24, 184: 8}
LOCAL_ONLY = (146, 147, 157, 158, 160, 171, 178, 179)


DISPATCH = r"\[kvo_ipc_pvl_vidirizoz_player_dispatch\]"


def refused(code, name, value, values):
    """The line of command CODE (poster NAME) refused over the transport for VALUE ("volume 250")
    outside VALUES ("0 to 100")."""
    return r"%s command %d \(%s\) refused: %s is out of range \(%s\), nothing changed$" % (
        DISPATCH, code, name, value, values)


def db_rows(where=""):
    path = os.path.join(ROOT, "kvo_data", "ISDBT_CH_HOME.db")
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(path)
    try:
        return db.execute("SELECT channelNumber, threedigitNumber, serviceID, serviceType FROM channels " +
                          where).fetchall()
    finally:
        db.close()


def raw(code, payload):
    """One datagram of command CODE carrying PAYLOAD (bytes) to the service's port."""
    header = struct.pack("<B3xIIIiIIi", 0, 1, 1, 7, code, len(payload), len(payload), 0)
    path = os.path.join(ROOT, "tmp", "raw.bin")
    with open(path, "wb") as f:
        f.write(header + payload)
    subprocess.run([os.path.join(TOOLS, "kvo-ipc"), "--root", ROOT, "raw", path], check=True, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, KVO_PLATFORM_ROOT=ROOT))


def send(code, *words):
    """Command CODE with WORDS, padded with zeros to its poster's size (every code goes: the
    user-interface half would refuse the local-only ones)."""
    payload = struct.pack("<%di" % len(words), *words)
    raw(code, payload + b"\0" * max(0, SIZES.get(code, 0) - len(payload)))


def reply(rig, code, *words):
    """The words of the reply to CODE (it reaches the rig's port-130 listener), or None."""
    t = rig.now()
    send(code, *words)
    got = rig.wait_note(code, 5, t)
    return got[2] if got else None


def barrier(rig):
    """Waits until every command sent before has run (the transport runs them in order)."""
    check(reply(rig, 170) is not None, "the service answers 170")


def run_case(rig, how, args, line, note=None, absent=None, seconds=10):
    """Sends ARGS (transport words, or a console line) and checks the log LINE (a regular expression),
    the notification NOTE (code, words or None) and that ABSENT does not appear."""
    t = rig.now()
    if how == "ipc":
        send(*args)
    else:
        rig.console(args)
    what = "%s %s" % (how, args)
    if line is not None:
        hit = rig.wait_line(line, seconds, t)
        check(hit is not None, "%s logs /%s/" % (what, line))
    if note is not None:
        code, words = note
        got = rig.wait_note(code, seconds, t, where=lambda w: words is None or w == words)
        check(got is not None, "%s answers %d %s" % (what, code, words if words is not None else ""))
    if absent is not None:
        barrier(rig)
        check(rig.find_line(absent, t) is None, "%s: no /%s/" % (what, absent))
    return t


def main():
    rig = Rig(BUILD, ROOT, ["-standalone", "1"])
    try:
        check(rig.wait_line(r"\[KVO_PVL_VIDIRIZOZ_CUI_Poll\] console ready", 20) is not None,
              "pelmora starts and reads its console")

        # Nothing set yet: 168 replies zeros, the EPG request has no channel, an audio track is refused.
        check(reply(rig, 168) == [0] * 8, "168 without a channel: all eight words 0")
        # The line is a line of its own (nothing printed after it joins it).
        run_case(rig, "ipc", (149, 0, 0, 0, 0), r"^\[ISDBT\] !!!!!! No Service Channel !+ ?$", note=(126, [0]))
        run_case(rig, "ipc", (162, 1), None, absent=r"AudioTrack Count")

        # Channel 27, then its full-seg service by three-digit number and by service id.
        run_case(rig, "ipc", (145, CH27, 0, 1), r"\[%sScanSingle:1190\] CH\[%d\] SCAN" % (H, CH27),
                 note=(117, None), seconds=40)
        rows = db_rows("WHERE channelNumber=%d" % CH27)
        full = [r for r in rows if r[3] == 0x01]
        check(len(full) == 1, "27 has one full-seg service (%s)" % rows)
        if len(full) != 1:
            return
        _, number, sid, _ = full[0]
        # A set of a channel that is not in the list answers 120 with 0.
        run_case(rig, "ipc", (49, CH27, 999, 0, 0, 0),
                 r"\[%sSet:685\] Failed to find ChannelNo\[%d\], ThreeDigitNo\[999\]" % (H, CH27), note=(120, [0]))
        run_case(rig, "ipc", (50, CH27, 0x7777, 0, 0, 0),
                 r"\[%sSet2:906\] Failed to find ChannelNo\[%d\], ServiceID\[30583\]" % (H, CH27),
                 note=(120, [0]))
        run_case(rig, "ipc", (49, CH27, number, 0, 0, 0),
                 r"\[%sSet:681\] ChannelNo\[%d\], ThreeDigitNo\[%d\]" % (H, CH27, number), note=(120, [1]),
                 seconds=15)
        run_case(rig, "ipc", (50, CH27, sid, 7, 0, 0),
                 r"\[%sSet2:922\] uiServiceType\(1\)" % H, note=(120, [1]), seconds=15)

        # The broadcast time once the service plays: valid with a plausible date.
        words = None
        for _ in range(60):
            words = reply(rig, 168)
            if words and words[7] == 1:
                break
            time.sleep(0.5)
        check(words is not None and words[7] == 1 and 2000 <= words[1] <= 2100 and 1 <= words[2] <= 12,
              "168 while playing: a valid broadcast time (%s)" % words)

        # Refused sets while playing: answered with 120 and 0, and the play goes on (the channel
        # stays set: 168 still gives the broadcast time).
        run_case(rig, "console", "set -c 26 -t 999",
                 r"\[%sSet:685\] Failed to find ChannelNo\[26\], ThreeDigitNo\[999\]" % H, note=(120, [0]))
        run_case(rig, "ipc", (50, 20, 0x9999, 0, 0, 0),
                 r"\[%sSet2:906\] Failed to find ChannelNo\[20\], ServiceID\[39321\]" % H, note=(120, [0]))
        run_case(rig, "ipc", (49, 999, 1, 0, 0, 0),
                 r"\[%sSet\] ChannelNo\[999\] is not in the channel plan: refused" % H, note=(120, [0]))
        # A value out of its range is refused before the handler, answered the same way.
        run_case(rig, "ipc", (49, -1, -1, 0, 0, 0),
                 r"%s command 49 \(Set\) refused: channel -1 is out of range \(0 and up\), nothing changed$" % DISPATCH,
                 note=(120, [0]), absent=r"%sSet:681" % H)
        words = reply(rig, 168)
        check(words is not None and words[7] == 1, "after the refused sets the channel still plays (168: %s)" % words)

        cases = [
            # code and words (or a console line), log line, notification, must not appear
            ("ipc", (148, 1), r"\[DATE\] +\d{4}/", None, None),
            # The set of track 7 kept 3.
            ("ipc", (162, 3), r"\[%sSetAudioTrack\] AudioTrack Count\(\d+\) Current index\(3\)" % H, None, None),
            ("ipc", (162, 1), r"\[%sSetAudioTrack\] AudioTrack Count\(\d+\) Change index\(1\)" % H, None, None),
            ("ipc", (162, 1), r"\[%sSetAudioTrack\] AudioTrack Count\(\d+\) Current index\(1\)" % H, None, None),
            ("ipc", (162, 9), r"\[%sSetAudioTrack\] AudioTrack Count\(\d+\) $" % H, None, None),
            ("ipc", (163, 1), r"\[%sSetAudioMode\] Set Audio Mode\(1\)" % H, None, None),
            # Values out of their range: refused with one line, the handler does not run.
            ("ipc", (164, 250), refused(164, "SetAudioVolume", "volume 250", "0 to 100"), None,
             r"%sSetAudioVolume" % H),
            ("ipc", (164, -5), refused(164, "SetAudioVolume", "volume -5", "0 to 100"), None,
             r"%sSetAudioVolume" % H),
            ("ipc", (164, 40), r"\[%sSetAudioVolume\] Audio Volume level\(40\)" % H, None, None),
            ("ipc", (166, 3), refused(166, "SetAudioMute", "mute 3", "0 to 1"), None, r"%sSetAudioMute" % H),
            ("ipc", (166, 1), r"\[%sSetAudioMute\] Audio Volume level\(40\) Mute\(1\)" % H, None, None),
            ("ipc", (166, 0), r"\[%sSetAudioMute\] Audio Volume level\(40\) Mute\(0\)" % H, None, None),
            ("ipc", (161, 7), refused(161, "SetScreenMode", "screen mode 7", "0 to 2"), None,
             r"%sSetScreenMode" % H),
            ("ipc", (182, 0, 0, 0), None, None, r"%sSetVideoDisplayConfig" % H),
            ("ipc", (184, 1), r"\[%sSetTunerPower:2091\] onoff\[1\]" % H, None, None),
            ("ipc", (152, 1, 2, 1), r"\[%sSetSUBTITLE:1433\] onoff\[1\] stindex\[2\] siindex\[1\]" % H, None, None),
            ("ipc", (153, 0), r"\[%sSetSUBTITLE_Display:1456\] onoff\[0\]" % H, None, None),
            ("ipc", (154, 1), r"\[%sSetSUBTITLE_Subtitle:1475\] subtitle index\[1\]" % H, None, None),
            ("ipc", (155, 2), r"\[%sSetSUBTITLE_SuperImpose:1494\] supoerimpose index\[2\]" % H, None, None),
            ("ipc", (156, 1), r"\[%sEnableDualChannel:1540\] enable\(1\)" % H, None, None),
            ("ipc", (150, 0), r"\[%sHandOver:1418\] onoff\[0\]" % H, None, None),
            ("ipc", (159, 5), refused(159, "SetChannelDBIndex", "channel database index 5", "0 to 1"), None,
             r"Set Channel DB Index\[5\]"),
            ("ipc", (159, 0), r"\[VIDIRIZOZ\] Set Channel DB Index\[0\]", None, None),
            ("ipc", (172, 0), r"\[%sSetParentalLock:1962\] Set Parental Lock\(0\)" % H, (131, None), None),
            ("ipc", (173, 2), r"\[%sSetAgeRateForParentalLock:1976\] Set Age Ratea\(2\)" % H, (131, None), None),
            ("ipc", (173, 0), r"Set Age Ratea\(0\)", (131, None), None),
            ("ipc", (174, 13), r"\[%sSetAreaPrefectureRegionID:1991\] Set Area prefecture RegionID\(13\)" % H,
             None, None),
            ("ipc", (177, 1), r"\[%sNotifyGUIStatus:2061\] menu mode\(1\)" % H, None, None),
            ("ipc", (177, 0), r"menu mode\(0\)", None, None),
            ("ipc", (149, 0, 0, 0, 1),
             r"\[%sEPGUpdate:1398\] DayOffset\[0\] iChannelNo\[%d\] iServiceID\[%d\] fReqFlag\[1\]" % (H, CH27, sid),
             (126, [1]), None),
            ("ipc", (144,), r"\[%sScanStop:1206\] $" % H, None, None),
            # Local-only codes: ignored over the transport, run from the console.
            ("ipc", (146, 10), None, None, r"%sPreset" % H),
            ("ipc", (147,), None, None, r"CHANNEL LIST"),
            ("ipc", (157, 1), None, None, r"%sSetDualChannel" % H),
            ("ipc", (158,), None, None, r"Tuner Signal Strength"),
            ("ipc", (160, 2), None, None, r"Set Video Output Path"),
            ("ipc", (171,), None, None, r"%sClearFB" % H),
            ("ipc", (178, 1, 2, 3, 4, 5), None, None, r"%sHookMallocInfo" % H),
            ("ipc", (179, 0, 0, 0), None, None, r"%sLogSignalStatus" % H),
            ("console", "preset -a 10", r"\[%sPreset:1219\] AreaCode\[10\]" % H, None, None),
            ("console", "show", r" \[HOME DB\]          CHANNEL LIST \[ Total Scanned Channels \(00\d\) \]", None,
             None),
            ("console", "getsignal", r"\[VIDIRIZOZ\] Tuner Signal Strength \[\d+\]", None, None),
            ("console", "dualset -i 0", r"\[%sSetDualChannel:1553\] index\[0\]" % H, None, None),
            ("console", "hookmalloc -m 1 -a 2 -b 3 -c 4 -d 5",
             r"\[%sHookMallocInfo:2075\] Mode\(1\) p1\(2\)p2\(3\)p3\(4\)p4\(5\)" % H, None, None),
            ("console", "log", r"\[%sLogSignalStatus:2105\] fStart\(0\) fStop\(0\) fDebugToggle\(0\)" % H, None,
             None),
            ("console", "clearfb", r"\[%sClearFB:1935\] $" % H, None, None),
            ("console", "setdisplay -o 2", r"\[VIDIRIZOZ\] Set Video Output Path\[2\] Width\[\d+\]Height\[\d+\]",
             None, None),
            # Stops: each ends play and says so.
            ("ipc", (7,), r"\[%sPlayStop:1509\] $" % H, (121, None), None),
            ("ipc", (151,), r"\[%sHandOverStop:1523\] $" % H, (122, None), None),
            # Scan type 1 is refused by the tuner manager; the handler has stopped and still asks.
            ("ipc", (16, 1, 0, 10, 15), r"\[%sScan:1172\] Scan Type\[1\] CountryCode\[0\] AreaCode\[10\] \[15\]" % H,
             (116, None), None),
        ]
        for how, args, line, note, absent in cases:
            run_case(rig, how, args, line, note, absent)
        check(reply(rig, 170) == [0, 1], "170 replies the tuner's country (0) and 1")

        # The output resolution: the properties follow a non-zero size, a zero size leaves them.
        run_case(rig, "ipc", (183, 1, 0, 0, 7, 0), None, absent=r"%sSetResolution" % H)
        check(output_properties(ROOT).get("persist.sys.hdmi_resolution") != "7", "183 with size 0: no property")
        run_case(rig, "ipc", (183, 1, 1280, 720, 4, 0), None, absent=r"%sSetResolution" % H)
        props = output_properties(ROOT)
        check(props.get("persist.sys.hdmi_resolution") == "4" and props.get("persist.sys.hdmi_detected_res") == "0",
              "183 with 1280 x 720: the resolution properties (%s)" % props)

        # Short payloads: every code with a payload, four bytes short, is dropped with its line.
        for code, size in sorted(SIZES.items()):
            t = rig.now()
            raw(code, b"\x01" * (size - 4))
            hit = rig.wait_line(r"command %d dropped: payload of %d bytes, %d expected" % (code, size - 4, size),
                                5, t)
            check(hit is not None, "%d with %d bytes: dropped with its line" % (code, size - 4))
        # Unknown codes: nothing runs, the service goes on.
        for code in (0, 165, 167, 169, 180, 181, 185, 9999, -3):
            raw(code, b"\x00" * 8)
        barrier(rig)

        # The databases: index 2 and -1 are refused, delete nothing and answer 124 with 0; then everything goes.
        before = len(db_rows())
        run_case(rig, "ipc", (176, 2), refused(176, "DeleteChannelDB", "channel database index 2", "0 to 1"),
                 note=(124, [0]), absent=r"delete ch db index\(2\)")
        run_case(rig, "ipc", (176, -1), refused(176, "DeleteChannelDB", "channel database index -1", "0 to 1"),
                 note=(124, [0]), absent=r"delete ch db index\(-1\)")
        check(before > 0 and len(db_rows()) == before, "176 with 2 and -1: the rows stay (%d)" % before)
        run_case(rig, "ipc", (175,), r"\[%sDeleteAllDB:2007\] $" % H, note=(123, [1]))
        check(db_rows() == [], "175: no channel rows left")

        t = rig.now()
        send(65)
        status = exit_status(rig.service, 15)
        check(status == 0, "65 ends pelmora with status 0 (%s)" % status)
    finally:
        rig.stop()


main()
finish()
