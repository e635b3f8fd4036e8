#!/usr/bin/env python3
"""Builds the event-log fixtures from the file format alone (not from the library):
all integers big-endian; header "KEST", reserved, head, tail; records of
length, level, time, program/user lengths, event id, four argument lengths, texts."""
import struct, os

def record(level, when, event, program, user, args):
    texts = [program, user] + list(args)
    raw = [t.encode() for t in texts]
    total = 24 + sum(len(r) for r in raw)
    head = struct.pack(">HHIHHIHHHH", total, level, when, len(raw[0]), len(raw[1]), event,
                       *[len(r) for r in raw[2:]])
    return head + b"".join(raw)

def header(head, tail):
    return b"KEST" + struct.pack(">III", 0, head, tail)

here = os.path.dirname(os.path.abspath(__file__))

# golden.log: what the writer must produce for the events of the golden test
# (program "evtest", clock 1700000000 then 1700000100).
g = [
    record(1, 1700000000, 0x11800D14, "evtest", "SYSTEM", ["alice", "10.0.0.5", "", ""]),
    record(2, 1700000000, 0x11800D15, "evtest", "bob", [" ", "x", "", "fourth"]),
    record(3, 1700000100, 0x11800D16, "evtest", "SYSTEM", ["", "", "", ""]),
]
body = b"".join(g)
open(os.path.join(here, "golden.log"), "wb").write(header(16, 16 + len(body)) + body)

# wrapped.log: records A, B from the head to the end marker, then C, D, E from 16
# to the tail; free bytes between the tail and the head hold stale data.
A = record(1, 1700000000, 0x11800D14, "smbd", "alice", ["alice", "10.0.0.5", "", ""])
B = record(7, 1700000060, 0x11800D16, "cron", "SYSTEM", ["", "", "", ""])
C = record(2, 1700000120, 0x11800D15, "evtest", "bob", ["docs", "", "", "quota"])
D = record(3, 1700000180, 0x11899999, "evtest", "bob", ["missing", "", "", ""])
E = record(0x0102, 1700000240, 0x11800D14, "httpd", "SYSTEM", ["carol", "192.168.1.9", "", ""])
second = C + D + E
tail = 16 + len(second)
stale = b"\xAB" * 40
head = tail + len(stale)
first = A + B
data = header(head, tail) + second + stale + first + b"\x00\x00" + b"\xCD" * 10
open(os.path.join(here, "wrapped.log"), "wb").write(data)
