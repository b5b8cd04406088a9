#!/usr/bin/python3
"""Standard deviations of the forsterite Rietveld refinement by a second method.

At the solution of tests/e2e/data/refine/forsterite_rietveld.ins against
forsterite_xray.int (its final parameter table, read from VORNIK's listing), the
Jacobian of the calculated pattern is formed by finite differences of VORNIK's own
calculated pattern: each refined parameter is moved by -2h, -h, +h and +2h (h twice its
e.s.d. from the listing; the five-point rule) in a copy of the control input with every
refinement code 0, and the plot file (NPAT 4) gives the calculated counts. numpy then
forms the covariance (J^T W J)^-1 chi2 / (N - P), with W = 1/yobs and chi2 the weighted
sum of squares of the solution, and writes one "number  e.s.d." line per refined
parameter to tests/e2e/data/refine/forsterite_xray.esd, which
tests/e2e/refine_esd_test.cpp compares with the SIGMA column of the listing.

The plot file holds six significant digits, which limits the differences: the e.s.d.s
come out to a few 1e-3 (1e-2 for the parameters correlated with the widths), while
those of U, V and W, nearly collinear over the range, are not resolved (they change by
a factor of 1.5 and more with the step) and are left out of the comparison. The
listing's values, six digits too, put the base point a little off the solution (chi2
4813.7 there against the listing's 4809.9), which the e.s.d.s do not notice.

Usage (from the repository root, VORNIK built into bin/ or named by VORNIK_EXE):
    /usr/bin/python3 tools/forsterite_esds.py
"""

import os
import re
import subprocess
import sys
import tempfile

import numpy as np

DIR = "tests/e2e/data/refine"
INS = os.path.join(DIR, "forsterite_rietveld.ins")
INT = os.path.join(DIR, "forsterite_xray.int")
OUT = os.path.join(DIR, "forsterite_xray.esd")
# The labels of the parameter block and their numbers of values, in input order.
LABELS = [("SHIFT", 4), ("ROUGH", 4), ("BKGD", 12), ("SCALE", 1), ("FWHM", 4), ("ASYM", 4), ("ETA", 4),
          ("ANISO", 2), ("PREF", 2), ("CELLQ", 7), ("Mg1/Mg", 5), ("Mg2/Mg", 5), ("Si/Si", 5), ("O1/O", 5),
          ("O2/O", 5), ("O3/O", 10)]


def run(exe, ins, intensity, plot=None):
    args = [exe, ins, intensity] + (["none", plot] if plot else [])
    r = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, VORNIK=os.path.abspath("data")))
    if r.returncode != 0:
        sys.exit("VORNIK failed:\n" + r.stdout[-3000:])
    return r.stdout


def final_table(listing):
    """number -> (value, e.s.d. or None) from the final parameter table."""
    head = listing.index("*** R factors, final parameters, and their estimated standard deviations ***")
    rows = {}
    inside = False
    for line in listing[head:].splitlines():
        if line.startswith("            No.        A            SIGMA"):
            inside = True
            continue
        if not inside:
            continue
        if not line.strip():
            break
        f = line.split()
        sig = line[31:46].strip()
        rows[int(f[0])] = (float(f[1]), float(sig) if re.match(r"^[-+0-9.Ee]+$", sig) else None)
    return rows


def control_input(values):
    """The control input with the parameter values `values` (1-based list), every
    refinement code 0, and the plot file in layout 4."""
    text = open(INS).read()
    block = []
    q = 1
    for label, n in LABELS:
        # Input lines are read in 80 columns, and numbers in plain decimals: three values
        # to a line, continued on the next lines, the codes last.
        v = ["%.12f" % values[q + i] for i in range(n)]
        chunks = [" ".join(v[j:j + 3]) for j in range(0, n, 3)]
        chunks[-1] += "  " + "0" * n
        block.append(label + "  " + chunks[0])
        block.extend("  " + c for c in chunks[1:])
        q += n
    text = re.sub(r"Parameters \{\n.*?\n\}", "Parameters {\n" + "\n".join(block) + "\n}", text, flags=re.S)
    # NEXC, NBKGD, NPAT, cut-off: NPAT 4 writes yobs, ycal, bkg per point.
    text = re.sub(r"(# ---- NEXC, NBKGD, NPAT, profile cut-off ----\n0\n0\n)0\n", r"\g<1>4\n", text)
    return text


def pattern(exe, values, tmp):
    ins = os.path.join(tmp, "fd.ins")
    plot = os.path.join(tmp, "fd.dat")
    open(ins, "w").write(control_input(values))
    run(exe, ins, INT, plot)
    rows = []
    for line in open(plot):
        f = line.split()
        if len(f) >= 3:
            try:
                rows.append([float(x) for x in f[:3]])
            except ValueError:
                pass
    return np.array(rows)


def main():
    exe = os.environ.get("VORNIK_EXE", "bin/VORNIK")
    listing = run(exe, INS, INT)
    rows = final_table(listing)
    npar = sum(n for _, n in LABELS)
    values = [0.0] + [rows[i][0] for i in range(1, npar + 1)]
    refined = [i for i in range(1, npar + 1) if rows[i][1] is not None]
    with tempfile.TemporaryDirectory() as tmp:
        base = pattern(exe, values, tmp)
        yobs, ycal = base[:, 1], base[:, 2]
        J = np.zeros((len(yobs), len(refined)))
        for c, i in enumerate(refined):
            h = 2.0 * rows[i][1]

            def at(m):
                v = list(values)
                v[i] += m * h
                return pattern(exe, v, tmp)[:, 2]

            J[:, c] = (-at(2) + 8.0 * at(1) - 8.0 * at(-1) + at(-2)) / (12.0 * h)
    w = 1.0 / yobs
    chi2 = np.sum(w * (yobs - ycal) ** 2)
    n, p = len(yobs), len(refined)
    cov = np.linalg.inv(J.T @ (w[:, None] * J)) * chi2 / (n - p)
    with open(OUT, "w") as out:
        out.write("# number  e.s.d.  (tools/forsterite_esds.py: N = %d, P = %d, chi2 = %.6g)\n" % (n, p, chi2))
        for c, i in enumerate(refined):
            out.write("%d %.6e\n" % (i, np.sqrt(cov[c, c])))
            print("%3d %14.6e %14.6e %9.2e" % (i, np.sqrt(cov[c, c]), rows[i][1], np.sqrt(cov[c, c]) / rows[i][1] - 1))


if __name__ == "__main__":
    main()
