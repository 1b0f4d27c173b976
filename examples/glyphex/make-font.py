#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes tiny.pfb: a one-glyph Type 1 font (a box for "A") in the binary
packet layout, made from scratch so the example needs no font package.
The clear text uses CR line ends, as fonts from some systems do; the
private part is encrypted as Type 1 fonts require, so that font tools can
read the converted result too."""
import struct
import sys


def encrypt(data, r):
    out = bytearray()
    for b in data:
        c = b ^ (r >> 8)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
        out.append(c)
    return bytes(out)


def number(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([v // 256 + 247, v % 256])
    if -1131 <= v <= -108:
        v = -v - 108
        return bytes([v // 256 + 251, v % 256])
    return b"\xff" + struct.pack(">i", v)


HSBW, CLOSEPATH, RLINETO, RMOVETO, ENDCHAR = 13, 9, 5, 21, 14


def charstring(*items):
    code = b"".join(number(x) if isinstance(x, int) else bytes([x[0]]) for x in items)
    return encrypt(b"\0\0\0\0" + code, 4330)


def op(code):
    return (code,)


glyphs = {
    ".notdef": charstring(0, 500, op(HSBW), op(ENDCHAR)),
    "A": charstring(0, 500, op(HSBW), 50, 0, op(RMOVETO), 400, 0, op(RLINETO),
                    0, 700, op(RLINETO), -400, 0, op(RLINETO), op(CLOSEPATH),
                    op(ENDCHAR)),
}

clear = b"\r".join([
    b"%!PS-AdobeFont-1.0: KernixTiny 001.000",
    b"%%Title: KernixTiny",
    b"12 dict begin",
    b"/FontInfo 2 dict dup begin",
    b"/version (001.000) readonly def",
    b"/Notice (A one-glyph example font) readonly def",
    b"end readonly def",
    b"/FontName /KernixTiny def",
    b"/PaintType 0 def",
    b"/FontType 1 def",
    b"/FontMatrix [0.001 0 0 0.001 0 0] readonly def",
    b"/Encoding 256 array",
    b"0 1 255 {1 index exch /.notdef put} for",
    b"dup 65 /A put",
    b"readonly def",
    b"/FontBBox {0 0 500 700} readonly def",
    b"currentdict end",
    b"currentfile eexec",
]) + b"\r"

private = b"\n".join([
    b"dup /Private 8 dict dup begin",
    b"/RD{string currentfile exch readstring pop}executeonly def",
    b"/ND{noaccess def}executeonly def",
    b"/NP{noaccess put}executeonly def",
    b"/BlueValues [] ND",
    b"/MinFeature{16 16} ND",
    b"/password 5839 def",
    b"2 index /CharStrings %d dict dup begin" % len(glyphs),
] + [b"/%s %d RD " % (name.encode(), len(cs)) + cs + b" ND"
     for name, cs in glyphs.items()] + [
    b"end",
    b"end",
    b"readonly put",
    b"noaccess put",
    b"dup /FontName get exch definefont pop",
    b"mark currentfile closefile",
    b"",
])

trailer = b"\r".join([b"0" * 64] * 8 + [b"cleartomark", b""])


def packet(kind, data):
    return bytes([0x80, kind]) + struct.pack("<i", len(data)) + data


font = (packet(1, clear) + packet(2, encrypt(b"\0\0\0\0" + private, 55665)) +
        packet(1, trailer) + b"\x80\x03")
with open(sys.argv[1] if len(sys.argv) > 1 else "tiny.pfb", "wb") as f:
    f.write(font)
