#!/usr/bin/env python3
"""Checks that a file is a whole, valid PNG of the station's screen.

    check_png.py FILE WIDTH HEIGHT [PANEL]

Reads every chunk (checking its CRC), the header, and inflates and unfilters the image
data, so a truncated or corrupt file fails. Exit 0 when the picture is WIDTHxHEIGHT, 8-bit
RGB, and shows more than one colour (a blank screen is one colour); else prints why and
exits 1. With PANEL, also writes the picture back as the panel's bytes (RGB565,
little-endian), as the screenshot was taken from, for the panel's readers to look at.
"""
import struct
import sys
import zlib


def fail(why):
    print(f"check_png: {why}")
    sys.exit(1)


def chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("no PNG signature")
    at = 8
    while at < len(data):
        if at + 12 > len(data):
            fail("truncated chunk")
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            fail(f"truncated {kind!r} chunk")
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            fail(f"bad CRC in {kind!r} chunk")
        yield kind, body
        at += 12 + length
        if kind == b"IEND":
            return
    fail("no IEND chunk")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def rows(raw, width, height, bpp):
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        fail(f"image data is {len(raw)} bytes, expected {height * (stride + 1)}")
    prev = bytearray(stride)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 0xFF
            elif ftype != 0:
                fail(f"unknown filter {ftype} in row {y}")
        yield bytes(line)
        prev = line


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__)
        sys.exit(2)
    path, want_w, want_h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    panel = open(sys.argv[4], "wb") if len(sys.argv) == 5 else None
    with open(path, "rb") as f:
        data = f.read()
    header, idat = None, b""
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if header is None:
        fail("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if (width, height) != (want_w, want_h):
        fail(f"picture is {width}x{height}, expected {want_w}x{want_h}")
    if depth != 8 or colour != 2 or interlace != 0:
        fail(f"expected 8-bit RGB without interlace, got depth {depth} colour type {colour}")
    colours = set()
    for line in rows(zlib.decompress(idat), width, height, 3):
        colours.update(line[i:i + 3] for i in range(0, len(line), 3 * 16))
        if panel:
            panel.write(b"".join(
                struct.pack("<H", (line[i] >> 3) << 11 | (line[i + 1] >> 2) << 5 | line[i + 2] >> 3)
                for i in range(0, len(line), 3)))
    if panel:
        panel.close()
    if len(colours) < 2:
        fail("the screen is blank (one colour)")
    print(f"check_png: {path}: {width}x{height} RGB, {len(colours)} colours seen")


main()
