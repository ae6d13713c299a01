"""A small station logo in the broadcast form: an 8-bit palette PNG without
PLTE and tRNS chunks, whose indexes refer to the receiver's common 128-colour
table (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white,
8 transparent, ...). The receiver puts the palette in before decoding."""
import struct
import zlib


def _chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def logo(text: str, colours, width: int, height: int) -> bytes:
    """A band of the first colour with a dashed stripe of the second."""
    back = int(colours[0]) if colours else 4
    fore = int(colours[1]) if len(colours) > 1 else 7
    if not (0 <= back < 128 and 0 <= fore < 128):
        raise ValueError("logo colours are indexes 0-127 of the common colour table")
    seed = sum(text.encode()) % 7
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            stripe = height // 3 <= y < 2 * height // 3 and (x // 4 + seed) % 3 != 0
            rows.append(fore if stripe else back)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) + _chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + \
        _chunk(b"IEND", b"")
