#!/usr/bin/python3
"""Writes operations.txt: every distinct operation text of data/spgri and
data/spgra with the rotation rows and translation that cctbx's sgtbx.rt_mx
reads from it, for the test of the operation decoder.

Run from the repository root after the database files change:
    /usr/bin/python3 tests/crystal/data/make_operations.py
"""
from cctbx import sgtbx

texts = set()
for name in ("data/spgri", "data/spgra"):
    lines = open(name).read().split("\n")
    r = 0
    while r < len(lines) and lines[r].strip():
        ns = int(lines[r][12:15])
        texts.update(lines[r + 2 + i][:20].rstrip() for i in range(ns))
        r += ns + 2

with open("tests/crystal/data/operations.txt", "w") as out:
    out.write("# text, rotation rows (9 integers), translation (3 fractions): cctbx sgtbx.rt_mx\n")
    for text in sorted(texts):
        op = sgtbx.rt_mx(text)
        rot = op.r().num()
        den = op.t().den()
        trans = [f"{n}/{den}" for n in op.t().num()]
        out.write(" ".join([text] + [str(v) for v in rot] + trans) + "\n")
