#!/usr/bin/env python3
"""kvo-caprender on the sample air: every caption of the descriptions is
shown at its PTS, and the code points that reached the font renderer for that
show are the caption's text (blanks drawn as ideographic spaces, ASCII in full
width on Japanese services).

usage: check_caprender.py TOOL WORK BROADCAST_DIR KVO_AIR FONT
Exit 77 when the font or the broadcast builder is missing.
"""
import glob
import os
import subprocess
import sys


def plain(text):
    out = []
    for ch in text:
        o = ord(ch)
        if ch in " \u3000":
            continue
        out.append(chr(o - 0xFEE0) if 0xFF01 <= o <= 0xFF5E else ch)
    return "".join(out)


def main():
    tool, work, broadcast_dir, kvo_air, font = sys.argv[1:6]
    if not os.path.exists(font):
        print("caption font not installed")
        return 77
    sys.path.insert(0, broadcast_dir)
    try:
        import tomllib
        from kvobroadcast import mux
    except ImportError as e:
        print(f"cannot load the broadcast builder: {e}")
        return 77
    air = os.path.join(work, "sim", "air")
    if not glob.glob(os.path.join(air, "*.ts")):
        subprocess.run([kvo_air, work], check=True, stdout=subprocess.DEVNULL)
    checked = failed = 0
    for desc in sorted(glob.glob(os.path.join(broadcast_dir, "samples", "*.toml"))):
        b = tomllib.load(open(desc, "rb"))
        brazil = b["country"] == "brazil"
        onesegs = [x for x in b.get("services", []) if x.get("kind") == "oneseg"]
        for s in b.get("services", []):
            if not s.get("captions"):
                continue
            oneseg = s.get("kind") == "oneseg"
            btype = (2 if brazil else 1) if oneseg else (4 if brazil else 3)
            found = False
            for ts in sorted(glob.glob(os.path.join(air, "*.ts"))):
                args = [tool, "--root", os.path.join(work, "render-root"), "--font", font, "--type", str(btype)]
                if oneseg:
                    args += ["--pid", hex(0x0185 + 0x10 * onesegs.index(s)), "--output", "lcd"]
                args += [ts, os.path.join(work, "shots", os.path.basename(ts) + f"-{btype}")]
                r = subprocess.run(args, capture_output=True)
                shows = {}
                for line in r.stdout.decode("utf-8", "replace").splitlines():
                    parts = line.split(" ", 6)
                    if len(parts) >= 6 and parts[0].isdigit() and parts[5] == "text":
                        shows[int(parts[0])] = plain(parts[6] if len(parts) > 6 else "")
                texts = [plain(c["text"]) for c in s["captions"]]
                if r.returncode != 0 or not all(t in shows.values() for t in texts):
                    continue
                found = True
                for c in s["captions"]:
                    pts = int(round((c["at"] + mux.CLOCK0 + mux.DELAY) * 1000))
                    checked += 1
                    if shows.get(pts) != plain(c["text"]):
                        failed += 1
                        print(f"{s.get('name')}: at {pts} ms drew {shows.get(pts)!r}, want {plain(c['text'])!r}")
                break
            if not found:
                failed += 1
                print(f"{os.path.basename(desc)} {s.get('name')}: no stream shows its captions")
    print(f"{checked} captions checked")
    return 1 if failed or not checked else 0


sys.exit(main())
