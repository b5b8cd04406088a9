#!/usr/bin/python3
"""The standard uncertainty of the equivalent isotropic Beq of anisotropic sites after
real refinements, by a second method.

VORNIK runs each end-to-end refinement below with NPRINT = 2. Its final parameter table
gives the refined values and e.s.d.s, its list of linear constraints the tied betas
(beta22 = beta11, beta12 = beta11/2 of zincite's O), and its correlation matrix (whole
percentages) the correlations of the refined parameters. numpy propagates
Beq = 4/3 sum_ij beta_ij a_i.a_j (the tied betas and the cell lengths that the crystal
system ties moving with the free ones) by central differences through the covariance
s_i s_j r_ij of the independent parameters, and writes
tests/e2e/data/refine/beq_su.txt: one line per anisotropic site,
"case site s(Beq) s(Beq)-of-independent-parameters", which tests/e2e/beq_su_test.cpp
compares with the s.u. the listing prints under Beq.

A cell length is a decreasing function of its reciprocal-metric element, the refined
parameter: its correlation with a beta is that of the element with the opposite sign,
with another length that of the elements. The correlations are printed to two digits: a
change of 0.005 in each moves s(Beq) by well under 1 %.

Usage (from the repository root, VORNIK built into bin/ or named by VORNIK_EXE):
    /usr/bin/python3 tools/check_beq_su.py
"""

import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cellmetric import metric  # noqa: E402
from check_volume_su import correlations, run  # noqa: E402
from tarsino_expected import final_table, independent, labels, report_cells, ties  # noqa: E402

E2E = "tests/e2e/data"
OUT = os.path.join(E2E, "refine", "beq_su.txt")

# case, control input, intensity data.
CASES = [
    ("zincite_neutron", "refine/zincite_neutron.ins", "refine/zincite_neutron.int"),
    ("rutile_xray", "refine/rutile_rietveld.ins", "refine/rutile_xray.int"),
]


def beq(cell, beta):
    g = metric(cell)
    B = np.array([[beta[0], beta[3], beta[4]], [beta[3], beta[1], beta[5]], [beta[4], beta[5], beta[2]]])
    return 4.0 / 3.0 * float(np.sum(B * g))


def main():
    exe = os.path.abspath(os.environ.get("VORNIK_EXE", "bin/VORNIK"))
    out = ["# case site s(Beq)-through-the-covariance s(Beq)-of-independent-parameters (Angstrom**2)"]
    for case, ins, intensity in CASES:
        listing = run(exe, os.path.join(E2E, ins), os.path.abspath(os.path.join(E2E, intensity)))
        lines = listing.split("\n")
        rows = final_table(lines)
        tie = ties(lines, labels(lines))
        corr = correlations(listing)
        cell_report = report_cells(lines)[0]

        cell_n = {}
        sites = {}
        label = ""
        for n in sorted(rows):
            name = rows[n][2]
            if name.startswith("Lattice parameter, ") and len(cell_n) < 6:
                cell_n[name[len("Lattice parameter, "):]] = n
            elif name[11:] == "Occupation factor, g":
                label = name[:9].strip()  # the label stands on its first row only
            elif name[11:].startswith("Anisotropic atomic displacement parameter, beta"):
                sites.setdefault(label, []).append(n)
        axes = ["a", "b", "c", "alpha", "beta", "gamma"]
        # A cell parameter without an s.u. of its own follows an earlier one of equal value
        # (b = a of a hexagonal or tetragonal cell); one that follows none is fixed.
        cell_f = []
        for k, x in enumerate(axes):
            n = cell_n[x]
            master = n
            if rows[n][1] is None:
                master = next((cell_n[y] for y in axes[:k] if rows[cell_n[y]][1] is not None and
                               rows[cell_n[y]][0] == rows[n][0]), None)
            cell_f.append({master: 1.0} if master is not None else {})
        cell_keys = {k for f in cell_f for k in f}
        for label, numbers in sites.items():
            beta_f = [independent(n, rows, tie) for n in numbers]
            keys = sorted({k for f in cell_f + beta_f for k in f if rows[k][1]})
            base = {k: rows[k][0] for k in keys}
            for k in range(3):
                for key in cell_f[k]:
                    if key in base:
                        base[key] = cell_report[k]  # the report's five decimals

            def value(v):
                cell = [sum(c * v.get(key, rows[key][0]) for key, c in cell_f[k].items()) if cell_f[k]
                        else rows[cell_n[axes[k]]][0] for k in range(6)]
                beta = [sum(c * v.get(key, rows[key][0]) for key, c in f.items()) for f in beta_f]
                return beq(cell, beta)

            grad = np.zeros(len(keys))
            for j, key in enumerate(keys):
                h = max(abs(base[key]) * 1e-6, 1e-9)
                up, dn = dict(base), dict(base)
                up[key] += h
                dn[key] -= h
                grad[j] = (value(up) - value(dn)) / (2 * h)
            s = np.array([rows[k][1] for k in keys])
            r = np.eye(len(keys))
            for i, ki in enumerate(keys):
                for j, kj in enumerate(keys):
                    if i != j:
                        sign = -1.0 if (ki in cell_keys) != (kj in cell_keys) else 1.0
                        r[i, j] = sign * corr.get((ki, kj), corr.get((kj, ki), 0.0))
            su = math.sqrt(grad @ (np.outer(s, s) * r) @ grad)
            uncorrelated = math.sqrt(float(np.sum((grad * s) ** 2)))
            print("%-18s %-6s covariance %.6f  independent parameters %.6f" % (case, label, su, uncorrelated))
            out.append("%s %s %.6f %.6f" % (case, label, su, uncorrelated))
    open(OUT, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
