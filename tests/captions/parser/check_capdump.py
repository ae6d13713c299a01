#!/usr/bin/env python3
"""kvo-capdump against known text.

es-text TOOL DIR: for every DIR/*.es, the --es-text output equals DIR/*.es.txt
byte for byte, once two cells where the decoder that made the texts differs
from our additional-symbol table are mapped (0x7D6F: U+2048 there, U+2049
here; 0x7D7A: U+266B there, U+266C here).

sample-air TOOL WORK BROADCAST_DIR KVO_AIR: lays out the sample air under WORK
(once) and checks that each service's captions dump with the text and the PTS
of its description.
Exit 77 when the input is missing.
"""
import glob
import os
import subprocess
import sys


def es_text(tool, folder):
    files = sorted(glob.glob(os.path.join(folder, "*.es")))
    if not files:
        print(f"no caption dumps in {folder}")
        return 77
    failed = 0
    for es in files:
        want = open(es + ".txt", "rb").read().decode("utf-8")
        want = want.replace("\u2048", "\u2049").replace("\u266b", "\u266c")
        got = subprocess.run([tool, "--es-text", es], check=True, capture_output=True).stdout.decode("utf-8")
        if got != want:
            failed += 1
            gl, wl = got.splitlines(), want.splitlines()
            for i, (g, w) in enumerate(zip(gl, wl)):
                if g != w:
                    print(f"{os.path.basename(es)}:{i + 1}:\n  got  {g!r}\n  want {w!r}")
                    break
            else:
                print(f"{os.path.basename(es)}: {len(gl)} lines, want {len(wl)}")
        else:
            print(f"{os.path.basename(es)}: equal ({len(want.splitlines())} lines)")
    return 1 if failed else 0


def sample_air(tool, work, broadcast_dir, kvo_air):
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
    failed = 0
    checked = 0
    for desc in sorted(glob.glob(os.path.join(broadcast_dir, "samples", "*.toml"))):
        b = tomllib.load(open(desc, "rb"))
        tss = sorted(glob.glob(os.path.join(air, "*.ts")))
        for k, s in enumerate([s for s in b.get("services", []) if s.get("captions")]):
            oneseg = s.get("kind") == "oneseg"
            brazil = b["country"] == "brazil"
            btype = (2 if brazil else 1) if oneseg else (4 if brazil else 3)
            # The service's stream: the one whose PMTs list its caption PID.
            for ts in tss:
                args = [tool, "--type", str(btype), ts]
                if oneseg:
                    n = [x for x in b["services"] if x.get("kind") == "oneseg"].index(s)
                    args[3:3] = ["--pid", hex(0x0185 + 0x10 * n)]
                r = subprocess.run(args, capture_output=True)
                out = r.stdout.decode("utf-8")
                if r.returncode != 0 or "statement group" not in out:
                    continue
                texts = [c["text"] for c in s["captions"]]
                if not all(t.replace(" ", "") in _plain(out) for t in texts):
                    continue
                for c in s["captions"]:
                    pts = int(round((c["at"] + mux.CLOCK0 + mux.DELAY) * 1000))
                    block = _pes_block(out, pts)
                    checked += 1
                    if block is None or c["text"].replace(" ", "") not in _plain(block):
                        failed += 1
                        print(f"{os.path.basename(desc)} {s.get('name')}: {c['text']!r} at {pts} ms not found in {ts}")
                break
            else:
                failed += 1
                print(f"{os.path.basename(desc)} {s.get('name')}: no stream carries its captions")
    print(f"{checked} captions checked")
    return 1 if failed or not checked else 0


def _plain(text):
    """Text without tags, blanks and line ends; full-width ASCII as ASCII."""
    out = []
    depth = 0
    for ch in text:
        if ch == "<" or ch == "[":
            depth += 1
        elif (ch == ">" or ch == "]") and depth:
            depth -= 1
        elif not depth and ch not in " \n":
            o = ord(ch)
            out.append(chr(o - 0xFEE0) if 0xFF01 <= o <= 0xFF5E else ch)
    return "".join(out)


def _pes_block(out, pts):
    blocks = out.split("\nPES ")
    for b in blocks:
        if f" pts {pts} ms " in b:
            return b
    return None


def main():
    if sys.argv[1] == "es-text":
        if not os.path.isdir(sys.argv[3]):
            print("test data absent")
            return 77
        return es_text(sys.argv[2], sys.argv[3])
    return sample_air(*sys.argv[2:6])


sys.exit(main())
