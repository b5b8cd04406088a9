#!/usr/bin/python3
"""The distance/angle listing and the restraint targets of the end-to-end restraint job.

    /usr/bin/python3 tools/make_restraint_listing.py OUTPUT

Writes OUTPUT, a distance and angle listing of the invented MnO3 structure of
tests/e2e/data/options_structure/mnox_sim.ins (Pnma) in the fixed columns VORNIK
reads as argument 8: one symmetry line (x, -y+1/2, z, a mirror of Pnma), the
distances Mn-O1 (item 1) and Mn-O2' (item 2, O2 moved by that mirror) and the angle
O1-Mn-O2' at Mn (item 3). Prints the three values of the simulated structure: the
targets of the restraint block of mnox_restraints.ins.
"""

import math
import sys

CELL = (5.60, 4.10, 6.90)  # orthorhombic: the metric is diagonal
SITES = {1: ("MN", (0.135, 0.25, 0.185)), 2: ("O1", (0.420, 0.25, 0.080)), 3: ("O2", (0.200, 0.52, 0.400))}
MIRROR = lambda p: (p[0], -p[1] + 0.5, p[2])  # symmetry line 1
DISTANCES = [(1, [(1, 0), (2, 0)]), (2, [(1, 0), (3, 1)])]
ANGLES = [(3, [(2, 0), (1, 0), (3, 1)])]


def position(site, code):
    p = SITES[site][1]
    return MIRROR(p) if code == 1 else p


def distance(p, q):
    return math.sqrt(sum(((p[i] - q[i]) * CELL[i]) ** 2 for i in range(3)))


def angle(p, q, r):
    dab, dbc, dac = distance(q, p), distance(q, r), distance(p, r)
    return math.degrees(math.acos((dab * dab + dbc * dbc - dac * dac) / (2.0 * dab * dbc)))


def value(atoms):
    p = [position(s, c) for s, c in atoms]
    return distance(p[0], p[1]) if len(p) == 2 else angle(p[0], p[1], p[2])


def put(line, col, text):
    line = line.ljust(col - 1 + len(text))
    return line[: col - 1] + text + line[col - 1 + len(text):]


def item_line(number, atoms):
    line = put("", 2, "%5d" % number)
    for k, (site, code) in enumerate(atoms):
        line = put(line, 13 + 11 * k, "%2d" % site)
        line = put(line, 16 + 11 * k, "%5d" % code)
    return put(line, 47, "%9.4f" % value(atoms))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sym = put("", 1, "%7d" % 1)
    for r, (t, terms) in enumerate([(0.0, "+X"), (0.5, "-Y"), (0.0, "+Z")], start=1):
        sym = put(sym, 24 * r - 7, "%8.6f" % t)
        sym = put(sym, 24 * r + 1, terms)
    lines = [" DISTANCE AND ANGLE CALCULATION", "", " ATOMIC PARAMETERS FOR PHASE #1    MNO3"]
    lines += ["   %-5s%11.6f%11.6f%11.6f" % ((name,) + xyz) for name, xyz in SITES.values()]
    lines += ["", " SYMMETRY INFORMATION", "", "    NO.   OPERATION", sym, "", ""]
    lines += [" INTERATOMIC DISTANCE IN ANGSTROMS (UP TO 2.5)", " " + "-" * 60]
    for number, atoms in DISTANCES:
        lines += [item_line(number, atoms), "        (continued)"]
    lines += ["", "", " BOND ANGLE IN DEGREES."]
    for number, atoms in ANGLES:
        lines += [item_line(number, atoms), "        (continued)"]
    lines += [""]
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")
    for number, atoms in DISTANCES + ANGLES:
        print("item %d: %.4f" % (number, value(atoms)))


if __name__ == "__main__":
    main()
