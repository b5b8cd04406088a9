#!/usr/bin/python3
"""Writes the visualisation-file fixtures of the output tests.

tests/output/data/sample.pqd is a small *.pqd file (a title, the CELLP/STRUC block of
phase 1 with two sites, a second phase's block, a line longer than 80 columns);
sample_updated.pqd is the same file with phase 1's lattice and site lines replaced by
the values below, formatted here with Python's own % operator (F10.5 = %10.5f ...).
The values must match the tables that tests/output/update_lpp_test.cpp fills.
Usage: tools/make_pqd_fixture.py   (rewrites both files; diff them with git)
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "output", "data")

CELL = [4.21173, 4.21173, 4.21173, 90.0, 90.0, 90.0]
CELL_ESD = [0.00012, 0.00012, 0.00012, 0.0, 0.0, 0.0]
SITES = [  # name columns, g, x, y, z, esd x, y, z
    ("Mg1      Mg  ", 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0),
    ("O1       O   ", 0.98765, 0.5, 0.25, 0.49876, 0.00011, 0.00022, 0.00033),
]

OLD = [
    "TITLE Periclase test file",
    "# comment before the block",
    "CELLP",
    "   4.21000    4.21000    4.21000   90.00000   90.00000   90.00000",
    "   0.00000    0.00000    0.00000    0.00000    0.00000    0.00000",
    "STRUC",
    "Mg1      Mg      1.0000    0.00000    0.00000    0.00000",
    "                               0.00000    0.00000    0.00000",
    "O1       O       1.0000    0.50000    0.50000    0.50000  anything after column 55",
    "                               0.00000    0.00000    0.00000",
    "",
    "# phase 2 stays as it is; this comment runs on past column eighty to show that no line is cut anywhere",
    "CELLP",
    "   5.64000    5.64000    5.64000   90.00000   90.00000   90.00000",
    "   0.00000    0.00000    0.00000    0.00000    0.00000    0.00000",
    "STRUC",
    "Na1      Na      1.0000    0.00000    0.00000    0.00000",
    "                               0.00000    0.00000    0.00000",
    "END",
]


def f(fmt, values):
    return "".join(fmt % v for v in values)


def updated():
    new = OLD[:3]
    new.append("%10.5f" % CELL[0] + f("%11.5f", CELL[1:]))
    new.append("%10.5f" % CELL_ESD[0] + f("%11.5f", CELL_ESD[1:]))
    new.append("STRUC")
    for name, g, x, y, z, sx, sy, sz in SITES:
        new.append(name.ljust(14)[:14] + "%8.4f" % g + f("%11.5f", (x, y, z)))
        new.append("%33.5f" % sx + f("%11.5f", (sy, sz)))
    new.extend(OLD[10:])
    return new


def write(name, lines):
    with open(os.path.join(DATA, name), "w", newline="\n") as out:
        out.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    write("sample.pqd", OLD)
    write("sample_updated.pqd", updated())
