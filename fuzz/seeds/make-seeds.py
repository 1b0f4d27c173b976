#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the committed seed corpus, fuzz/corpus/<target>/, from the shipped
examples and from small inputs made here: key-binding sources with every
escape and control line, command lines, PFB fonts and Shift_JIS
catalogues. Run it again after changing it; the output is deterministic."""
import os
import random
import shutil
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", ".."))
corpus = os.path.join(root, "fuzz", "corpus")


def target(name, seeds):
    d = os.path.join(corpus, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for seed_name, data in seeds.items():
        with open(os.path.join(d, seed_name), "wb") as f:
            f.write(data)


def example(*path):
    p = os.path.join(root, "examples", *path)
    if os.path.exists(p):
        with open(p, "rb") as f:
            return f.read()
    return None


# --- key-binding sources -------------------------------------------------

def vellbind_sources():
    s = {}
    keys = example("vellbind", "keys.src")
    if keys:
        s["example-keys"] = keys
    s["escapes"] = (
        b"\\e[A back-line\n\\kU back-screen\n\\kr\\kl\\ku\\kd\\kh\\ke\\kx\\kD quit\n"
        b"^K quit\n^k quit\n\\13 quit\n\x0b quit\n^? quit\n^[ quit\n^@x quit\n"
        b"\\0 quit\n\\777 quit\n\\1234 quit\n\\b\\e\\n\\r\\t quit\n\\8\\9\\B\\E\\K\\N quit\n"
        b"\\\\\\^\\#\\  quit\n\\kQ quit\n\\k\n^\nx\\\n"
    )
    s["controls"] = (
        b"#line-edit\n^A home\n#line-edi\n#command\n#comman\n#commen\n#comment\n"
        b"#env\nA=b\nA = b\nA=\nA b\n=x\n==x\n#end\n#envy\n#stop\n#story\n"
        b" #command\n#commander\nx quit\n"
    )
    s["actions"] = (
        b"g examine foo\ng examine foo   \nx\nx nosuch\nQ Quit\nf forw\n"
        b"r rotate-right\nn noaction\ni invalid\nf firstcmd\nt toggle-flag\n"
        b"a#b quit\na\\#b quit\n\\\\#c quit\n"
    )
    s["line-ends"] = b"x quit\ry quit\r\nz quit\n\tw\tquit\t# c\nv quit"
    s["long-key"] = (
        b"abcdefghijklmnop quit\nabcdefghijklmnopq quit\nabcdefghijklmnopqrs quit\n"
        b"\\kU\\kDabcd quit\n\\kU\\kDabcd\\kx quit\nabcdefghijklmn\\kxz quit\n"
    )
    s["long-line"] = b"x examine " + b"y" * 300 + b"\n" + b"#" * 250 + b"\nq quit\n"
    s["nul-high"] = b"x\x00quit\n\x00#env\n\xe9t\xe9 quit\n\xff\xfe examine \x80\x81\n"
    line = b"ab forw-line\n"
    s["near-full"] = line * (500 // 5 - 1) + b"#env\nA=b\n"
    s["overflow"] = line * 101
    s["env-overflow"] = b"#env\n" + b"NAME=" + b"v" * 190 + b"\n" + (b"N=" + b"w" * 150 + b"\n") * 3
    s["stops"] = b"#stop\n" * 260
    s["empty"] = b""
    return s


# --- command lines ----------------------------------------------------------

def argv(*args):
    return b"\0".join(args)


def vellbind_cli():
    # flags: 0x01 HOME follows, 0x02 VELLBIND follows, 0x0C source,
    # 0x10 input unreadable, 0x20 key file unwritable
    return {
        "defaults": b"\x05" + argv(b"/h"),
        "no-home": b"\x04",
        "home-slash": b"\x05" + argv(b"/h/", b""),
        "env-key": b"\x07" + argv(b"/h", b"/k/keys", b"src"),
        "env-empty": b"\x06" + argv(b"", b"src"),
        "o-split": b"\x04" + argv(b"-o", b"out", b"src"),
        "o-joined": b"\x04" + argv(b"-oout", b"src"),
        "output-eq": b"\x04" + argv(b"--output=out", b"src"),
        "output-eq-empty": b"\x04" + argv(b"--output=", b"out", b"src"),
        "output-split": b"\x04" + argv(b"--output", b"out", b"-"),
        "output-bad": b"\x04" + argv(b"--outputx", b"src"),
        "o-last": b"\x04" + argv(b"src", b"-o"),
        "o-missing": b"\x04" + argv(b"-o"),
        "version": b"\x00" + argv(b"-Vxyz"),
        "long-version": b"\x00" + argv(b"--version", b"x"),
        "dashdash": b"\x04" + argv(b"--", b"-src"),
        "two-inputs": b"\x04" + argv(b"a", b"b"),
        "bad-option": b"\x04" + argv(b"-x"),
        "errors": b"\x08" + argv(b"-o", b"k", b"src"),
        "overflow": b"\x0c" + argv(b"-o", b"k", b"src"),
        "unreadable": b"\x14" + argv(b"src"),
        "unwritable": b"\x24" + argv(b"-o", b"k", b"src"),
        "stdin": b"\x04" + argv(b"-o", b"-", b"-"),
    }


def vellquote_cli():
    return {
        "plain": argv(b"x", b"y z"),
        "all": argv(b"-a", b"x"),
        "numbers": argv(b"-p60", b"-d62", b"a b"),
        "chars": argv(b"-o(", b"-c)", b"a b"),
        "prefixes": argv(b"-p0x3c", b"-d074", b"-p0X3c", b"-p09", b"a b"),
        "signs": argv(b"-p-1", b"-d300", b"-p-", b"-d+", b"-p0x", b"-d 7", b"x y"),
        "missing": argv(b"-p"),
        "missing-d": argv(b"-dx"),
        "zero-quote": argv(b"-o", b"-a", b"x"),
        "help": argv(b"-?"),
        "long-help": argv(b"--help"),
        "version": argv(b"--version", b"x"),
        "bad-long": argv(b"--versions"),
        "bad-letter": argv(b"-O5"),
        "dash": argv(b"-"),
        "dashdash": argv(b"--", b"-a"),
        "after-operand": argv(b"x", b"-a"),
        "empty-operands": argv(b"-a", b"", b"", b"tab\there"),
        "none": b"",
    }


# --- PFB fonts ----------------------------------------------------------------

def packet(kind, data):
    return b"\x80" + bytes([kind]) + struct.pack("<I", len(data)) + data


END = b"\x80\x03"


def pfb_fonts():
    rng = random.Random(1)
    clear = (b"%!PS-AdobeFont-1.0: Seed 001\r/FontName /Seed def\r"
             b"/Encoding StandardEncoding def\rcurrentfile eexec\r")
    secret = bytes(rng.randrange(256) for _ in range(150))
    zeros = (b"0" * 64 + b"\r") * 8 + b"cleartomark\r"
    s = {}
    tiny = example("glyphex", "tiny.pfb")
    if tiny:
        s["example-tiny"] = tiny
    s["font"] = packet(1, clear) + packet(2, secret) + packet(1, zeros) + END
    s["crlf-text"] = packet(1, b"a\r\nb\rc\n") + packet(1, b"abc\r") + packet(1, b"") + END
    s["binary-lines"] = (packet(2, bytes(range(32))) + packet(2, bytes(range(33)))
                         + packet(2, bytes(range(20))) * 2 + packet(2, b"") + END)
    s["trailing"] = packet(1, b"x") + END + b"garbage after the end"
    s["no-end"] = packet(1, b"%!\r") + packet(2, b"\x00\xab\xff")
    s["cut-binary"] = packet(2, bytes(range(64)))[:6 + 32]
    s["cut-text"] = packet(1, b"hello")[:8]
    s["cut-header"] = b"\x80\x01\x05\x00"
    s["negative"] = b"\x80\x02\x00\x00\x00\x80"
    s["huge"] = b"\x80\x01\xff\xff\xff\x7f" + b"abc"
    s["bad-type"] = b"\x80\x04"
    s["bad-marker"] = b"\x00\x01"
    s["empty"] = b""
    # 0xFF first: the rest is repeated to 160 KiB.
    s["big-binary"] = b"\xff" + b"\x80\x02\x00\x00\x04\x00" + bytes(range(256))
    s["big-text"] = b"\xff" + packet(1, b"line\r\n" * 20)
    s["big-mixed"] = b"\xff" + packet(2, b"\x12\x34" * 40) + packet(1, b"x\r")
    return s


# --- Shift_JIS catalogues --------------------------------------------------------

def catalogue():
    return (
        b"# ja.po - Japanese message file for Oxe\r\n"
        b"# Copyright (C) the translators\n"
        b"#\n"
        b"msgid \"\"\n"
        b"msgstr \"\"\n"
        b"\"Project-Id-Version: oxe 6.0\\n\"\n"
        b"\"Content-Type: text/plain; charset=euc-jp\\n\"\n"
        b"\"Content-Transfer-Encoding: 8bit\\n\"\n"
        b"\n"
        b"msgid \"Cannot open %s\"\n"
        # "ファイル %s を開けません" with the katakana 0x83 0x5C (so) and a
        # double-byte backslash 0x81 0x5F
        b"msgstr \"\x83t\x83@\x83C\x83\x8b %s \x82\xf0\x8aJ\x82\xaf\x82\xdc\x82\xb9\x82\xf1\"\n"
        b"msgid \"C:\\\\path\"\n"
        b"msgstr \"C:\x81\x5fpath \x83\x5c\x83\x74\x83\x67 \xb1\\\\ \x82\xa0\"\n"
    )


def catalogues(fold):
    s = {}
    s["catalogue"] = b"\x00" + catalogue()
    s["charset-cases"] = (b"\x00charset=euc-jp charset=EUC-JP Charset=Euc-Jp charset=euc-jp\n"
                          b"charset euc-jp charset=euc_jp \x82charset=euc-jp\n")
    s["pairs"] = b"\x00\x81\x5f \x83\x5c \x81\x5c \x82\xa0 \x88\x81\x5f \xb1\\ \x82\n\xff"
    s["title"] = (b"\x00# ja.po - Japanese message file\n"
                  b"ja.po - Japanese message file\n"
                  b"xja.po - Japanese message file tail charset=euc-jp\r\n"
                  b"ja.po - Japanese message file with no newline")
    cut_pair = b"a" * 1022 + b"\x83\\" + b"\n"
    cut_charset = b"b" * 1015 + b"charset=euc-jp\n"
    cut_title = b"c" * 1010 + b"ja.po - Japanese message file\n"
    s["long-lines"] = b"\x00" + cut_pair + cut_charset + cut_title + b"\x81" + b"_" * 1100 + b"\n"
    # Double-byte characters that a read boundary parts: the backslash pair
    # stays two bytes, a 0x5C second byte is still doubled.
    s["cut-pairs"] = (b"\x00" + b"a" * 1022 + b"\x81\x5f\n" + b"b" * 1022 + b"\x81\x5c\n"
                      + b"c" * 2045 + b"\x81\x5f" + b"d" * 1021 + b"\x88\x81\x5f\n")
    s["nul"] = b"\x00a\x00b\ncharset=euc-jp\x00charset=euc-jp\n\x83\x00\\\n\x82"
    # Mode bytes 0xE0 to 0xFF put the catalogue behind 64 KiB of filler.
    s["refill-lines"] = b"\xe3" + catalogue()
    s["refill-long"] = b"\xf7" + catalogue()
    s["empty"] = b"\x00"
    # Mode bits 0x03 pick the command line: --help, --version, or the
    # NUL-separated fields of the first line; 0x04 appends standard output
    # to the input file.
    s["help"] = b"\x01" + catalogue()
    s["version"] = b"\x02" + catalogue()
    s["operand"] = b"\x03ja.po\n" + catalogue()
    s["version-and-more"] = b"\x03--version\x00--\n" + catalogue()
    s["appended-to-input"] = b"\x04" + catalogue()
    s["appended-to-empty-input"] = b"\x04"
    return s


def main():
    target("vellbind_source", vellbind_sources())
    target("vellbind_cli", vellbind_cli())
    target("vellquote_cli", vellquote_cli())
    target("glyphex_stream", pfb_fonts())
    target("pofix_stream", catalogues(False))
    target("pomend_stream", catalogues(True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
