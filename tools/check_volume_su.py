#!/usr/bin/python3
"""The standard uncertainty of the cell volume after real refinements, by a second method.

VORNIK runs each end-to-end refinement below with NPRINT = 2. Its final parameter table
gives the refined cell constants and their e.s.d.s, and its correlation matrix (whole
percentages) the correlations of the refined cell constants (in the orthorhombic,
tetragonal, hexagonal and cubic cells here every refined length is a decreasing
function of one refined reciprocal-metric element, a = 1/sqrt(a*^2), a = 2/sqrt(3 a*^2),
..., so these are also the correlations of the elements). numpy propagates the volume
V(a, b, c, alpha, beta, gamma), the lengths that the crystal system ties moving
together, through the covariance s_i s_j r_ij of the refined lengths by central
differences, and writes tests/e2e/data/refine/cell_volume_su.txt: one line per phase
of each refinement, "case phase s(V) s(V)-of-independent-lengths", which
tests/e2e/cell_volume_su_test.cpp and tests/e2e/results_test.cpp compare with the
s.u. the listing prints under V.

The correlations are printed to two digits: a change of 0.005 in each of them moves
s(V) by well under 1 %.

Usage (from the repository root, VORNIK built into bin/ or named by VORNIK_EXE):
    /usr/bin/python3 tools/check_volume_su.py
"""

import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

from cellmetric import volume
from forsterite_esds import final_table

E2E = "tests/e2e/data"
OUT = os.path.join(E2E, "refine", "cell_volume_su.txt")

# The cell (a, b, c, alpha, beta, gamma) of each crystal system from its free lengths.
SYSTEMS = {
    "orthorhombic": (3, lambda p: (p[0], p[1], p[2], 90.0, 90.0, 90.0)),
    "tetragonal": (2, lambda p: (p[0], p[0], p[1], 90.0, 90.0, 90.0)),
    "hexagonal": (2, lambda p: (p[0], p[0], p[1], 90.0, 90.0, 120.0)),
    "cubic": (1, lambda p: (p[0], p[0], p[0], 90.0, 90.0, 90.0)),
}
# Which lengths are free: a, b, c of an orthorhombic cell, a and c of a tetragonal or
# hexagonal one, a of a cubic one (offsets from the phase's a).
FREE = {"orthorhombic": [0, 1, 2], "tetragonal": [0, 2], "hexagonal": [0, 2], "cubic": [0]}

# case, control input, intensity data, crystal system of each phase in order.
CASES = [
    ("forsterite_xray", "refine/forsterite_rietveld.ins", "refine/forsterite_xray.int", ["orthorhombic"]),
    ("forsterite_neutron", "refine/forsterite_neutron.ins", "refine/forsterite_neutron.int", ["orthorhombic"]),
    ("forsterite_neutron_low", "refine/forsterite_neutron.ins", "refine/forsterite_neutron_low.int", ["orthorhombic"]),
    ("rutile_xray", "refine/rutile_rietveld.ins", "refine/rutile_xray.int", ["tetragonal"]),
    ("zincite_neutron", "refine/zincite_neutron.ins", "refine/zincite_neutron.int", ["hexagonal"]),
    ("mixture_xray", "results/mixture_constrained.ins", "refine/mixture_xray.int", ["orthorhombic", "cubic"]),
]


def run(exe, ins, intensity):
    text = open(ins).read()
    text = re.sub(r"(?m)^NPRINT = \d+", "NPRINT = 2", text, count=1)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "job.ins")
        open(path, "w").write(text)
        r = subprocess.run([exe, path, intensity], capture_output=True, text=True, cwd=tmp,
                           env=dict(os.environ, VORNIK=os.path.abspath("data")))
    if r.returncode != 0:
        sys.exit("VORNIK failed on %s:\n%s" % (ins, r.stdout[-3000:]))
    return r.stdout


def lattice_a_numbers(listing):
    """The numbers of the final table's "Lattice parameter, a" rows, one per phase."""
    head = listing.index("*** R factors, final parameters, and their estimated standard deviations ***")
    return sorted(int(line.split()[0]) for line in listing[head:].splitlines()
                  if line.rstrip().endswith("Lattice parameter, a") and line.split()[0].isdigit())


def correlations(listing):
    """(i, j) -> correlation of parameters i and j from the correlation matrix."""
    head = listing.index("Correlation matrix")
    r = {}
    columns = []
    for line in listing[head:].splitlines()[1:]:
        if not line.strip():
            continue
        if line[:13].strip() == "":
            columns = [int(line[k:k + 6]) for k in range(13, len(line), 6)]
            continue
        if line[:8].strip() != "" or not line[8:13].strip().isdigit():
            break
        row = int(line[8:13])
        for k, col in enumerate(columns):
            r[(row, col)] = int(line[13 + 6 * k:19 + 6 * k]) / 100.0
    return r


def listed_volume_su(listing):
    """(phase, value line, s.u. under V) of every lattice report, in listing order."""
    out = []
    for m in re.finditer(r"Lattice parameters \(Angstrom or degree\) and unit-cell volume \(Angstrom\*\*3\) in (\S+)",
                         listing):
        lines = listing[m.end():].splitlines()
        k = next(i for i, l in enumerate(lines) if "alpha     beta      gamma        V" in l)
        out.append((m.group(1), lines[k + 1], lines[k + 2][71:83] if len(lines) > k + 2 else ""))
    return out


def main():
    exe = os.path.abspath(os.environ.get("VORNIK_EXE", "bin/VORNIK"))
    lines = ["# case phase s(V)-through-the-covariance s(V)-of-independent-lengths (Angstrom**3)"]
    for case, ins, intensity, systems in CASES:
        listing = run(exe, os.path.join(E2E, ins), os.path.abspath(os.path.join(E2E, intensity)))
        rows = final_table(listing)
        corr = correlations(listing)
        starts = lattice_a_numbers(listing)
        reports = listed_volume_su(listing)[-len(systems):]
        assert len(starts) == len(systems) == len(reports), (case, starts, reports)
        for system, first, (phase, _, printed) in zip(systems, starts, reports):
            nfree, cell_of = SYSTEMS[system]
            numbers = [first + k for k in FREE[system]]
            p = np.array([rows[n][0] for n in numbers])
            s = np.array([rows[n][1] or 0.0 for n in numbers])
            r = np.array([[1.0 if i == j else corr.get((i, j), 0.0) for j in numbers] for i in numbers])
            cov = np.outer(s, s) * r
            grad = np.zeros(len(p))
            for i in range(len(p)):
                h = 1e-6 * p[i]
                up, dn = p.copy(), p.copy()
                up[i] += h
                dn[i] -= h
                grad[i] = (volume(cell_of(up)) - volume(cell_of(dn))) / (2 * h)
            su = math.sqrt(grad @ cov @ grad)
            independent = math.sqrt(np.sum((grad * s) ** 2))
            print("%-20s %-12s listing %s  covariance %.6f  independent lengths %.6f" %
                  (case, phase, printed.strip(), su, independent))
            lines.append("%s %s %.6f %.6f" % (case, phase, su, independent))
    open(OUT, "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
