#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes a generated Shift_JIS catalogue that still declares EUC-JP, with
the output each filter must give for it.

    pofilters-gen.py DIR MIB

DIR/catalogue.po is about MIB MiB: a header (title line and header entry)
and entries with file references, English msgids and Japanese msgstrs.
About 60 % of the characters are double-byte, a few percent of those end in
0x5C, and a few strings hold the double-byte backslash 0x81 0x5F. Every
line is well under 1023 bytes, so the expected outputs follow from the
byte rules without any read boundary: DIR/expected-pofix.po and
DIR/expected-pomend.po. DIR/body.po is the part after the header (a block
repeated to reach the size), for building larger inputs.
"""
import random
import sys

rng = random.Random(20261212)

# Common kanji and kana in Shift_JIS, as (first, second) byte pairs taken
# from their CP932 encoding, plus those whose second byte is 0x5C.
ordinary = [c.encode("cp932") for c in
            "のをにはがでとしたてるすいうかれまりこなんもっ"
            "ファイルディレクトリ設定変更出力入力開閉書込読取"
            "名前無効警告失敗成功実行中止再試行選択可否値数"]
backslash_second = [c.encode("cp932") for c in "ソ表能十申貼予"]
assert all(len(c) == 2 and c[1] != 0x5C for c in ordinary)
assert all(c[1] == 0x5C for c in backslash_second)

words = ("file directory option cannot open read write invalid argument "
         "missing operand permission denied %s %d not found too many "
         "error warning usage try more information").split()


stats = {"characters": 0, "double-byte": 0, "0x5C second": 0}


def japanese(n):
    """n characters: about 60 % double-byte, the rest ASCII. No half-width
    katakana: the filters pair every byte from 0x80 up with the next."""
    out = []
    stats["characters"] += n
    for _ in range(n):
        r = rng.random()
        if r < 0.58:
            out.append(rng.choice(ordinary))
            stats["double-byte"] += 1
        elif r < 0.60:
            out.append(rng.choice(backslash_second))
            stats["double-byte"] += 1
            stats["0x5C second"] += 1
        elif r < 0.602:
            out.append(b"\x81\x5Fn")  # a newline escape with the wide backslash
        else:
            out.append(bytes([rng.choice(b"abcdefghijklmnopqrstuvwxyz %")]))
    return b"".join(out)


def filtered(s):
    """The byte rules on a string that holds no pattern."""
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c == 0x81 and i + 1 < len(s) and s[i + 1] == 0x5F:
            out += b"\\"
            i += 2
        elif c >= 0x80:
            out += s[i:i + 2]
            if i + 1 < len(s) and s[i + 1] == 0x5C:
                out += b"\\"
            i += 2
        else:
            out.append(c)
            i += 1
    return bytes(out)


def entry(k):
    ref = b"#: src/module%d.c:%d\n" % (k % 97, rng.randrange(1, 3000))
    msgid = " ".join(rng.choice(words) for _ in range(rng.randrange(2, 9)))
    lines = [ref, b'msgid "' + msgid.encode() + b'"\n']
    out = list(lines)
    if rng.random() < 0.3:  # a wrapped string over several lines
        lines.append(b'msgstr ""\n')
        out.append(b'msgstr ""\n')
        for _ in range(rng.randrange(2, 5)):
            s = japanese(rng.randrange(10, 60))
            lines.append(b'"' + s + b'\\n"\n')
            out.append(b'"' + filtered(s) + b'\\n"\n')
    else:
        s = japanese(rng.randrange(5, 60))
        lines.append(b'msgstr "' + s + b'"\n')
        out.append(b'msgstr "' + filtered(s) + b'"\n')
    lines.append(b"\n")
    out.append(b"\n")
    return b"".join(lines), b"".join(out)


def main():
    work, mib = sys.argv[1], int(sys.argv[2])
    header_in = (b"# ja.po - Japanese message file for Bench 1.0\r\n"
                 b"# Copyright (C) 2026\n#\nmsgid \"\"\nmsgstr \"\"\n"
                 b"\"Project-Id-Version: bench 1.0\\n\"\n"
                 b"\"Content-Type: text/plain; charset=euc-jp\\n\"\n"
                 b"\"Content-Transfer-Encoding: 8bit\\n\"\n\n")
    header_pomend = header_in.replace(b"charset=euc-jp", b"charset=cp932")
    header_pofix = header_pomend.replace(
        b"ja.po - Japanese message file for Bench 1.0\r",
        b"ja.sjis.po - Japanese message file for Oxe (version 6.x)\n"
        b"# generated from ja.po, DO NOT EDIT")
    block_in, block_out = [], []
    size = 0
    k = 0
    while size < 1024 * 1024:
        i, o = entry(k)
        block_in.append(i)
        block_out.append(o)
        size += len(i)
        k += 1
    block_in = b"".join(block_in)
    block_out = b"".join(block_out)
    assert max(len(l) for l in block_in.split(b"\n")) < 1000
    repeat = max(1, mib * 1024 * 1024 // len(block_in))
    with open(f"{work}/body.po", "wb") as f:
        f.write(block_in * repeat)
    with open(f"{work}/expected-body.po", "wb") as f:
        f.write(block_out * repeat)
    for name, header, body in (("catalogue", header_in, block_in),
                               ("expected-pofix", header_pofix, block_out),
                               ("expected-pomend", header_pomend, block_out)):
        with open(f"{work}/{name}.po", "wb") as f:
            f.write(header)
            f.write(body * repeat)
    print(f"generated {(len(header_in) + len(block_in) * repeat) / 2**20:.0f}"
          f" MiB, {k * repeat} entries; of the translated characters "
          f"{stats['double-byte'] / stats['characters']:.0%} are double-byte"
          f" and {stats['0x5C second'] / stats['double-byte']:.1%} of those"
          f" end in 0x5C; double-byte characters fill "
          f"{2 * stats['double-byte'] / len(block_in):.0%} of the bytes")


main()
