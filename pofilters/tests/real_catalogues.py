#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Round trip of real Japanese catalogues through pofix and pomend.

    real_catalogues.py BIN_DIR WORK_DIR MO_FILE...

A cross build's programs are started under the emulator that
SUITE_EMULATOR names (its command words, separated by blanks).

Each compiled catalogue is turned back into a PO file (msgunfmt), given the
title line and "charset=euc-jp", has the strings of every other entry
joined into one line and gains entries whose one-line strings join those
of eight entries (so that many lines exceed 1023 bytes), and is converted
to CP932 with iconv. Both filters run on it; then the header must
declare cp932 (and, for pofix, carry the generated title lines), and every
string, unescaped byte by byte (a doubled backslash is one 0x5C byte) and
decoded from CP932 with iconv, must equal the original. Entries holding the
fullwidth backslash are left out: the filters turn its CP932 form 0x81 0x5F
into an ASCII backslash on purpose. Exits 0 when every check passes.
"""
import os
import re
import subprocess
import sys

EMULATOR = os.environ.get("SUITE_EMULATOR", "").split()

TITLE = "# ja.po - Japanese message file for {}\n"
POFIX_HEAD = (b"# ja.sjis.po - Japanese message file for Oxe (version 6.x)\n"
              b"# generated from ja.po, DO NOT EDIT\n")
KEYWORD = re.compile(rb'^(msgctxt|msgid|msgid_plural|msgstr(?:\[\d+\])?) "')
ESCAPES = {ord("n"): b"\n", ord("t"): b"\t", ord("r"): b"\r",
           ord("a"): b"\a", ord("b"): b"\b", ord("f"): b"\f",
           ord("v"): b"\v", ord('"'): b'"', ord("\\"): b"\\"}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, file=sys.stderr)


def unescape(content):
    """Byte-wise: every backslash begins an escape, whatever precedes it."""
    out = bytearray()
    i = 0
    while i < len(content):
        c = content[i]
        if c == 0x5C:
            if i + 1 >= len(content) or content[i + 1] not in ESCAPES:
                raise ValueError(f"bad escape at {i} in {content[:80]!r}")
            out += ESCAPES[content[i + 1]]
            i += 2
        else:
            out.append(c)
            i += 1
    return bytes(out)


def strings(po):
    """(keyword, unescaped bytes) of every string in a PO file, in order."""
    result = []
    for line in po.split(b"\n"):
        m = KEYWORD.match(line)
        if m:
            result.append([m.group(1), b""])
            rest = line[m.end() - 1:]
        elif line.startswith(b'"'):
            rest = line
        else:
            continue
        if not (rest.startswith(b'"') and rest.endswith(b'"')):
            raise ValueError(f"unquoted string line {line[:80]!r}")
        result[-1][1] += unescape(rest[1:-1])
    return [(k, v) for k, v in result]


def join_strings(entry):
    """The entry with each of its strings on a single line."""
    out = []
    for line in entry.split("\n"):
        if line.startswith('"') and out and out[-1].endswith('"'):
            out[-1] = out[-1][:-1] + line[1:]
        else:
            out.append(line)
    return "\n".join(out)


def prepare(mo, name, work):
    po = subprocess.run(["msgunfmt", "--no-wrap", mo], check=True,
                        capture_output=True).stdout.decode("utf-8")
    entries = po.split("\n\n")
    if "charset=UTF-8" not in entries[0]:
        raise ValueError(f"{mo}: header declares no UTF-8")
    entries[0] = entries[0].replace("charset=UTF-8", "charset=euc-jp")
    # Entries that CP932 cannot hold, or not hold exactly (a wave dash
    # comes back as a fullwidth tilde), are no test of the filters.
    round_trip = iconv("CP932", "UTF-8", iconv(
        "UTF-8", "CP932", "\n\n".join(entries).encode("utf-8"), "-c"))
    same = [a == b for a, b in zip(
        entries, round_trip.decode("utf-8").split("\n\n"))]
    kept, dropped = [entries[0]], 0
    for i, entry in enumerate(entries[1:]):
        if "\uff3c" in entry or not same[i + 1]:
            dropped += 1
            continue
        kept.append(join_strings(entry) if i % 2 == 0 else entry)
    # Real text in lines of several kilobytes: the strings of each run of
    # eight entries once more, as one string.
    for first in range(1, len(kept) - 8, 8):
        quoted = re.findall(r'^(?:msg\S* )?"(.*)"$', "\n".join(
            kept[first:first + 8]), re.M)
        kept.append(f'msgid "joined {first}"\nmsgstr "{"".join(quoted)}"')
    text = TITLE.format(name) + "\n\n".join(kept)
    original = text.encode("utf-8")
    converted = iconv("UTF-8", "CP932", original)
    return original, converted, len(kept) - 1, dropped


def iconv(source, target, data, *options):
    # With -c, iconv leaves out what it cannot convert and says so in its
    # exit status.
    return subprocess.run(["iconv", *options, "-f", source, "-t", target],
                          input=data, check="-c" not in options,
                          capture_output=True).stdout


def cut_characters(line):
    """How many double-byte characters a 1023-byte read boundary parts."""
    cuts, i = 0, 0
    while i < len(line):
        if line[i] >= 0x80:
            if (i + 1) % 1023 == 0 and i + 1 < len(line):
                cuts += 1
            i += 2
        else:
            i += 1
    return cuts


def decode_cp932(values):
    """Decodes byte strings from CP932 with iconv, all in one call."""
    return iconv("CP932", "UTF-8", b"\0".join(values)).split(b"\0")


def check(program, bin_dir, name, original, converted, work):
    run = subprocess.run([*EMULATOR, os.path.join(bin_dir, program)],
                         input=converted, capture_output=True)
    where = f"{program} on {name}"
    if run.returncode != 0 or run.stderr:
        fail(f"{where}: status {run.returncode}, stderr {run.stderr!r}")
        return
    out = run.stdout
    with open(os.path.join(work, f"{name}.{program}.po"), "wb") as f:
        f.write(out)

    title = TITLE.format(name).encode()
    head = POFIX_HEAD if program == "pofix" else title
    if not out.startswith(head):
        fail(f"{where}: output begins {out[:120]!r}")
    if b"charset=euc-jp" in out or b"charset=cp932\\n" not in out:
        fail(f"{where}: charset not rewritten")

    try:
        got = strings(out)
    except ValueError as e:
        fail(f"{where}: {e}")
        return
    want = strings(original.replace(b"charset=euc-jp", b"charset=cp932"))
    if [k for k, _ in got] != [k for k, _ in want]:
        fail(f"{where}: {len(got)} strings, expected {len(want)}")
        return
    decoded = decode_cp932([v for _, v in got])
    bad = [i for i, (d, (_, w)) in enumerate(zip(decoded, want)) if d != w]
    for i in bad[:3]:
        fail(f"{where}: string {i} differs: {decoded[i][:80]!r} "
             f"!= {want[i][1][:80]!r}")
    if not bad:
        print(f"{where}: {len(got)} strings equal")


def main():
    bin_dir, work, mos = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    long_lines = backslash_seconds = cuts = 0
    for mo in mos:
        name = os.path.basename(mo)[:-3]
        original, converted, kept, dropped = prepare(mo, name, work)
        lines = converted.split(b"\n")
        long_lines += sum(1 for line in lines if len(line) >= 1023)
        cuts += sum(cut_characters(line) for line in lines)
        backslash_seconds += len(re.findall(rb"[\x81-\x9f\xe0-\xfc]\\",
                                            converted))
        print(f"{name}: {kept} entries ({dropped} left out), "
              f"longest line {max(map(len, lines))} bytes")
        for program in ("pofix", "pomend"):
            check(program, bin_dir, name, original, converted, work)
    print(f"{long_lines} lines of 1023 bytes or more, {cuts} double-byte "
          f"characters parted by a read boundary, about {backslash_seconds} "
          f"ending in 0x5C")
    if cuts == 0:
        fail("no read boundary parts a double-byte character")
    if backslash_seconds == 0:
        fail("no double-byte character ends in 0x5C")
    sys.exit(1 if failures else 0)


main()
