#!/usr/bin/python3
"""Writes the symmetry operations of centred centrosymmetric space groups, as cctbx
lists them, for the drawing-file test (tests/output/mkflor_test.cpp).

One line per operation: the nine rotation entries by rows, then the three
translations reduced to [0, 1) and given in twelfths (integers), so that the test can
compare sets exactly.  File: tests/output/data/symops_cctbx.txt, one block per group
headed "GROUP <symbol> <number of operations>".
Usage: tools/make_symop_fixture.py   (needs python3-cctbx; rewrites the file)
"""
import os

from cctbx import sgtbx

GROUPS = ["C 1 2/m 1", "C m c m", "F m -3 m", "I 41/a m d :2", "R -3 m :H"]

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "output", "data", "symops_cctbx.txt")


def main():
    lines = []
    for symbol in GROUPS:
        group = sgtbx.space_group_info(symbol).group()
        ops = []
        for op in group.all_ops():
            r = op.r().as_double()
            t = [int(round((x % 1.0) * 12)) % 12 for x in op.t().as_double()]
            ops.append(" ".join("%d" % int(v) for v in r) + " " + " ".join("%d" % v for v in t))
        lines.append("GROUP %s %d" % (symbol, len(ops)))
        lines.extend(sorted(ops))
    with open(OUT, "w", newline="\n") as f:
        f.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
