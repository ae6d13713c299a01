#!/usr/bin/python3
"""Makes the caption and UI font from Debian's VL Gothic.

The caption renderer draws the private-use values of the additional-symbol
table (captions/text/arib_tables.cpp) as code points. This adds a cmap entry
for each of them that points at the glyph of the symbol's reference text
(captions/text/arib_addsym_reference.h) when that text is one character the
font has; the rest of the font is left as it is.

usage: gen_caption_font.py [--source VL-Gothic-Regular.ttf] [--reference HEADER] OUT.ttf
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "toolargs"))
from tool_args import script_arguments  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..")
SOURCE = "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf"
REFERENCE = os.path.join(ROOT, "captions", "text", "arib_addsym_reference.h")


def reference_table(path):
    """{private-use value: reference text} from the generated header."""
    out = {}
    pattern = re.compile(r'\{0x([0-9A-F]{4}), 0x[0-9A-F]{4}, "((?:\\x[0-9a-f]{2})*)"\}')
    for m in pattern.finditer(open(path).read()):
        raw = bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", m.group(2)))
        out[int(m.group(1), 16)] = raw.decode("utf-8")
    return out


def main():
    p = script_arguments("gen_caption_font.py", __doc__,
                         "python3 tools/gen-caption-font/gen_caption_font.py /tmp/font.ttf")
    p.add_argument("--source", default=SOURCE)
    p.add_argument("--reference", default=REFERENCE)
    p.add_argument("out")
    a = p.parse_args()
    try:
        from fontTools.ttLib import TTFont
    except ImportError:
        print("gen_caption_font: python3-fonttools is missing", file=sys.stderr)
        return 77
    if not os.path.exists(a.source):
        print(f"gen_caption_font: {a.source} is missing (fonts-vlgothic)", file=sys.stderr)
        return 77
    font = TTFont(a.source)
    best = font.getBestCmap()
    added = 0
    for value, text in sorted(reference_table(a.reference).items()):
        if len(text) != 1 or ord(text) not in best:
            continue
        glyph = best[ord(text)]
        for table in font["cmap"].tables:
            if table.isUnicode() and table.format in (4, 12):
                table.cmap[value] = glyph
        added += 1
    tmp = a.out + ".tmp"
    font.save(tmp)
    os.replace(tmp, a.out)
    print(f"gen_caption_font: {a.out}: {added} private-use symbols mapped", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
