#!/usr/bin/env python3
"""Generates the character tables of the broadcast text converter.

Outputs (checked in):
  captions/text/arib_tables.cpp        the JIS table (7808 cells) and the
                                       additional-symbol table (940 cells)
  captions/text/arib_addsym_reference.h  for every private-use cell, the text
                                       the reference decoder gives (test only)

Sources and rules
-----------------
JIS table, rows 0x21-0x74 (index (row - 0x21) * 94 + (cell - 0x21), up to 0x7426):
  every cell is converted on its own with the C library's iconv from "EUC-JP"
  (bytes row|0x80, cell|0x80) to UCS-2; a cell iconv refuses is 0. On top of
  that, cells that JIS X 0208 leaves empty carry the extra sets of the
  broadcast code:
    row 0x24 cells 0x77-0x7E  hiragana set extras
    row 0x25 cells 0x77-0x7E  katakana set extras
    row 0x29                  Latin extension set (cell c -> U+0080 + c, with
                              the exceptions listed in LATIN_EXT_EXCEPTIONS)
    row 0x2A                  Latin special set (LATIN_SPECIAL)
  The generator refuses to run if iconv already fills any of those cells.

Additional symbols, rows 0x75-0x7E (index (row - 0x75) * 94 + (cell - 0x21)):
  rows 0x77-0x79 are empty (0). Every other cell's text is the one the
  checked-in files record for it (the cell's own code point, or for a
  private-use cell the text in arib_addsym_reference.h): the texts were taken
  once from a reference decoder, which the project no longer runs, and stay
  the source until the standard's own listing replaces them. A cell's code
  point becomes the entry when all of these hold:
    - it gives exactly one code point, inside the BMP;
    - that code point was assigned in Unicode 1.1 (the repertoire of the
      16-bit fonts; the age is read from Perl's Unicode::UCD);
    - it is not a CJK compatibility ideograph (U+F900-U+FAFF);
    - it is unique: no JIS X 0208 cell (the iconv mapping above, without
      the extra sets) and no earlier additional-symbol cell has it, so that
      every cell converts back to itself.
  Every other cell (nothing decoded, outside the BMP, assigned later, a
  compatibility ideograph or a duplicate) gets a private-use value, numbered
  in code order from U+E080 with the low byte running 0x80-0xFF only
  (U+E0FF is followed by U+E180). This gives 658 cells, 235 code points and
  423 private-use values (U+E080-U+E3A6).

Run:  python3 tools/gen-arib-tables/gen_arib_tables.py [--check]
      --check compares with the checked-in files instead of writing them.
"""
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "toolargs"))
from tool_args import script_arguments  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
OUT_TABLES = os.path.join(ROOT, 'captions', 'text', 'arib_tables.cpp')
OUT_REF = os.path.join(ROOT, 'captions', 'text', 'arib_addsym_reference.h')

JIS_ROWS_END = 0x74
JIS_SIZE = (0x74 - 0x21) * 94 + (0x26 - 0x21) + 1  # 7808
ADD_SIZE = 10 * 94

HIRAGANA_EXTRA = [0x309D, 0x309E, 0x30FC, 0x3002, 0x300C, 0x300D, 0x3001, 0x30FB]
KATAKANA_EXTRA = [0x30FD, 0x30FE, 0x30FC, 0x3002, 0x300C, 0x300D, 0x3001, 0x30FB]
LATIN_EXT_EXCEPTIONS = {0x24: 0x20AC, 0x26: 0x0160, 0x28: 0x0161, 0x2D: 0x00FF,
                        0x34: 0x017D, 0x38: 0x017E, 0x3C: 0x0152, 0x3D: 0x0153,
                        0x3E: 0x0178}
LATIN_SPECIAL = {0x21: 0x266A}
for i, v in enumerate([0x00A4, 0x00A6, 0x00A8, 0x00B4, 0x00B8, 0x00BC, 0x00BD, 0x00BE]):
    LATIN_SPECIAL[0x30 + i] = v
for i, v in enumerate([0x2026, 0x2588, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2122,
                       0x215B, 0x215C, 0x215D, 0x215E]):
    LATIN_SPECIAL[0x40 + i] = v


def jis_index(row, cell):
    return (row - 0x21) * 94 + (cell - 0x21)


class Iconv:
    """The C library's iconv, one call per cell."""

    def __init__(self, src, dst):
        libc = ctypes.CDLL(ctypes.util.find_library('c'), use_errno=True)
        self.open = libc.iconv_open
        self.open.restype = ctypes.c_void_p
        self.open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.conv = libc.iconv
        self.conv.restype = ctypes.c_size_t
        self.conv.argtypes = [ctypes.c_void_p,
                              ctypes.POINTER(ctypes.POINTER(ctypes.c_char)),
                              ctypes.POINTER(ctypes.c_size_t),
                              ctypes.POINTER(ctypes.POINTER(ctypes.c_char)),
                              ctypes.POINTER(ctypes.c_size_t)]
        self.close = libc.iconv_close
        self.close.argtypes = [ctypes.c_void_p]
        self.cd = self.open(dst.encode(), src.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            raise SystemExit('iconv cannot convert %s to %s' % (src, dst))

    def __call__(self, data):
        self.conv(self.cd, None, None, None, None)  # reset the shift state
        inbuf = ctypes.create_string_buffer(data, len(data))
        outbuf = ctypes.create_string_buffer(16)
        inp = ctypes.cast(inbuf, ctypes.POINTER(ctypes.c_char))
        outp = ctypes.cast(outbuf, ctypes.POINTER(ctypes.c_char))
        inleft = ctypes.c_size_t(len(data))
        outleft = ctypes.c_size_t(16)
        r = self.conv(self.cd, ctypes.byref(inp), ctypes.byref(inleft),
                      ctypes.byref(outp), ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value != 0:
            return None
        return outbuf.raw[:16 - outleft.value]


def build_jis():
    """The JIS table, and the set of code points of JIS X 0208 proper."""
    conv = Iconv('EUC-JP', 'UCS-2BE')
    table = [0] * JIS_SIZE
    for row in range(0x21, JIS_ROWS_END + 1):
        for cell in range(0x21, 0x7F):
            idx = jis_index(row, cell)
            if idx >= JIS_SIZE:
                continue
            out = conv(bytes([row | 0x80, cell | 0x80]))
            if out and len(out) == 2:
                table[idx] = (out[0] << 8) | out[1]
    jis0208 = {v for v in table if v}

    def put(row, cell, value):
        idx = jis_index(row, cell)
        if table[idx] != 0:
            raise SystemExit('cell %02X%02X is not empty in EUC-JP' % (row, cell))
        table[idx] = value

    for i in range(8):
        put(0x24, 0x77 + i, HIRAGANA_EXTRA[i])
        put(0x25, 0x77 + i, KATAKANA_EXTRA[i])
    for cell in range(0x21, 0x7F):
        put(0x29, cell, LATIN_EXT_EXCEPTIONS.get(cell, 0x80 + cell))
        if cell in LATIN_SPECIAL:
            put(0x2A, cell, LATIN_SPECIAL[cell])
    return table, jis0208


def recorded_cells():
    """The text of every additional-symbol cell, as the checked-in files record it:
    a cell's own code point, or for a private-use cell the text kept beside it."""
    with open(OUT_TABLES, encoding='utf-8') as f:
        tables = f.read()
    body = tables[tables.index('kAdditionalSymbolTable['):]
    body = body[body.index('{') + 1:body.index('};')]
    values = [int(v, 16) for v in re.findall(r'0x([0-9A-Fa-f]{4})', body)]
    if len(values) != ADD_SIZE:
        sys.exit('%s: %d additional-symbol cells, not %d' % (OUT_TABLES, len(values), ADD_SIZE))
    with open(OUT_REF, encoding='utf-8') as f:
        kept = {int(cell, 16): bytes(int(b, 16) for b in re.findall(r'\\x([0-9a-f]{2})', text)).decode('utf-8')
                for cell, text in re.findall(r'\{0x[0-9A-F]{4}, 0x([0-9A-F]{4}), ("[^"]*")\}', f.read())}
    decoded = {}
    for row in range(0x75, 0x7F):
        if row in (0x77, 0x78, 0x79):
            continue
        for cell in range(0x21, 0x7F):
            v = values[(row - 0x75) * 94 + (cell - 0x21)]
            decoded[(row, cell)] = kept[(row << 8) | cell] if 0xE000 <= v < 0xF900 else chr(v)
    return decoded


def unicode_ages(code_points):
    """Unicode version in which each code point was assigned (Perl's UCD)."""
    cps = sorted(code_points)
    script = 'use Unicode::UCD qw(charprop); while(<STDIN>){chomp; print charprop(hex($_),"Age"),"\\n";}'
    res = subprocess.run(['perl', '-e', script], input='\n'.join('%x' % c for c in cps),
                         capture_output=True, text=True, check=True)
    ages = {}
    for cp, age in zip(cps, res.stdout.split()):
        if age.startswith('V'):
            ages[cp] = tuple(int(x) for x in age[1:].split('_'))
        else:
            ages[cp] = (99,)
    return ages


def private_use(n):
    return 0xE080 + (n // 128) * 256 + (n % 128)


def build_additional(jis0208):
    decoded = recorded_cells()
    singles = {ord(s) for s in decoded.values() if len(s) == 1}
    ages = unicode_ages(singles)
    table = [0] * ADD_SIZE
    reference = []
    n_private = 0
    taken = set(jis0208)
    for (row, cell), text in sorted(decoded.items()):
        idx = (row - 0x75) * 94 + (cell - 0x21)
        cp = ord(text) if len(text) == 1 else None
        if (cp is not None and cp <= 0xFFFF and ages[cp] <= (1, 1) and not 0xF900 <= cp <= 0xFAFF
                and cp not in taken):
            table[idx] = cp
            taken.add(cp)
        else:
            table[idx] = private_use(n_private)
            n_private += 1
            reference.append((table[idx], row, cell, text))
    return table, reference


def c_array(values, per_line=12):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join('0x%04X' % v for v in values[i:i + per_line]) + ',')
    return '\n'.join(lines)


def render_tables(jis, add):
    return f"""// Generated by tools/gen-arib-tables/gen_arib_tables.py: do not edit.
// Sources and rules are recorded in the generator.
#include "captions/text/arib_tables.h"

namespace kvo::captions {{

// JIS X 0208 with the extra sets of the broadcast code, rows 0x21-0x74.
const std::uint16_t kJisTable[kJisTableSize] = {{
{c_array(jis)}
}};

// Additional symbols, rows 0x75-0x7E (0x77-0x79 empty).
const std::uint16_t kAdditionalSymbolTable[kAdditionalSymbolTableSize] = {{
{c_array(add)}
}};

}}  // namespace kvo::captions
"""


def render_reference(reference):
    def c_str(text):
        return '"' + ''.join('\\x%02x' % b for b in text.encode('utf-8')) + '"'
    body = '\n'.join('    {0x%04X, 0x%02X%02X, %s},' % (pua, r, c, c_str(t)) for pua, r, c, t in reference)
    return f"""// Generated by tools/gen-arib-tables/gen_arib_tables.py: do not edit.
// For every additional-symbol cell that holds a private-use value: the value,
// the cell, and the UTF-8 text the reference decoder gives for that cell.
#pragma once

struct AribAddsymReference {{
  unsigned short private_use;
  unsigned short cell;
  const char* utf8;
}};

inline constexpr AribAddsymReference kAribAddsymReference[] = {{
{body}
}};
"""


def main():
    ap = script_arguments("gen_arib_tables.py", __doc__, "python3 tools/gen-arib-tables/gen_arib_tables.py --check")
    ap.add_argument("--check", action="store_true",
                    help="compare the checked-in files with the generator's output, write nothing")
    check = ap.parse_args().check
    jis, jis0208 = build_jis()
    add, reference = build_additional(jis0208)
    outputs = {OUT_TABLES: render_tables(jis, add), OUT_REF: render_reference(reference)}
    status = 0
    for path, text in outputs.items():
        if check:
            with open(path, encoding='utf-8') as f:
                if f.read() != text:
                    print('differs from the generator output: %s' % path)
                    status = 1
        else:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
    if check and status == 0:
        print('tables match the generator output')
    nonzero = sum(1 for v in add if v)
    print('additional symbols: %d cells, %d private-use' % (nonzero, len(reference)), file=sys.stderr)
    return status


if __name__ == '__main__':
    sys.exit(main())
