#!/usr/bin/env python3
"""Generates the constant tables of the MPEG audio Layer II / Layer III decoders.

Reads the numeric tables (plain text, one row per line, '#' comments) from the
tables folder and writes codecs/mpa/mpa_tables.h and codecs/mpa/mpa_tables.cpp.
Everything that is a formula (power law, cosines, windows) is computed here too,
so that the decoders carry no floating point at run time.

usage: gen_mpa_tables.py TABLES_DIR OUT_DIR
"""
import math
import os
import sys
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "toolargs"))
from tool_args import script_arguments  # noqa: E402


def rows(tables, name):
    out = []
    with open(os.path.join(tables, name), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            out.append(line.split())
    return out


def q(v, bits):
    """Rounds v * 2^bits to the nearest integer."""
    return int(math.floor(v * (1 << bits) + 0.5))


class Out:
    def __init__(self):
        self.h = []
        self.c = []

    def array(self, ctype, name, dims, values, per_line=12):
        flat = []

        def walk(v):
            if isinstance(v, (list, tuple)):
                for x in v:
                    walk(x)
            else:
                flat.append(int(v))

        walk(values)
        size = 1
        for d in dims:
            size *= d
        assert len(flat) == size, (name, len(flat), size)
        dim = "".join("[%d]" % d for d in dims)
        self.h.append("extern const %s %s%s;" % (ctype, name, dim))
        body = []
        for i in range(0, len(flat), per_line):
            body.append("    " + ", ".join(str(x) for x in flat[i:i + per_line]) + ",")
        self.c.append("const %s %s%s = {\n%s\n};\n" % (ctype, name, dim, "\n".join(body)))


# ---------------------------------------------------------------- header tables
def header_tables(t, o):
    br = {}
    for r in rows(t, "mp_header_bitrates.txt"):
        br[(int(r[0]), int(r[1]))] = [int(x) for x in r[2:]] + [0]
    # [row][index]: row 0 = MPEG-2 / 2.5 (ID bit 0), row 1 = MPEG-1.
    o.array("int16_t", "t_bitrate_2", [2, 16], [br[(2, 2)], br[(1, 2)]])
    o.array("int16_t", "kBitrateL3", [2, 16], [br[(2, 3)], br[(1, 3)]])


# ---------------------------------------------------------------- Layer II
L2_LEVELS = [0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535]


def alloc_table(t, name):
    out = []
    for r in rows(t, name):
        sb, nbal = int(r[0]), int(r[1])
        levels = [int(x) for x in r[2:]]
        assert sb == len(out) and len(levels) == 1 << nbal, name
        cls = [L2_LEVELS.index(v) for v in levels]
        out.append((nbal, cls + [0] * (16 - len(cls))))
    return out


def layer2_tables(t, o):
    # Frame length factors (144000 / fs * 2^18, rounded up a little so that the
    # shift never falls one byte short) for 44.1, 48, 32 kHz.
    o.array("int32_t", "sampling_frequency", [3], [855975, 786450, 1179650])

    a = alloc_table(t, "mp2_l2_alloc_B2a.txt")
    b = alloc_table(t, "mp2_l2_alloc_B2b.txt")
    c = alloc_table(t, "mp2_l2_alloc_B2c.txt")
    d = alloc_table(t, "mp2_l2_alloc_B2d.txt")
    lsf = alloc_table(t, "mp2_l2_alloc_lsf_B1.txt")
    assert b[:27] == a, "B.2a must be the first 27 rows of B.2b"
    assert d[:8] == c, "B.2c must be the first 8 rows of B.2d"
    assert len(b) == 30 and len(d) == 12 and len(lsf) == 30
    for name, tab in (("1", b), ("3", d), ("MPG2", lsf)):
        o.array("uint8_t", "t_nbal" + name, [len(tab)], [n for n, _ in tab])
        o.array("uint8_t", "t_alloc" + name, [len(tab), 16], [cl for _, cl in tab], 16)

    # Scale factors 2^(1 - i/3) in Q22, with the values this decoder settles on.
    sf = [Fraction(r[1]) for r in rows(t, "mp2_scalefactors.txt")]
    assert len(sf) == 63
    vals = [int(math.floor(float(v) * (1 << 22))) for v in sf] + [0]
    vals[0] = 0x7FFFFF
    for i in (27, 30, 33, 36, 39, 42, 48, 54, 57, 60):
        vals[i] = (1 << 22) * 2 // (1 << (i // 3)) - 1
    vals[34] = 3251
    o.array("int32_t", "t_scalefactor", [64], vals)

    # Quantisation classes 0..17 (0 = nothing allocated).
    qc = rows(t, "mp2_l2_quant_classes.txt")
    grouping, bpc = [0], [0]
    for r in qc:
        grouping.append(int(r[1]) if r[2] == "yes" else 0)
        bpc.append(int(r[4]))
    o.array("uint8_t", "t_grouping", [20], grouping + [0, 0])
    o.array("uint8_t", "t_bpc", [18], bpc)
    o.array("int32_t", "t_c", [18], [0, 5592405, 6710886, 4793490, 7456540, 4473923, 4329603,
                                      4260880, 4227329, 4210752, 4202512, 4198403, 4196353,
                                      4195328, 4194815, 4194559, 4194432, 4194367])
    o.array("int32_t", "t_d", [18], [-8388606, -4194303, -4194303, -6291451, -4194303, -7340027,
                                      -7864315, -8126463, -8257535, -8323071, -8355839, -8372223,
                                      -8380415, -8384511, -8386559, -8387583, -8388095, -8388351])
    o.array("int32_t", "t_nlevels2", [18], [0, 4194304, 2097152, 2097152, 1048576, 1048576,
                                             524288, 262144, 131072, 65536, 32768, 16384, 8192,
                                             4096, 2048, 1024, 512, 256])


# ---------------------------------------------------------------- synthesis
def synthesis_tables(t, o):
    d = [int(r[1]) for r in rows(t, "mp2_synthesis_window_D.txt")]
    assert len(d) == 512
    o.array("int32_t", "kSynthWindowD", [512], d, 16)
    # The window folded for the synthesis history of this decoder: output sample j
    # reads 16 history values of age 0..15; the signs of the matrixing symmetry are
    # folded in (even ages: + below 16, 0 at 16, - above; odd ages: always -).
    def folded():
        out = []
        for j in range(32):
            row = []
            for i in range(16):
                v = d[j + 32 * i]
                if i % 2 == 0:
                    sign = 1 if j < 16 else (0 if j == 16 else -1)
                else:
                    sign = -1
                row.append(sign * v)
            out.append(row)
        return out
    o.array("int32_t", "kSynthWindow", [32, 16], folded(), 16)
    # Constants of the 32-point matrixing: 2 cos((2k+1) pi / 4n) for n = 16, 8, 4, 2, 1,
    # in Q31 kept to 24 significant bits.
    consts = []
    for n in (16, 8, 4, 2, 1):
        for k in range(n):
            v = q(math.cos((2 * k + 1) * math.pi / (4 * n)), 31)
            consts.append(v & ~0xFF)
    o.array("int32_t", "kDct32Cos", [31], consts, 8)


# ---------------------------------------------------------------- Layer III
SFI_RATES = [22050, 24000, 16000, 44100, 48000, 32000, 11025, 12000, 8000]


def huffman(t, o):
    sel = rows(t, "mp3_l3_huffman_table_select.txt")
    linbits = [int(r[3]) for r in sel]
    o.array("uint8_t", "kL3Linbits", [32], linbits, 16)

    flat = []
    starts = [0] * 32
    root_bits = [0] * 32
    built = {}

    def build(codes, bits):
        """codes: list of (len, code, value); returns the index of a level of 2^bits."""
        base = len(flat)
        flat.extend([0] * (1 << bits))
        for i in range(1 << bits):
            leaf = [c for c in codes if c[0] <= bits and (c[1] << (bits - c[0])) >> 0 <= i
                    < ((c[1] + 1) << (bits - c[0]))]
            if leaf:
                ln, _, val = leaf[0]
                flat[base + i] = 0x80000000 | (ln << 16) | val
                continue
            sub = [(ln - bits, code & ((1 << (ln - bits)) - 1), val) for ln, code, val in codes
                   if ln > bits and (code >> (ln - bits)) == i]
            assert sub, "incomplete code"
            sub_bits = min(4, max(ln for ln, _, _ in sub))
            idx = build(sub, sub_bits)
            assert idx < (1 << 24)
            flat[base + i] = (sub_bits << 24) | idx
        return base

    for r in sel:
        ts = int(r[0])
        if r[1] == "none":
            continue
        tab = int(r[1])
        if tab not in built:
            codes = []
            for row in rows(t, "mp3_l3_huffman_table%02d.txt" % tab):
                ln, code, x, y = int(row[1]), int(row[2]), int(row[4]), int(row[5])
                codes.append((ln, code, (x << 8) | y))
            rb = min(6, max(c[0] for c in codes))
            built[tab] = (build(codes, rb), rb)
        starts[ts], root_bits[ts] = built[tab]
    o.array("uint32_t", "kL3HuffTree", [len(flat)], flat, 8)
    o.array("uint16_t", "kL3HuffStart", [32], starts, 16)
    o.array("uint8_t", "kL3HuffRootBits", [32], root_bits, 16)

    # count1 table A, looked up with the 6 bits after a leading 0 bit:
    # bits 0-7 code length (with the 0 bit), bits 8-11 the flags of y, x, w, v.
    a = rows(t, "mp3_l3_count1_tableA.txt")
    tab = [0] * 64
    for r in a:
        ln, code = int(r[1]), int(r[2])
        v, w, x, y = (int(z) for z in r[4:8])
        flags = (v << 3) | (w << 2) | (x << 1) | y
        if ln == 1:
            continue  # the one-bit code '1' is handled before the lookup
        rest = ln - 1
        lo = (code & ((1 << rest) - 1)) << (6 - rest)
        for i in range(lo, lo + (1 << (6 - rest))):
            tab[i] = ln | (flags << 8)
    assert all(tab), "count1 table A must cover all 6-bit patterns after a 0"
    o.array("uint16_t", "kL3Count1A", [64], tab, 16)


def layer3_tables(t, o):
    long_rows = {}
    short_rows = {}
    for r in rows(t, "mp3_l3_sfb_long.txt"):
        if r[2] == "start":
            long_rows[int(r[0])] = [int(x) for x in r[3:]]
    for r in rows(t, "mp3_l3_sfb_short.txt"):
        if r[2] == "start":
            short_rows[int(r[0])] = [int(x) for x in r[3:]]
    o.array("uint16_t", "kL3BandLong", [9, 23], [long_rows[f] for f in SFI_RATES], 23)
    o.array("uint8_t", "kL3BandShort", [9, 14], [short_rows[f] for f in SFI_RATES], 14)

    slen = rows(t, "mp3_l3_slen.txt")
    o.array("uint8_t", "kL3Slen", [16, 2], [[int(r[1]), int(r[2])] for r in slen], 16)
    nr = rows(t, "mp3_l3_lsf_nr_of_sfb.txt")
    kinds = {"long": 0, "short": 1, "mixed": 2}
    tab = [[[0] * 4 for _ in range(3)] for _ in range(6)]
    for r in nr:
        tab[int(r[0])][kinds[r[1]]] = [int(x) for x in r[2:6]]
    o.array("uint8_t", "kL3NrOfSfb", [6, 3, 4], tab, 12)
    o.array("uint8_t", "kL3Pretab", [22], [int(r[1]) for r in rows(t, "mp3_l3_pretab.txt")], 22)

    huffman(t, o)

    o.array("int32_t", "kL3Pow43Small", [16], [q(x ** (4.0 / 3.0), 13) for x in range(16)], 8)
    pw = []
    for x in range(1039):
        if x <= 56:
            pw.append(q(x ** (4.0 / 3.0), 13) * 16)
        else:
            pw.append(q(x ** (4.0 / 3.0), 17))
    o.h += [
        "// x^(4/3) in Q17 for x = 0..1038: up to 56 rounded in Q13 (then times 16),",
        "// above in Q17. The AAC decoder's table of the same function (QZ_pow43Tab of",
        "// codecs/aac/aac_tables.h) rounds the Q17 value to a multiple of 16 below 128",
        "// instead, so 66 entries differ by up to 16 (one step of the Q13 read); each",
        "// decoder's output depends on its own table, so the two stay apart.",
    ]
    o.array("int32_t", "kL3Pow43", [1039], pw, 8)
    o.array("int32_t", "kL3GainMul", [4], [q(2 ** (f / 4.0) / 2, 31) for f in range(4)])
    is_ratio = []
    for p in range(7):
        tn = math.tan(p * math.pi / 12)
        v = 1.0 / (1.0 + tn) if p < 6 else 0.0
        is_ratio.append(q(v, 30))
    o.array("int32_t", "kL3IsRatio", [7], is_ratio)
    o.array("int32_t", "kL3IsLsf", [4], [q(2 ** (-f / 4.0), 30) for f in range(4)])

    ci = [float(r[1]) for r in rows(t, "mp3_l3_alias_ci.txt")]
    o.array("int32_t", "kL3AliasCs", [8], [q(1 / math.sqrt(1 + c * c), 31) for c in ci])
    o.array("int32_t", "kL3AliasCa", [8], [q(c / math.sqrt(1 + c * c), 31) for c in ci])

    # Hybrid filter bank windows in Q30: block types 0, 1, 3 (36 values) and short (12).
    def sin36(i):
        return math.sin(math.pi / 36 * (i + 0.5))

    def sin12(i):
        return math.sin(math.pi / 12 * (i + 0.5))

    w0 = [sin36(i) for i in range(36)]
    w1 = [sin36(i) for i in range(18)] + [1.0] * 6 + [sin12(i - 18) for i in range(24, 30)] + [0.0] * 6
    w3 = [0.0] * 6 + [sin12(i - 6) for i in range(6, 12)] + [1.0] * 6 + [sin36(i) for i in range(18, 36)]
    o.array("int32_t", "kL3WinLong", [4, 36],
            [[q(v, 30) for v in w] for w in (w0, w1, w0, w3)], 12)
    o.array("int32_t", "kL3WinShort", [12], [q(sin12(i), 30) for i in range(12)])
    # Long blocks: the 18-point DCT-IV runs as 2cos weights, an 18-point DCT-II
    # split into two 9-point DCT-IIs (the odd half again through 2cos weights).
    # Constants in Q24.
    o.array("int32_t", "kL3Dct18Weight", [18],
            [q(2 * math.cos((2 * k + 1) * math.pi / 72), 24) for k in range(18)], 9)
    o.array("int32_t", "kL3Dct9Weight", [9],
            [q(2 * math.cos((2 * k + 1) * math.pi / 36), 24) for k in range(9)], 9)
    o.array("int32_t", "kL3Dct9", [9, 4],
            [[q(math.cos(math.pi * m * (2 * k + 1) / 18), 24) for k in range(4)] for m in range(9)], 4)
    # Short blocks: the 6-point DCT-IV kernel in Q28.
    o.array("int32_t", "kL3Dct6", [6, 6],
            [[q(math.cos(math.pi / 24 * (2 * m + 1) * (2 * k + 1)), 28) for k in range(6)]
             for m in range(6)], 6)


def main():
    ap = script_arguments("gen_mpa_tables.py", __doc__,
                          "python3 tools/gen-mpa-tables/gen_mpa_tables.py ../shared/tables codecs/mpa")
    ap.add_argument("tables", metavar="TABLES_DIR", help="the folder of numeric table files")
    ap.add_argument("out_dir", metavar="OUT_DIR", help="the folder mpa_tables.h and mpa_tables.cpp go to")
    args = ap.parse_args()
    tables, out_dir = args.tables, args.out_dir
    o = Out()
    header_tables(tables, o)
    layer2_tables(tables, o)
    synthesis_tables(tables, o)
    layer3_tables(tables, o)
    note = ("// Generated by tools/gen-mpa-tables/gen_mpa_tables.py from the numeric tables\n"
            "// of MPEG audio. Do not edit: change the generator and run it again.\n")
    with open(os.path.join(out_dir, "mpa_tables.h"), "w", encoding="utf-8") as f:
        f.write(note + "#pragma once\n\n#include <cstdint>\n\nnamespace kvo::mpa {\n\n")
        f.write("\n".join(o.h))
        f.write("\n\n}  // namespace kvo::mpa\n")
    with open(os.path.join(out_dir, "mpa_tables.cpp"), "w", encoding="utf-8") as f:
        f.write(note + '#include "codecs/mpa/mpa_tables.h"\n\nnamespace kvo::mpa {\n\n')
        f.write("\n".join(o.c))
        f.write("\n}  // namespace kvo::mpa\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
