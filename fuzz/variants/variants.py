#!/usr/bin/python3
"""Damaged variants of dBASE tables, for the engine's campaign (see fuzz/README.md).

A variant is the set of files a user might find in the data folder: a table holdings.dbf,
usually its memo file holdings.dbt (and any index file the input had), made from an input
table by one documented change, or a special file in the table's or memo's place. Variants
are numbered within their kind ("count-0042"). Their bytes depend only on the inputs and the
id: the same corpus gives the same variant for the same id, so a finding is reproduced with
run_variants.py --only ID, and written out for a closer look with
    /usr/bin/python3 fuzz/variants/variants.py --write ID FOLDER

Inputs: small tables of our own built here (invented holdings data, both memo flavours,
Clipper's long character field, many records), and, where present, the tables of the
interoperability corpus with the memo and index files beside them (same stem). FoxPro and
Visual FoxPro tables are refused by the engine; they still serve the kinds that do not need
the engine to read the original (truncation).
"""

import argparse
import os
import pathlib
import struct
import sys
from dataclasses import dataclass, field
from typing import Callable, Optional

TABLE = "holdings.dbf"
MEMO = "holdings.dbt"

# ---------------------------------------------------------------------------------------
# Files of a variant


@dataclass
class Entry:
    """One file (or special file) of a variant, named relative to the variant's folder."""

    name: str
    data: bytes = b""
    size: int = 0  # larger than data: the file is extended with a hole up to this size
    pieces: list = field(default_factory=list)  # (offset, bytes) written past data, in the hole
    special: str = ""  # "", "fifo", "dir" or "symlink"
    target: str = ""  # for a symlink


@dataclass
class Variant:
    id: str
    kind: str
    base: str
    what: str
    make: Callable[[], list]
    slow: bool = False  # multi-GB sparse files or hundreds of MB of output: not in the stride
    in_slice: bool = False  # always part of the ctest slice (one per memory fault)


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def put(b, at, new):
    """b with the bytes at `at` replaced by new (bytes past the end are left out)."""
    b = bytearray(b)
    new = bytes(new)[: max(0, len(b) - at)]
    b[at : at + len(new)] = new
    return bytes(b)


def put16(b, at, v):
    return put(b, at, struct.pack("<H", v & 0xFFFF))


def put32(b, at, v):
    return put(b, at, struct.pack("<I", v & 0xFFFFFFFF))


class Rng:
    """splitmix64: the same numbers on every Python, seeded from a variant's name."""

    def __init__(self, name):
        self.state = 0
        for c in name.encode():
            self.state = (self.state * 1099511628211 + c) & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def bytes(self, n):
        return bytes(self.below(256) for _ in range(n))


# ---------------------------------------------------------------------------------------
# Reading a table's header the way the engine does


@dataclass
class FieldInfo:
    index: int
    at: int  # offset of the descriptor
    name: bytes
    type: str
    length: int
    decimals: int
    width: int  # bytes in the record (Clipper's long C: length | decimals << 8)
    offset: int  # from the record's start


@dataclass
class Header:
    version: int
    count: int
    header_length: int
    record_length: int
    fields: Optional[list]  # None: the field list cannot be read
    terminator: Optional[int]  # offset of the end mark


def parse(table):
    """The header as the engine reads it; None when the file is shorter than 32 bytes."""
    if len(table) < 32:
        return None
    hl, rl = u16(table, 8), u16(table, 10)
    fields, at, offset = [], 32, 1
    while True:
        if at >= hl or at >= len(table):
            return Header(table[0], u32(table, 4), hl, rl, None, None)
        if table[at] in (0x0D, 0x0A):
            break
        if at + 33 > hl or at + 32 > len(table):
            return Header(table[0], u32(table, 4), hl, rl, None, None)
        d = table[at : at + 32]
        t = chr(d[11])
        width = d[16] | (d[17] << 8) if t == "C" else d[16]
        fields.append(FieldInfo(len(fields), at, d[:11], t, d[16], d[17], width, offset))
        offset += width
        at += 32
    return Header(table[0], u32(table, 4), hl, rl, fields, at)


def layout_problem(table):
    """Why the field layout does not add up (record length != 1 + widths, or a field of
    width 0), "" when it does, None when the field list cannot be read."""
    h = parse(table)
    if h is None or h.fields is None:
        return None
    zero = [f.index for f in h.fields if f.width == 0]
    if zero:
        return f"field {zero[0] + 1} has width 0"
    need = 1 + sum(f.width for f in h.fields)
    if need != h.record_length:
        return f"record length {h.record_length}, fields need {need}"
    return ""


def is_dbase(version):
    # dBASE III, IV and 5 (with or without memo, SQL table, ...) keep 3 in the low bits.
    return version & 0x07 == 3


# ---------------------------------------------------------------------------------------
# Our own tables


def build_table(fields, records, version=0x03, ldid=0x57, count=None, eof=True):
    """fields: (name, type, width, decimals); records: (flag, cells) or raw record bytes.
    A character field wider than 255 bytes keeps its high byte in the decimals (Clipper)."""
    hl = 32 + 32 * len(fields) + 1
    rl = 1 + sum(w for _, _, w, _ in fields)
    n = len(records) if count is None else count
    head = bytearray(hl)
    head[0] = version
    head[1:4] = bytes([126, 1, 15])
    struct.pack_into("<IHH", head, 4, n, hl, rl & 0xFFFF)
    head[29] = ldid
    offset = 1
    for i, (name, t, w, dec) in enumerate(fields):
        d = 32 + 32 * i
        head[d : d + len(name)] = name.encode("ascii")
        head[d + 11] = ord(t)
        struct.pack_into("<I", head, d + 12, offset)
        head[d + 16] = w & 0xFF
        head[d + 17] = (w >> 8) if t == "C" else dec
        offset += w
    head[32 + 32 * len(fields)] = 0x0D
    body = bytearray()
    for r in records:
        if isinstance(r, (bytes, bytearray)):
            body += r
            continue
        flag, cells = r
        body += flag.encode()
        for (_, t, w, _), text in zip(fields, cells):
            raw = text.encode("cp1252") if isinstance(text, str) else text
            assert len(raw) <= w, (text, w)
            body += raw.rjust(w) if t in "NF" else raw.ljust(w)
    return bytes(head) + bytes(body) + (b"\x1a" if eof else b"")


def build_memo(texts, block_size=0):
    """A memo file holding texts (bytes); block_size 0 gives dBASE III (512-byte blocks,
    each text ended by 1A 1A), else dBASE IV (FF FF 08 00, length counting those 8 bytes).
    Returns the file and each text's first block."""
    bs = block_size or 512
    out = bytearray((512 + bs - 1) // bs * bs)
    if block_size:
        out[18:20] = b"\x02\x01"
        struct.pack_into("<H", out, 20, block_size)
    else:
        out[16] = 0x03
    blocks = []
    for text in texts:
        blocks.append(len(out) // bs)
        if block_size:
            out += b"\xff\xff\x08\x00" + struct.pack("<I", len(text) + 8) + text
        else:
            out += text + b"\x1a\x1a"
        out += bytes(-len(out) % bs)
    struct.pack_into("<I", out, 0, len(out) // bs)
    return bytes(out), blocks


def pointer(block, width=10):
    return str(block).rjust(width)


TICKERS = ["ALBA", "BRIN", "CASK", "DOVE", "EMBR", "FERN", "GLEN", "HALE", "IRIS", "JUNO", "KILN", "LARK"]
NAMES = [
    "Albany Quarry Works", "Brindle & Hart", "Caskwood Cooperage", "Dovecote Mills",
    "Embry Glass", "Ferncliff Estates", "Glenmarch Power", "Hale Street Bakery",
    "Iris Lane Optics", "Juniper Ferries", "Kilnsey Pottery", "Larkspur Seeds",
]
NOTES = [
    b"Core position.\r\nReview after the spring results.",
    b"Long note: " + b"the quarry lease runs to 2031 and the board has hinted at a sale. " * 20,
    b"",
    b"Soft\x8d\nbreak from an old editor.",
    b"Caf\xe9 chain in the north; dividend cut once.",
    b"x" * 511,
    b"Exactly one block of text follows.\r\n" + b"-" * 470,
    b"Last.",
]


def own_plain():
    fields = [("NAME", "C", 20, 0), ("QTY", "N", 8, 0), ("PRICE", "N", 12, 4),
              ("BOUGHT", "D", 8, 0), ("ACTIVE", "L", 1, 0), ("YIELD", "F", 8, 3)]
    rows = []
    for i in range(12):
        cells = [NAMES[i], str(100 * (i + 1)), f"{12.5 * (i + 3):.4f}", f"20{10 + i:02d}0{1 + i % 9}15",
                 "TF?"[i % 3], f"{i * 0.75:.3f}"]
        rows.append(("*" if i == 5 else " ", cells))
    return build_table(fields, rows)


def own_memo(block_size, version):
    texts = [t for t in NOTES if t]
    memo, blocks = build_memo(texts, block_size)
    fields = [("TICKER", "C", 6, 0), ("NOTES", "M", 10, 0), ("QTY", "N", 6, 0)]
    if block_size:
        fields.append(("SCAN", "B", 10, 0))
    rows = []
    for i in range(len(texts) + 1):
        note = pointer(blocks[i]) if i < len(texts) else ""
        cells = [TICKERS[i], note, str(10 * i)]
        if block_size:
            cells.append(pointer(blocks[(i + 1) % len(texts)]) if i % 2 else "")
        rows.append(("*" if i == 3 else " ", cells))
    return build_table(fields, rows, version=version), memo


def own_clipper():
    fields = [("REMARK", "C", 300, 0), ("QTY", "N", 5, 0)]
    rows = [(" ", [("Remark %d " % i) * (i * 7 + 1), str(i)]) for i in range(4)]
    return build_table(fields, rows)


def own_many():
    fields = [("TICK", "C", 4, 0), ("QTY", "N", 3, 0)]
    rows = [("*" if i % 97 == 0 else " ", [TICKERS[i % 12], str(i % 1000)]) for i in range(4100)]
    return build_table(fields, rows)


def own_empty():
    return build_table([("NAME", "C", 10, 0), ("QTY", "N", 4, 0)], [])


# ---------------------------------------------------------------------------------------
# Inputs


@dataclass
class Base:
    name: str
    table: bytes
    memo: Optional[bytes] = None  # .dbt
    others: dict = field(default_factory=dict)  # lower-case extension -> bytes (.fpt, .mdx)

    @property
    def header(self):
        return parse(self.table)


def own_bases():
    m3, d3 = own_memo(0, 0x83)
    m4, d4 = own_memo(512, 0x8B)
    m64, d64 = own_memo(64, 0x8B)
    return [
        Base("own/plain", own_plain()),
        Base("own/memo-dbase3", m3, d3),
        Base("own/memo-dbase4", m4, d4),
        Base("own/memo-dbase4-block64", m64, d64),
        Base("own/clipper-long-c", own_clipper()),
        Base("own/many-records", own_many()),
        Base("own/no-records", own_empty()),
    ]


def corpus_bases(corpus):
    if not corpus or not pathlib.Path(corpus).is_dir():
        return []
    root = pathlib.Path(corpus)
    bases = []
    for p in sorted((p for p in root.rglob("*") if p.is_file() and p.suffix.lower() == ".dbf"),
                    key=lambda p: p.relative_to(root).as_posix()):
        memo, others = None, {}
        for s in sorted(p.parent.iterdir()):
            if s.is_file() and s.stem == p.stem and s != p:
                ext = s.suffix.lower()
                if ext == ".dbt":
                    memo = s.read_bytes()
                elif ext in (".fpt", ".mdx", ".cdx", ".ndx"):
                    others[ext] = s.read_bytes()
        bases.append(Base("corpus/" + p.relative_to(root).as_posix(), p.read_bytes(), memo, others))
    return bases


def files(base, table, memo="same"):
    """The variant's files: the table, the base's memo (or the one given; None for none)
    and the base's other files."""
    out = [Entry(TABLE, table)]
    memo = base.memo if memo == "same" else memo
    if memo is not None:
        out.append(Entry(MEMO, memo))
    out += [Entry("holdings" + ext, data) for ext, data in sorted(base.others.items())]
    return out


def readable(bases):
    """Bases the engine reads: dBASE versions whose field list parses."""
    return [b for b in bases if b.header and is_dbase(b.header.version) and b.header.fields is not None
            and b.header.record_length > 0]


def memo_bases(bases):
    return [b for b in readable(bases) if b.memo is not None and memo_fields(b)]


def memo_fields(base):
    return [f for f in base.header.fields if f.type in "MBG"]


def block_size(memo):
    bs = u16(memo, 20) if len(memo) >= 22 else 0
    return bs or 512


def record_at(base, i):
    h = base.header
    return h.header_length + i * h.record_length


def whole_records(base):
    h = base.header
    return max(0, (len(base.table) - h.header_length) // h.record_length)


def memo_refs(base):
    """(record, field, block) of every memo pointer that is a plain block number."""
    h, refs = base.header, []
    for i in range(min(h.count, whole_records(base))):
        at = record_at(base, i)
        for f in memo_fields(base):
            text = base.table[at + f.offset : at + f.offset + f.width].strip(b" \0")
            if text.isdigit() and int(text) > 0:
                refs.append((i, f, int(text)))
    return refs


def set_cell(table, base, record, f, raw):
    at = record_at(base, record) + f.offset
    return put(table, at, raw.rjust(f.width)[: f.width])


# ---------------------------------------------------------------------------------------
# Kinds. Each returns (base name, what, make) triples; ids are given in order.


def kind_truncate_table(bases):
    for b in bases:
        h, size = b.header, len(b.table)
        cuts = {0, 1, 3, 4, 8, 10, 12, 31, 32, 33, 32 + 11, 32 + 16, 63}
        if h and h.terminator:
            cuts |= {h.terminator - 16, h.terminator, h.terminator + 1}
        if h and h.header_length >= 33 and h.record_length:
            hl, rl = h.header_length, h.record_length
            cuts |= {hl - 1, hl, hl + 1, hl + rl // 2, hl + rl - 1, hl + rl, hl + rl + 1}
            n = max(0, (size - hl) // rl)
            middle = hl + (n // 2) * rl
            cuts |= {middle, middle + rl // 2, size - 1 - max(1, rl // 2)}
        cuts |= {size - 1, size - 2}
        for cut in sorted(c for c in cuts if 0 <= c < size):
            yield b.name, f"table cut to {cut} of {size} bytes", lambda b=b, cut=cut: files(b, b.table[:cut])


def kind_truncate_memo(bases):
    for b in memo_bases(bases):
        size, bs = len(b.memo), block_size(b.memo)
        cuts = {0, 1, 4, 16, 20, 22, 256, 511, 512, 513, 516, 519, 520, 600, size - 1, size - 2}
        for _, _, block in memo_refs(b)[:6]:
            s = block * bs
            cuts |= {s, s + 1, s + 4, s + 8, s + 9, s + bs // 2, s + bs - 1, s + bs}
        for cut in sorted(c for c in cuts if 0 <= c < size):
            yield b.name, f"memo file cut to {cut} of {size} bytes", \
                lambda b=b, cut=cut: files(b, b.table, b.memo[:cut])


def kind_count(bases):
    for b in readable(bases):
        h = b.header
        n, fits = h.count, whole_records(b)
        values = [0, 1, n - 1, n + 1, n + 2, 2 * n, fits + 1, 4096, 4097, 0x7FFFFFFF, 0x80000000,
                  0xFFFFFFFE, 0xFFFFFFFF, n + 0x10000]
        for v in dict.fromkeys(v for v in values if 0 <= v <= 0xFFFFFFFF and v != n):
            yield b.name, f"record count {v} (was {n}, file holds {fits})", \
                lambda b=b, v=v: files(b, put32(b.table, 4, v))


def kind_header_length(bases):
    for b in readable(bases):
        h, size = b.header, len(b.table)
        hl, rl = h.header_length, h.record_length
        values = [0, 1, 2, 31, 32, 33, hl - 32, hl - 1, hl + 1, hl + 2, hl + 31, hl + 32, hl + rl,
                  hl + 2 * rl, size - 1, size, size + 1, 0x7FFF, 0x8000, 0xFFFF]
        for v in dict.fromkeys(v for v in values if 0 <= v <= 0xFFFF and v != hl):
            yield b.name, f"header length {v} (was {hl})", lambda b=b, v=v: files(b, put16(b.table, 8, v))


def sparse_wide_table(records, layout_adds_up):
    """A table of 65535-byte records; the records are a hole in the file (zero bytes)."""
    if layout_adds_up:
        fields = [("WIDE", "C", 65534, 0)]  # Clipper's long C: the whole record
    else:
        fields = [("NAME", "C", 10, 0), ("QTY", "N", 5, 0)]
    head = build_table(fields, [], count=records, eof=False)
    head = put16(head, 10, 0xFFFF)
    return [Entry(TABLE, head, size=len(head) + records * 0xFFFF + 1, pieces=[(len(head) + records * 0xFFFF, b"\x1a")])]


def kind_record_length(bases):
    for b in readable(bases):
        h, size = b.header, len(b.table)
        need = 1 + sum(f.width for f in h.fields)
        rl = h.record_length
        values = [0, 1, 2, need - 1, need + 1, need + 2, need + 10, 2 * need, 3 * need, 0x7FFF, 0x8000,
                  0xFFFE, 0xFFFF, size - h.header_length, size - h.header_length + 1]
        for v in dict.fromkeys(v for v in values if 0 <= v <= 0xFFFF and v != rl):
            yield b.name, f"record length {v} (fields need {need})", \
                lambda b=b, v=v: files(b, put16(b.table, 10, v))
    for records in (17, 4097, 9000):
        for adds_up in (True, False):
            what = (f"record length 65535 and {records} records in a hole, "
                    + ("one long character field filling the record" if adds_up else "fields of 15 bytes"))
            yield "own/sparse-wide", what, lambda r=records, a=adds_up: sparse_wide_table(r, a)


UNKNOWN_TYPES = "0@IYTVW+OXPc?\x00\xff"


def descriptor_patch(table, f, offset, value):
    return put(table, f.at + offset, bytes(value))


def many_fields(count, width, duplicate=False, record_length=None):
    fields = [("F" if duplicate else f"F{i}", "C", width, 0) for i in range(count)]
    rows = [(" ", [chr(65 + (i + r) % 26) * min(width, 1) for i in range(count)]) for r in range(3)]
    table = build_table(fields, rows)
    if record_length is not None:
        table = put16(table, 10, record_length)
    return table


def kind_layout(bases):
    for bi, b in enumerate(readable(bases)):
        h = b.header
        if not h.fields:
            continue
        fs, t = h.fields, b.table
        f0, fl = fs[0], fs[-1]
        width0 = lambda tab, f: put(tab, f.at + 16, b"\0\0" if f.type == "C" else b"\0")
        cases = [
            ("field 1 width 0, record length kept", width0(t, f0)),
            (f"field {len(fs)} width 0, record length kept", width0(t, fl)),
            ("field 1 width 0, record length reduced to match", put16(width0(t, f0), 10, h.record_length - f0.width)),
            ("field 1 one byte wider, record length kept", put(t, f0.at + 16, [(f0.length + 1) & 0xFF])),
        ]
        if f0.length > 1:
            cases.append(("field 1 one byte narrower, record length kept", put(t, f0.at + 16, [f0.length - 1])))
        if len(fs) > 1 and fs[1].length != f0.length:
            cases.append(("widths of fields 1 and 2 swapped (still adding up)",
                          put(put(t, f0.at + 16, [fs[1].length]), fs[1].at + 16, [f0.length])))
        overlap = t
        for f in fs:
            overlap = put32(overlap, f.at + 12, 1)
        cases += [
            ("every descriptor's stored offset 1 (overlapping)", overlap),
            ("field list end mark replaced by a space", put(t, h.terminator, b" ")),
            ("field list end mark replaced by 0x00", put(t, h.terminator, b"\0")),
            ("field list end mark switched between 0x0D and 0x0A",
             put(t, h.terminator, b"\x0d" if t[h.terminator] == 0x0A else b"\x0a")),
            ("every field named like field 1", _names(t, fs, f0.name)),
            ("field 1 named with 11 letters and no NUL", put(t, f0.at, b"A" * 11)),
            ("every field name empty", _names(t, fs, bytes(11))),
            (f"field 1 of unknown type {UNKNOWN_TYPES[bi % len(UNKNOWN_TYPES)]!r}",
             put(t, f0.at + 11, UNKNOWN_TYPES[bi % len(UNKNOWN_TYPES)].encode("latin-1"))),
        ]
        char = next((f for f in fs if f.type == "C"), None)
        if char:
            cases += [
                (f"field {char.index + 1} (C) length high byte 1, record length kept",
                 put(t, char.at + 17, [char.decimals + 1])),
                (f"field {char.index + 1} (C) length high byte 1, record length 256 larger",
                 put16(put(t, char.at + 17, [char.decimals + 1]), 10, h.record_length + 256)),
                (f"field {char.index + 1} (C) length high byte 0xFF, record length kept",
                 put(t, char.at + 17, [0xFF])),
            ]
        num = next((f for f in fs if f.type in "NF"), None)
        if num:
            cases.append((f"field {num.index + 1} ({num.type}) with more decimals than width",
                          put(t, num.at + 17, [min(255, num.length + 3)])))
        for what, table in cases:
            yield b.name, what, lambda b=b, table=table: files(b, table)
    plain = next((b for b in bases if b.name == "own/plain"), None)
    if plain:
        f0 = plain.header.fields[0]
        for c in UNKNOWN_TYPES:
            yield plain.name, f"field 1 of unknown type {c!r}", \
                lambda p=plain, c=c: files(p, put(p.table, f0.at + 11, c.encode("latin-1")))
    built = [
        ("255 character fields of 1 byte", lambda: many_fields(255, 1)),
        ("256 character fields of 1 byte", lambda: many_fields(256, 1)),
        ("1024 character fields of 1 byte", lambda: many_fields(1024, 1)),
        ("2046 character fields of 1 byte (the largest header)", lambda: many_fields(2046, 1)),
        ("255 fields all named F", lambda: many_fields(255, 1, duplicate=True)),
        ("255 fields of 255 bytes", lambda: many_fields(255, 255)),
        ("300 fields of 255 bytes, record length 65535 (fields need 76501)",
         lambda: many_fields(300, 255, record_length=0xFFFF)),
        ("255 fields of width 0, record length 1", lambda: many_fields(255, 0)),
        ("one field of width 0, record length 1", lambda: many_fields(1, 0)),
        ("255 fields of width 0, record length 256", lambda: many_fields(255, 0, record_length=256)),
    ]
    for what, make in built:
        yield "own/built", what, lambda make=make: [Entry(TABLE, make())]


def _names(t, fs, name):
    for f in fs:
        t = put(t, f.at, name)
    return t


def kind_version(bases):
    for name in ("own/plain", "own/memo-dbase4"):
        b = next((x for x in bases if x.name == name), None)
        if b:
            for v in range(256):
                yield b.name, f"version byte 0x{v:02X}", lambda b=b, v=v: files(b, put(b.table, 0, [v]))


def one_block_table(records, text_size, block_size_):
    """Many records whose memo pointers all name block 1, which holds one text of
    text_size bytes: a small pair of files that dumps to records * text_size bytes."""
    memo, blocks = build_memo([b"m" * text_size], block_size_)
    fields = [("TICK", "C", 4, 0), ("NOTES", "M", 10, 0)]
    rows = [(" ", [TICKERS[i % 12], pointer(blocks[0])]) for i in range(records)]
    return [Entry(TABLE, build_table(fields, rows, version=0x8B if block_size_ else 0x83)), Entry(MEMO, memo)]


def kind_memo_pointer(bases):
    for b in memo_bases(bases):
        refs = memo_refs(b)
        if not refs:
            continue
        bs = block_size(b.memo)
        blocks = (len(b.memo) + bs - 1) // bs
        last = max(block for _, _, block in refs)
        inside = next((block + 1 for _, _, block in sorted(refs, key=lambda r: r[2])
                       if block + 1 not in {x[2] for x in refs} and (block + 1) * bs < len(b.memo)), None)
        texts = [b"0", b"", str(blocks).encode(), str(blocks + 1).encode(), str(2**31).encode(),
                 b"4294967295", b"4294967296", b"9999999999", b"-1", b"1 2", b"12ab", b"\0" * 10,
                 b"\xff" * 10, b"0000000001", b"+1", b"1e3", b"1.5", struct.pack("<I", 1),
                 str(last).encode()]
        if inside:
            texts.append(str(inside).encode())
        first_rec, first_field, _ = refs[0]
        for text in texts:
            shown = text.decode("latin-1").encode("unicode_escape").decode()
            yield b.name, f"first memo pointer {shown!r}", \
                lambda b=b, text=text, r=first_rec, f=first_field: files(b, set_cell(b.table, b, r, f, text))
            yield b.name, f"every memo pointer {shown!r}", lambda b=b, text=text: files(b, _every_ref(b, text))
    for records, size, bs in ((2000, 65536, 0), (2000, 65536, 512), (8000, 16384, 512), (100, 1 << 20, 0)):
        flavour = "dBASE IV" if bs else "dBASE III"
        yield "own/one-block", f"{records} records all pointing at one {size}-byte {flavour} memo", \
            lambda r=records, s=size, bs=bs: one_block_table(r, s, bs)


def _every_ref(b, text):
    t = b.table
    for rec, f, _ in memo_refs(b):
        t = set_cell(t, b, rec, f, text)
    return t


BLOCK_SIZES = [0, 1, 2, 7, 8, 16, 32, 63, 64, 65, 256, 511, 512, 513, 1024, 4096, 32767, 32768, 65535]


def kind_memo_block(bases):
    for b in memo_bases(bases):
        now = u16(b.memo, 20) if len(b.memo) >= 22 else 0
        for v in BLOCK_SIZES:
            if v != now:
                yield b.name, f"memo block size field {v} (was {now})", \
                    lambda b=b, v=v: files(b, b.table, put16(b.memo, 20, v))
        blocks = (len(b.memo) + 511) // 512
        for v in dict.fromkeys((0, 1, 2, blocks - 1, blocks + 1, 0x7FFFFFFF, 0xFFFFFFFF)):
            yield b.name, f"memo next free block {v}", lambda b=b, v=v: files(b, b.table, put32(b.memo, 0, v))
    # Memo files written with each block size, and a table pointing into them.
    texts = [t for t in NOTES if t] + [b"Contains \x1a an end mark inside."]
    for bs in (1, 2, 3, 7, 8, 32, 64, 128, 511, 512, 513, 1024, 2048, 4096, 16384, 65535):
        memo, blocks = build_memo(texts, bs)
        fields = [("TICK", "C", 4, 0), ("NOTES", "M", 10, 0)]
        rows = [(" ", [TICKERS[i], pointer(blk)]) for i, blk in enumerate(blocks)]
        table = build_table(fields, rows, version=0x8B)
        yield "own/block-sizes", f"dBASE IV memo file with {bs}-byte blocks", \
            lambda t=table, m=memo: [Entry(TABLE, t), Entry(MEMO, m)]
        yield "own/block-sizes", f"dBASE IV memo file with {bs}-byte blocks read as 512-byte blocks", \
            lambda t=table, m=memo: [Entry(TABLE, t), Entry(MEMO, put16(m, 20, 512))]
        yield "own/block-sizes", f"dBASE IV memo file with {bs}-byte blocks read as dBASE III", \
            lambda t=table, m=memo: [Entry(TABLE, t), Entry(MEMO, put16(m, 20, 0))]


def kind_memo_length(bases):
    for b in memo_bases(bases):
        bs = block_size(b.memo)
        dbase4 = len(b.memo) >= 22 and u16(b.memo, 20) != 0
        refs = sorted({block for _, _, block in memo_refs(b)})[:4]
        if dbase4:
            for block in refs:
                s = block * bs
                if s + 8 > len(b.memo):
                    continue
                length = u32(b.memo, s + 4)
                to_end = len(b.memo) - s
                for v in (0, 1, 7, 8, 9, length - 1, length + 1, to_end, to_end + 1, 0x7FFFFFFF,
                          0xC0000000, 0xFFFFFFFF):
                    if 0 <= v != length:
                        yield b.name, f"memo at block {block} length {v} (was {length})", \
                            lambda b=b, s=s, v=v: files(b, b.table, put32(b.memo, s + 4, v))
                for mark in (b"\xff\xff\x08\x01", b"\0\0\0\0", b"\xff\xff\x00\x00", b"\x08\x00\xff\xff"):
                    yield b.name, f"memo at block {block} starts {mark.hex(' ')}", \
                        lambda b=b, s=s, mark=mark: files(b, b.table, put(b.memo, s, mark))
        else:
            no_marks = b.memo[:512] + b.memo[512:].replace(b"\x1a", b" ")
            yield b.name, "dBASE III memo file without any 0x1A end mark", lambda b=b, m=no_marks: files(b, b.table, m)
            for block in refs:
                s = block * bs
                end = b.memo.find(b"\x1a", s)
                if end < 0:
                    continue
                yield b.name, f"memo at block {block} without its end mark", \
                    lambda b=b, end=end: files(b, b.table, b.memo[:end] + b" " + b.memo[end + 1 :].replace(b"\x1a", b" ", 1))
                yield b.name, f"memo file ends at the text of block {block}", \
                    lambda b=b, end=end: files(b, b.table, b.memo[:end])
                yield b.name, f"memo at block {block} is only an end mark", \
                    lambda b=b, s=s: files(b, b.table, put(b.memo, s, b"\x1a"))
                yield b.name, f"memo at block {block} starts FF FF 08 00 (dBASE IV block in a dBASE III file)", \
                    lambda b=b, s=s: files(b, b.table, put(b.memo, s, b"\xff\xff\x08\x00\x10\x00\x00\x00"))
    # A dBASE IV memo claiming 3 GB in a file that is short: refused, never allocated.
    memo, blocks = build_memo([b"short"], 512)
    memo = put32(memo, 512 + 4, 0xC0000000)
    table = build_table([("TICK", "C", 4, 0), ("NOTES", "M", 10, 0)], [(" ", ["ALBA", pointer(blocks[0])])],
                        version=0x8B)
    yield "own/huge-length", "dBASE IV memo length 3 GB in a 1 kB file", \
        lambda: [Entry(TABLE, table), Entry(MEMO, memo)]


def kind_tail(bases):
    for b in readable(bases):
        h = b.header
        n, rl, hl = h.count, h.record_length, h.header_length
        if n < 1 or whole_records(b) < n:
            continue
        body = b.table[: hl + n * rl]
        last = body[-rl:]
        rng = Rng(b.name + "/tail")
        cases = [
            ("count one short: one whole record after the declared end", put32(b.table, 4, n - 1)),
            ("count 0: every record after the declared end", put32(b.table, 4, 0)),
            ("count one short and no end mark", put32(body, 4, n - 1)),
            ("no end mark", body),
            ("two end marks", body + b"\x1a\x1a"),
            ("a whole record after the end mark", body + b"\x1a" + last),
            ("a whole record after the end mark, count one short", put32(body[:-rl] + b"\x1a" + last, 4, n - 1)),
            ("torn tail: 1 byte of a record after the last", body + last[:1]),
            ("torn tail: half a record after the last", body + last[: max(1, rl // 2)]),
            ("torn tail: all but 1 byte of a record after the last", body + last[: max(1, rl - 1)]),
            ("torn tail after the end mark", body + b"\x1a" + last[: max(1, rl // 2)]),
            ("16 bytes of garbage after the end mark", body + b"\x1a" + rng.bytes(16)),
            ("count one short and the last record torn", put32(body[: len(body) - max(1, rl // 2)], 4, n - 1)),
        ]
        if n >= 2:
            cases.insert(1, ("count two short", put32(b.table, 4, n - 2)))
            cases.insert(2, ("count half the records", put32(b.table, 4, n // 2)))
        for what, table in cases:
            yield b.name, what, lambda b=b, table=table: files(b, table)


def kind_header_bytes(bases):
    for b in readable(bases):
        hl = min(b.header.header_length, len(b.table))
        for seed in range(8):
            rng = Rng(f"{b.name}/header-bytes/{seed}")
            t, changed = b.table, []
            for _ in range(1 + rng.below(4)):
                at, v = rng.below(hl), rng.below(256)
                t = put(t, at, [v])
                changed.append(f"{at}=0x{v:02X}")
            yield b.name, "header bytes " + " ".join(changed), lambda b=b, t=t: files(b, t)


GIB = 1 << 30


def memo_table(records=3, version=0x83, block=1):
    rows = [(" ", [TICKERS[i % 12], pointer(block)]) for i in range(records)]
    return build_table([("TICK", "C", 4, 0), ("NOTES", "M", 10, 0)], rows, version=version)


def kind_special(bases):
    plain = next((b for b in bases if b.name == "own/plain"), None)
    memo3 = next((b for b in bases if b.name == "own/memo-dbase3"), None)
    yield "special", "the table is a FIFO", lambda: [Entry(TABLE, special="fifo")]
    yield "special", "the memo file is a FIFO", lambda: [Entry(TABLE, memo3.table), Entry(MEMO, special="fifo")]
    yield "special", "the table is an empty file", lambda: [Entry(TABLE, b"")]
    yield "special", "the table is 1 byte (0x03)", lambda: [Entry(TABLE, b"\x03")]
    yield "special", "the memo file is empty", lambda: [Entry(TABLE, memo3.table), Entry(MEMO, b"")]
    yield "special", "the memo file is a directory", lambda: [Entry(TABLE, memo3.table), Entry(MEMO, special="dir")]
    yield "special", "the memo file is a directory named HOLDINGS.DBT", \
        lambda: [Entry(TABLE, memo3.table), Entry("HOLDINGS.DBT", special="dir")]
    yield "special", "the table is a directory", lambda: [Entry(TABLE, special="dir")]
    yield "special", "the table links to /dev/zero", lambda: [Entry(TABLE, special="symlink", target="/dev/zero")]
    yield "special", "the memo file links to /dev/zero", \
        lambda: [Entry(TABLE, memo3.table), Entry(MEMO, special="symlink", target="/dev/zero")]
    yield "special", "the memo file is a dangling link", \
        lambda: [Entry(TABLE, memo3.table), Entry(MEMO, special="symlink", target="gone.dbt")]
    yield "special", "the table links to itself", lambda: [Entry(TABLE, special="symlink", target=TABLE)]
    yield "special", "the table links to a copy of a good table", \
        lambda: [Entry("real.dbf", plain.table), Entry(TABLE, special="symlink", target="real.dbf")]
    # Sparse memo files: the bytes are a hole, the size is what a damaged file might claim.
    head3, _ = build_memo([], 0)
    head3 = put32(head3, 0, 2)
    yield "special", "sparse 4 GB dBASE III memo file without an end mark, 3 records on block 1", \
        lambda: [Entry(TABLE, memo_table(3)), Entry(MEMO, head3 + b"text and no end ", size=4 * GIB + 512)], True
    yield "special", "sparse 4 GB dBASE III memo file without an end mark, 40 records on block 1", \
        lambda: [Entry(TABLE, memo_table(40)), Entry(MEMO, head3 + b"text and no end ", size=4 * GIB + 512)], True
    head4, _ = build_memo([], 512)
    block1 = b"\xff\xff\x08\x00" + struct.pack("<I", 0xC0000000) + b"three gigabytes follow"
    yield "special", "sparse 3.5 GB dBASE IV memo file whose memo claims 3 GB", \
        lambda: [Entry(TABLE, memo_table(2, 0x8B)), Entry(MEMO, head4 + block1, size=3 * GIB + GIB // 2)], True
    far = 10_000_000
    far_memo = b"\xff\xff\x08\x00" + struct.pack("<I", 8 + 12) + b"far away memo"
    yield "special", f"sparse 5 GB dBASE IV memo file, a memo at block {far}", \
        lambda: [Entry(TABLE, memo_table(2, 0x8B, far)),
                 Entry(MEMO, head4, size=5 * GIB, pieces=[(far * 512, far_memo)])], True


KINDS = [
    ("truncate-table", kind_truncate_table),
    ("truncate-memo", kind_truncate_memo),
    ("count", kind_count),
    ("header-length", kind_header_length),
    ("record-length", kind_record_length),
    ("layout", kind_layout),
    ("version", kind_version),
    ("memo-pointer", kind_memo_pointer),
    ("memo-block", kind_memo_block),
    ("memo-length", kind_memo_length),
    ("tail", kind_tail),
    ("header-bytes", kind_header_bytes),
    ("special", kind_special),
]

# Variants that always belong to the ctest slice: both version bytes that are no dBASE
# table's, and one per memory fault, so the slice proves each fixed once its check is on.
SLICE_ALWAYS = {
    ("version", "version byte 0x00"),
    ("version", "version byte 0xFF"),
    ("record-length", "record length 65535 and 4097 records in a hole, one long character field filling the record"),
    ("memo-pointer", "2000 records all pointing at one 65536-byte dBASE III memo"),
    ("special", "sparse 4 GB dBASE III memo file without an end mark, 3 records on block 1"),
    ("special", "sparse 3.5 GB dBASE IV memo file whose memo claims 3 GB"),
}
SLICE_PER_KIND = 32


def generate(corpus):
    """Every variant, in a fixed order: kind by kind, numbered within the kind."""
    bases = own_bases() + corpus_bases(corpus)
    out = []
    for kind, fn in KINDS:
        for i, item in enumerate(fn(bases)):
            base, what, make = item[:3]
            slow = len(item) > 3 and item[3]
            slow = slow or "records all pointing at one" in what or "in a hole" in what
            out.append(Variant(f"{kind}-{i:04d}", kind, base, what, make, slow,
                               (kind, what) in SLICE_ALWAYS))
    return out


def in_slice(variants):
    """A fixed spread of each kind (every k-th quick variant), plus SLICE_ALWAYS."""
    chosen = []
    for kind, _ in KINDS:
        quick = [v for v in variants if v.kind == kind and not v.slow]
        step = max(1, -(-len(quick) // SLICE_PER_KIND))
        chosen += quick[::step]
    ids = {v.id for v in chosen} | {v.id for v in variants if v.in_slice}
    return [v for v in variants if v.id in ids]


def write(entries, folder):
    """Makes the variant's files in folder; returns "" or why they could not be made."""
    folder = pathlib.Path(folder)
    for e in entries:
        p = folder / e.name
        if e.special == "fifo":
            try:
                os.mkfifo(p)
            except OSError as err:
                return f"no FIFO here: {err}"
        elif e.special == "dir":
            p.mkdir()
        elif e.special == "symlink":
            p.symlink_to(e.target)
        else:
            with open(p, "wb") as out:
                out.write(e.data)
                for at, data in e.pieces:
                    out.seek(at)
                    out.write(data)
                if e.size > out.tell():
                    out.truncate(e.size)
    return ""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--corpus", default=str(pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus"))
    ap.add_argument("--list", action="store_true", help="list every variant: id, input, change")
    ap.add_argument("--slice", action="store_true", help="only the ctest slice")
    ap.add_argument("--write", nargs=2, metavar=("ID", "FOLDER"), help="write one variant's files")
    args = ap.parse_args()
    variants = generate(args.corpus)
    if args.write:
        v = next((v for v in variants if v.id == args.write[0]), None)
        if not v:
            sys.exit(f"variants: no variant {args.write[0]}")
        pathlib.Path(args.write[1]).mkdir(parents=True, exist_ok=True)
        why = write(v.make(), args.write[1])
        print(f"{v.id}\t{v.base}\t{v.what}" + (f"\t({why})" if why else ""))
        return
    for v in in_slice(variants) if args.slice else variants:
        print(f"{v.id}\t{v.base}\t{v.what}")


if __name__ == "__main__":
    main()
