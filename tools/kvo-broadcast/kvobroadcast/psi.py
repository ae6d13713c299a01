"""Sections, CRC-32 and the date and time forms of the service information."""
import datetime as dt

_CRC_TABLE = []
for _i in range(256):
    _c = _i << 24
    for _ in range(8):
        _c = ((_c << 1) ^ 0x04C11DB7) if _c & 0x80000000 else (_c << 1)
    _CRC_TABLE.append(_c & 0xFFFFFFFF)


def crc32(data: bytes) -> int:
    crc = 0xFFFFFFFF
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ _CRC_TABLE[((crc >> 24) ^ b) & 0xFF]
    return crc


def long_section(table_id: int, extension: int, version: int, body: bytes, section_number: int = 0,
                 last_section_number: int = 0, private: bool = True) -> bytes:
    """A section with the long header (syntax indicator 1) and its CRC."""
    length = 5 + len(body) + 4
    if length > 4093:
        raise ValueError(f"section of table 0x{table_id:02X} is {length} bytes long")
    flags = 0xF0 if private else 0xB0
    head = bytes((table_id, flags | (length >> 8), length & 0xFF, extension >> 8, extension & 0xFF,
                  0xC1 | ((version & 0x1F) << 1), section_number, last_section_number))
    sec = head + body
    return sec + crc32(sec).to_bytes(4, "big")


def short_section_with_crc(table_id: int, body: bytes) -> bytes:
    """A section with the short header (syntax indicator 0) that still ends in a CRC (TOT)."""
    length = len(body) + 4
    sec = bytes((table_id, 0x70 | (length >> 8), length & 0xFF)) + body
    return sec + crc32(sec).to_bytes(4, "big")


def descriptor(tag: int, payload: bytes) -> bytes:
    if len(payload) > 255:
        raise ValueError(f"descriptor 0x{tag:02X} is {len(payload)} bytes long")
    return bytes((tag, len(payload))) + payload


def loop(length_bits_prefix: int, data: bytes) -> bytes:
    """A 12-bit loop length with its 4 leading bits, then the loop."""
    return (((length_bits_prefix & 0xF) << 12) | len(data)).to_bytes(2, "big") + data


def bcd(value: int) -> int:
    return ((value // 10) << 4) | (value % 10)


def mjd_time(t: dt.datetime) -> bytes:
    """40-bit MJD date and BCD hh mm ss of a (local) time."""
    mjd = (t.date() - dt.date(1858, 11, 17)).days
    return mjd.to_bytes(2, "big") + bytes((bcd(t.hour), bcd(t.minute), bcd(t.second)))


def bcd_duration(seconds: int) -> bytes:
    h, rest = divmod(int(seconds), 3600)
    m, s = divmod(rest, 60)
    return bytes((bcd(h), bcd(m), bcd(s)))
