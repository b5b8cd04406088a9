#!/usr/bin/python3
"""Writes the maximum-entropy result fixtures of tests/pattern/memfile_test.cpp.

Sequential unformatted records: a 4-byte little-endian byte count, the bytes,
the count again.  Run in this folder: python3 make_fba.py
"""
import struct


def record(payload):
    n = struct.pack("<i", len(payload))
    return n + payload + n


def refl(h, k, l, a, b, extra=b""):
    return record(struct.pack("<iiiff", h, k, l, a, b) + extra)


def write(name, header, records, count=None):
    with open(name, "wb") as f:
        f.write(record(header.encode("ascii")))
        f.write(record(struct.pack("<i", len(records) if count is None else count)))
        for r in records:
            f.write(r)


good = [
    refl(1, 0, 0, 1.5, -0.25),
    refl(1, 1, 0, 2.0, 0.5, extra=b"\0\0\0\0"),  # a longer record is accepted
    refl(1, 1, 1, -3.0, 1.25),
    refl(1, 1, 0, 9.0, 9.0),                     # a second record of (1,1,0): not used
    refl(-2, 0, 0, 0.75, 0.125),                 # the mate's record of (2,0,0)
]
write("memfile_good.fba", "$BLEXO binary format", good)
write("memfile_badheader.fba", "$BLEXO binary FORMAT", good)
write("memfile_toomany.fba", "$BLEXO binary format", good, count=20001)
write("memfile_short.fba", "$BLEXO binary format", good[:2] + [record(struct.pack("<iii", 2, 2, 0))], count=3)
