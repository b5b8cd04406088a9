#!/usr/bin/python3
"""Correlations of refined parameters by refitting, a second method for the correlation
matrix of the listing.

For two refined parameters u1, u2 of a linearised least-squares problem with covariance
C, holding u1 at a shifted value and refitting every other parameter moves u2 by
C21 / C11 per unit of u1 (the regression of u2 on u1); holding u2 and refitting moves u1
by C12 / C22. The two slopes give the 2 x 2 covariance of (u1, u2) up to a common factor,
[[1, b21], [b21, b21 / b12]], without the listing's e.s.d.s or correlations. The slopes
are central differences over refits with the held parameter two e.s.d.s above and
below its refined value; each refit starts from the refined values and converges to
1e-10 in the objective function, and the refined values are read from the control input
that VORNIK rewrites (NUPDT 1, full precision).

The refinement holds the cell as reciprocal-metric elements: holding the slot of a
fixes a*^2 (and so a in a hexagonal cell), holding that of alpha fixes b*c* cos alpha*.
The quantities the listing labels with the slots' numbers, the cell constants, are
functions of the elements: numpy carries the covariance of the elements through the
Jacobian of a and alpha with respect to them (central differences of the inverse of the
reciprocal metric, with the ties of the crystal system) and forms the correlation.

Cases (tests/e2e/data/refine, NPRINT 2):
- zincite (hexagonal, neutrons): the zero shift t0 and a (held a*^2 is held a);
- bismuth on rhombohedral axes (neutrons): a and alpha, both set by a*^2 and
  b*c* cos alpha* together.

Writes tests/e2e/data/refine/cell_correlations.txt, one line per pair: "case parameter
parameter correlation", the parameters by their numbers in the listing;
tests/e2e/cell_correlation_test.cpp compares the correlation matrix with it.

Usage (from the repository root, VORNIK built into bin/ or named by VORNIK_EXE):
    /usr/bin/python3 tools/correlation_refits.py
"""

import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

from cellmetric import cell_of_reciprocal, reciprocal_metric
from forsterite_esds import final_table

DIR = "tests/e2e/data/refine"
OUT = os.path.join(DIR, "cell_correlations.txt")


def rhombohedral(g1, g4):
    """The rhombohedral cell of a*^2 = b*^2 = c*^2 = g1 and the three products g4."""
    return cell_of_reciprocal([g1, g1, g1, g4, g4, g4])


def records(text):
    """label -> (values, codes, first line, last line) of the Parameters block."""
    lines = text.split("\n")
    start = lines.index("Parameters {")
    out = {}
    i = start + 1
    while lines[i] != "}":
        first = i
        words = lines[i].split()
        label, values = words[0], words[1:]
        while not re.fullmatch(r"\d+", values[-1] if values else ""):
            i += 1
            values += lines[i].split()
        out[label] = ([float(v) for v in values[:-1]], values[-1], first, i)
        i += 1
    return out


def with_record(text, label, values, codes):
    """The control input with the record of `label` replaced: three values to a line
    (input lines are read in 80 columns), the codes last."""
    lines = text.split("\n")
    _, _, first, last = records(text)[label]
    v = [repr(float(x)) for x in values]
    chunks = [" ".join(v[j:j + 3]) for j in range(0, len(v), 3)]
    chunks[-1] += "  " + codes
    new = [label + "  " + chunks[0]] + ["      " + c for c in chunks[1:]]
    return "\n".join(lines[:first] + new + lines[last + 1:])


def refined(exe, text, intensities):
    """Refines the control input `text`; returns (rewritten text, listing)."""
    with tempfile.TemporaryDirectory() as tmp:
        ins = os.path.join(tmp, "job.ins")
        open(ins, "w").write(text)
        r = subprocess.run([exe, ins, intensities], capture_output=True, text=True, cwd=tmp,
                           env=dict(os.environ, VORNIK=os.path.abspath("data")))
        # Converged by CONV, or at the minimum to within rounding.
        if r.returncode != 0 or "not converged" in r.stderr:
            sys.exit("VORNIK did not converge:\n" + r.stdout[-3000:] + r.stderr)
        return open(ins).read(), r.stdout


def prepared(path):
    text = open(path).read()
    text = re.sub(r"(?m)^NPRINT = \d+", "NPRINT = 2", text, count=1)
    text = re.sub(r"(# ---- NUPDT NFR NMEM NDA ----\n)0 ", r"\g<1>1 ", text)
    text = re.sub(r"(# ---- NLESQ NESD; NAUTO NCYCL CONV NCONV NC T FINC ----\n0 0\n)0 30 0.00001 2",
                  r"\g<1>0 100 1.0E-10 2", text)
    assert "1 0 0 0" in text and "1.0E-10" in text, path
    return text


def held(text, label, index, value):
    """The control input with value `index` of `label` set and held (code 0)."""
    values, codes, _, _ = records(text)[label]
    values = list(values)
    values[index] = value
    codes = codes[:index] + "0" + codes[index + 1:]
    return with_record(text, label, values, codes)


def main():
    exe = os.path.abspath(os.environ.get("VORNIK_EXE", "bin/VORNIK"))
    lines = ["# case parameter parameter correlation (two refits each holding one, tools/correlation_refits.py)"]

    # Zincite: u = (t0, a); the held a*^2 of a hexagonal cell is a held a.
    intensities = os.path.abspath(os.path.join(DIR, "zincite_neutron.int"))
    base, listing = refined(exe, prepared(os.path.join(DIR, "zincite_neutron.ins")), intensities)
    rows = final_table(listing)
    t0, a = records(base)["SHIFT"][0][0], records(base)["CELLQ"][0][0]
    dt, da = 2 * rows[1][1], 2 * rows[38][1]

    def zincite_a(t):
        return records(refined(exe, held(base, "SHIFT", 0, t), intensities)[0])["CELLQ"][0][0]

    def zincite_t0(x):
        cell = records(base)["CELLQ"][0]
        cell = [x, x] + cell[2:]
        text = with_record(base, "CELLQ", cell, "0010000")
        return records(refined(exe, text, intensities)[0])["SHIFT"][0][0]

    b21 = (zincite_a(t0 + dt) - zincite_a(t0 - dt)) / (2 * dt)
    b12 = (zincite_t0(a + da) - zincite_t0(a - da)) / (2 * da)
    r = math.copysign(math.sqrt(b21 * b12), b21)
    print("zincite: d a / d t0 (t0 held) %.6g, d t0 / d a (a held) %.6g, corr(t0, a) %.4f" % (b21, b12, r))
    lines.append("zincite 1 38 %.4f" % r)

    # Bismuth on rhombohedral axes: u = (a*^2, b*c* cos alpha*), y = (a, alpha).
    intensities = os.path.abspath(os.path.join(DIR, "bismuth_neutron.int"))
    base, listing = refined(exe, prepared(os.path.join(DIR, "bismuth_neutron.ins")), intensities)
    rows = final_table(listing)
    cell = records(base)["CELLQ"][0]
    g = reciprocal_metric(cell[:6])
    g1, g4 = g[0], g[3]

    def elements(text):
        c = records(text)["CELLQ"][0]
        e = reciprocal_metric(c[:6])
        return e[0], e[3]

    def with_cell(u1, u2, codes):
        c = rhombohedral(u1, u2)
        return with_record(base, "CELLQ", c + [cell[6]], codes)

    # Steps of about two e.s.d.s of a and alpha in the elements.
    d1 = 2 * abs(reciprocal_metric([cell[0] + rows[38][1]] * 3 + cell[3:6])[0] - g1)
    d2 = 2 * abs(reciprocal_metric(cell[:3] + [cell[3] + rows[41][1]] * 3)[3] - g4)
    up = elements(refined(exe, with_cell(g1 + d1, g4, "0001000"), intensities)[0])
    dn = elements(refined(exe, with_cell(g1 - d1, g4, "0001000"), intensities)[0])
    b21 = (up[1] - dn[1]) / (2 * d1)
    up = elements(refined(exe, with_cell(g1, g4 + d2, "1000000"), intensities)[0])
    dn = elements(refined(exe, with_cell(g1, g4 - d2, "1000000"), intensities)[0])
    b12 = (up[0] - dn[0]) / (2 * d2)
    C = np.array([[1.0, b21], [b21, b21 / b12]])
    J = np.zeros((2, 2))
    for k, h in enumerate((1e-6 * g1, 1e-6 * abs(g4))):
        e = np.eye(2)[k] * h
        p, m = rhombohedral(g1 + e[0], g4 + e[1]), rhombohedral(g1 - e[0], g4 - e[1])
        J[:, k] = [(p[0] - m[0]) / (2 * h), (p[3] - m[3]) / (2 * h)]
    Y = J @ C @ J.T
    r = Y[0, 1] / math.sqrt(Y[0, 0] * Y[1, 1])
    r_elements = C[0, 1] / math.sqrt(C[0, 0] * C[1, 1])
    print("bismuth: corr(a*^2, b*c* cos alpha*) %.4f, corr(a, alpha) %.4f" % (r_elements, r))
    lines.append("bismuth 38 41 %.4f" % r)
    open(OUT, "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
