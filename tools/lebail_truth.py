#!/usr/bin/python3
"""True integrated intensities and widths of the simulated forsterite pattern.

tests/e2e/lebail_truth_test.cpp fits tests/e2e/data/refine/forsterite_xray.int (VORNIK's
simulation of forsterite_sim.ins with Poisson noise, tools/make_refine_fixtures.sh) by the
Le Bail method and by profile fitting, and compares the intensities and widths found with
the true ones written here. The truth is built independently of VORNIK:

- |F|^2 of every reflection from the structure of forsterite_sim.ins with cctbx
  (tools/profile_fit_fc.py: International Tables Vol. C (1992) form factors, Sasaki (1989)
  dispersion at Cu K-alpha1), multiplicities of the Laue class mmm from cctbx;
- the integrated intensity of a reflection, scale x multiplicity x Lorentz-polarisation x
  |F|^2, with the Lorentz-polarisation factor of a Bragg-Brentano diffractometer with a
  monochromator, (1 + CTHM cos^2 2theta) / (4 sin^2 theta cos theta) (Klug & Alexander,
  X-ray Diffraction Procedures, 2nd ed. (1974), ch. 3, with the monochromator's
  polarisation factor CTHM = cos^2 2theta_M), and the scale 1e-4 of the simulation times
  the factor K that the plot file and tools/add_poisson_noise.py applied (the expected
  count of the first point over the background there, 40 + 6 + 3: the Legendre series
  40 P0 - 6 P1 + 3 P2 at x = -1, no peak within reach);
- the FWHM of a reflection, sqrt(U tan^2 theta + V tan theta + W) with U, V, W of the
  simulation.

As a check of all of it, the script rebuilds the expected counts of the pattern from these
intensities (symmetric pseudo-Voigt, half Lorentzian and half Gaussian, of unit area per
radian, cut off at 8 FWHM on each side, centred at 2theta - 0.02 degrees; K-alpha2 at half
the K-alpha1 intensity times the ratio of the two Lorentz-polarisation factors) and prints
the largest relative deviation from forsterite_xray.int.expected, which must stay below
1e-3 (it is 6e-4, at peak tops: far below the counting s.d. of any intensity, 0.2 % at
best).

For each reflection it also writes what the counts allow: the relative standard deviation
of its intensity as a sum of the net counts over its profile range (K-alpha1 and K-alpha2,
8 FWHM on each side), sqrt(sum of expected counts) / (its own expected net counts) - the
estimate a Le Bail extraction makes - and its separation: the distance, in units of its
FWHM, from its nearer line (K-alpha1 or K-alpha2) to the nearest line of any other
reflection. Reflections closer than one FWHM to the one before are one group, numbered
from 1 in ascending angle: a fit can share out only the group's sum, whose relative s.d.
(over the union of the members' ranges) closes the line.

Usage (from the repository root):
    /usr/bin/python3 tools/lebail_truth.py > tests/e2e/data/refine/forsterite_xray.truth
"""

import math
import os
import sys

import numpy as np
from cctbx import miller

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from profile_fit_fc import forsterite  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "..", "tests", "e2e", "data", "refine", "forsterite_xray.int.expected")

# The simulation, forsterite_sim.ins.
LAMBDA1, LAMBDA2, R12, CTHM = 1.540593, 1.544427, 0.5, 0.7998
U, V, W = 0.004, -0.002, 0.003
T0 = 0.02  # zero shift, degrees
ETA = 0.5
SCALE = 1.0e-4
BKGD = (40.0, -6.0, 3.0)
TTMIN, TTMAX, STEP = 15.0, 110.0, 0.02
CUTOFF = 8.0


def lp(theta):
    c2 = math.cos(2.0 * theta) ** 2
    return (0.25 + 0.25 * CTHM * c2) / (math.sin(theta) ** 2 * math.cos(theta))


def fwhm(theta):
    t = math.tan(theta)
    return math.sqrt(U * t * t + V * t + W)


def pseudo_voigt(x, w):
    """Unit-area pseudo-Voigt in x (radians) of FWHM w (radians), cut off at CUTOFF w."""
    lor = (2.0 / (math.pi * w)) / (1.0 + 4.0 * x * x / (w * w))
    gau = (2.0 * math.sqrt(math.log(2.0) / math.pi) / w) * np.exp(-4.0 * math.log(2.0) * x * x / (w * w))
    return np.where(np.abs(x) <= CUTOFF * w, ETA * lor + (1.0 - ETA) * gau, 0.0)


def main():
    expected = np.loadtxt(EXPECTED)
    tt = TTMIN + STEP * np.arange(len(expected))
    xb = (tt - 0.5 * (TTMIN + TTMAX)) * 2.0 / (TTMAX - TTMIN)
    bkg = BKGD[0] + BKGD[1] * xb + BKGD[2] * 0.5 * (3.0 * xb * xb - 1.0)
    K = expected[0] / bkg[0]
    s = SCALE * K

    structure = forsterite()
    d_min = LAMBDA1 / (2.0 * math.sin(math.radians(0.5 * TTMAX)))
    refl = miller.build_set(structure.crystal_symmetry(), anomalous_flag=False, d_min=d_min)
    f2 = refl.structure_factors_from_scatterers(structure, algorithm="direct").f_calc().norm()
    mult = refl.multiplicities().data()
    rows = []
    for hkl, d, m, F2 in zip(refl.indices(), refl.d_spacings().data(), mult, f2.data()):
        lines = []
        for lam, ratio in ((LAMBDA1, 1.0), (LAMBDA2, R12)):
            theta = math.asin(lam / (2.0 * d))
            lines.append((theta, ratio))
        th1 = lines[0][0]
        yinc = s * m * lp(th1) * F2
        rows.append({"hkl": hkl, "mult": m, "F2": F2, "theta": th1, "yinc": yinc, "lines": lines})
    rows.sort(key=lambda r: r["theta"])

    # Each reflection's expected net counts at the points, K-alpha1 and K-alpha2.
    x = np.radians(tt)
    total = K * bkg
    own = []
    for r in rows:
        y = np.zeros_like(x)
        lo, hi = math.inf, -math.inf
        for theta, ratio in r["lines"]:
            w = math.radians(fwhm(theta))
            c = 2.0 * theta - math.radians(T0)
            y += ratio * r["yinc"] / lp(r["theta"]) * lp(theta) * pseudo_voigt(x - c, w)
            lo, hi = min(lo, c - CUTOFF * w), max(hi, c + CUTOFF * w)
        r["range"] = (x >= lo) & (x <= hi)
        own.append(y)
        total = total + y
    dev = np.max(np.abs(total - expected) / expected)
    print("# largest relative deviation of the rebuilt pattern from the expected counts: %.2e" % dev,
          file=sys.stderr)
    if dev > 1e-3:
        sys.exit("the rebuilt pattern does not match the expected counts")

    def counting(inside, y):
        """Relative s.d. of the net counts y summed over the points `inside`."""
        net = y[inside].sum()
        return math.sqrt(expected[inside].sum()) / net if net > 0 else math.inf

    centres = [[math.degrees(2.0 * theta) - T0 for theta, _ in r["lines"]] for r in rows]

    def separation(j):
        gap = min(abs(a - b) for i in range(len(rows)) if i != j for a in centres[j] for b in centres[i])
        return gap / fwhm(rows[j]["theta"])

    # Groups: reflections closer than one FWHM to the one before.
    group, last_tt = [], -math.inf
    for r in rows:
        tt1 = math.degrees(2.0 * r["theta"])
        group.append((group[-1] if group else 0) + (1 if tt1 - last_tt >= fwhm(r["theta"]) else 0))
        last_tt = tt1
    per_group = {}
    for g in set(group):
        members = [j for j in range(len(rows)) if group[j] == g]
        inside = np.logical_or.reduce([rows[j]["range"] for j in members])
        per_group[g] = counting(inside, sum(own[j] for j in members))

    print("# True intensities and widths of tests/e2e/data/refine/forsterite_xray.int, written by")
    print("# tools/lebail_truth.py (see there for every column).")
    print("# K = %.6f  scale = %.8e  U V W = %g %g %g  zero shift = %g" % (K, s, U, V, W, T0))
    print("#  h  k  l mult  2theta(K-a1)  FWHM(deg)        |F|^2    intensity   s.d./I  separation"
          "  group  group s.d./I")
    for j, (r, y) in enumerate(zip(rows, own)):
        print("%4d %2d %2d %4d %13.5f %10.6f %12.4f %12.6f %8.5f %11.3f %6d %13.5f" %
              (r["hkl"] + (r["mult"], math.degrees(2.0 * r["theta"]), fwhm(r["theta"]), r["F2"], r["yinc"],
                           counting(r["range"], y), separation(j), group[j], per_group[group[j]])))


if __name__ == "__main__":
    main()
