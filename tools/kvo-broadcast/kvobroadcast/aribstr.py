"""Broadcast text in the ARIB 8-unit code.

Japanese text starts with G0 = kanji (JIS X 0208, two bytes), G1 = alphanumeric,
GL = G0. Kanji and kana are written as their JIS X 0208 codes in G0; ASCII
letters and digits as alphanumerics after a locking shift to G1 (LS1), with LS0
back to G0 before the next kanji. Brazilian text starts with G0/G1 alphanumeric
and G2 = Latin extension invoked into GR: ASCII as is, Latin letters as GR bytes.
"""

LS0 = 0x0F
LS1 = 0x0E
SP = 0x20
APR = 0x0D  # new line

# Cells of the Latin extension set (0x21-0x7E) that do not hold U+0080 + cell.
_LATIN_EXCEPTIONS = {
    0x24: 0x20AC, 0x26: 0x0160, 0x28: 0x0161, 0x2D: 0x00FF, 0x34: 0x017D,
    0x38: 0x017E, 0x3C: 0x0152, 0x3D: 0x0153, 0x3E: 0x0178,
}
_LATIN_BY_CODE = {}
for _cell in range(0x21, 0x7F):
    _LATIN_BY_CODE[_LATIN_EXCEPTIONS.get(_cell, 0x80 + _cell)] = _cell


def encode_japanese(text: str) -> bytes:
    out = bytearray()
    gl_alnum = False
    for ch in text:
        code = ord(ch)
        if ch == " ":
            out.append(SP)
        elif ch == "\n":
            out.append(APR)
        elif 0x21 <= code <= 0x7E:
            if not gl_alnum:
                out.append(LS1)
                gl_alnum = True
            out.append(code)
        else:
            try:
                euc = ch.encode("euc_jp")
            except UnicodeEncodeError:
                raise ValueError(f"{ch!r} (U+{code:04X}) is not in JIS X 0208") from None
            if len(euc) != 2 or euc[0] < 0xA1:
                raise ValueError(f"{ch!r} (U+{code:04X}) is not a JIS X 0208 character")
            if gl_alnum:
                out.append(LS0)
                gl_alnum = False
            out += bytes((euc[0] & 0x7F, euc[1] & 0x7F))
    return bytes(out)


def encode_latin(text: str) -> bytes:
    out = bytearray()
    for ch in text:
        code = ord(ch)
        if 0x20 <= code <= 0x7E:
            out.append(code)
        elif ch == "\n":
            out.append(APR)
        elif code in _LATIN_BY_CODE:
            out.append(_LATIN_BY_CODE[code] | 0x80)
        else:
            raise ValueError(f"{ch!r} (U+{code:04X}) has no code in the Latin sets")
    return bytes(out)


def encode_oneseg_japanese(text: str) -> bytes:
    """Japanese one-seg captions: GL holds DRCS-1 and GR the kanji set, with no
    designations or shifts, so every character is a kanji-set code with bit 7
    set on both bytes; ASCII letters, digits and signs go as their full-width
    forms."""
    out = bytearray()
    for ch in text:
        code = ord(ch)
        if ch == " ":
            out.append(SP)
            continue
        if ch == "\n":
            out.append(APR)
            continue
        if 0x21 <= code <= 0x7E:
            ch = chr(code + 0xFEE0)
        try:
            euc = ch.encode("euc_jp")
        except UnicodeEncodeError:
            raise ValueError(f"{ch!r} (U+{code:04X}) is not in JIS X 0208") from None
        if len(euc) != 2 or euc[0] < 0xA1:
            raise ValueError(f"{ch!r} (U+{code:04X}) is not a JIS X 0208 character")
        out += euc
    return bytes(out)


def encode(text: str, country: str) -> bytes:
    return encode_japanese(text) if country == "japan" else encode_latin(text)
