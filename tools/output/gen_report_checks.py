#!/usr/bin/python3
"""Independent values for the structure report: the standard uncertainty of the cell
volume (numpy, numerical derivatives with respect to the independent cell constants of
each crystal system, independent and correlated, with the covariance of the refined
reciprocal-metric elements those constants give), U_ij, Beq and Ueq of anisotropic sites (cctbx adptbx), and the
density, mass fractions and microabsorption-corrected fractions of a two-phase sample
(atomic masses from periodictable, mass attenuation coefficients for Cu K-alpha from
xraylib, Brindley's particle absorption factors interpolated here on their own).

Writes tests/output/data/report_checks.txt. Regenerate from the repository root with
    /usr/bin/python3 tools/output/gen_report_checks.py
"""
import math
import os
import sys

import numpy as np
import periodictable
import xraylib
from cctbx import adptbx, uctbx

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from cellmetric import reciprocal_metric, volume  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "output", "data", "report_checks.txt")
lines = []


# ---- s.u. of the cell volume -----------------------------------------------------------
# Each system: the cell as a function of its independent constants, their values and
# s.u.s (angles in degrees), and the Laue class that ties the rest.
systems = [
    ("cubic", 14, lambda p: (p[0], p[0], p[0], 90, 90, 90), [4.2117], [0.0003]),
    ("tetragonal", 7, lambda p: (p[0], p[0], p[1], 90, 90, 90), [4.5937, 2.9587], [0.0002, 0.0004]),
    ("hexagonal", 11, lambda p: (p[0], p[0], p[1], 90, 90, 120), [4.7589, 12.991], [0.0002, 0.0011]),
    ("rhombohedral", 10, lambda p: (p[0], p[0], p[0], p[1], p[1], p[1]), [5.4271, 55.28], [0.0004, 0.013]),
    ("monoclinic", 2, lambda p: (p[0], p[1], p[2], 90, p[3], 90), [5.1, 6.2, 7.3, 101.3],
     [0.0002, 0.0003, 0.0004, 0.012]),
    ("triclinic", 1, lambda p: tuple(p), [5.1, 6.2, 7.3, 84.1, 97.3, 101.7],
     [0.0002, 0.0003, 0.0004, 0.011, 0.012, 0.013]),
]


# The free reciprocal-metric elements of each Laue class (the others follow from them):
# the refined slots whose covariance the report propagates.
free_slots = {14: [0], 7: [0, 2], 11: [0, 2], 10: [0, 3], 2: [0, 1, 2, 4], 1: [0, 1, 2, 3, 4, 5]}

# Every system twice: independent constants, and constants correlated with r = 0.6
# between every two of them (the refined elements of a real refinement are correlated).
for r in (0.0, 0.6):
    for name, laueg, cell_of, p, s in systems:
        p = np.array(p, dtype=float)
        s = np.array(s, dtype=float)
        cov_p = np.outer(s, s) * (r + (1 - r) * np.eye(len(p)))
        grad = []
        jac = []
        for i in range(len(p)):
            h = 1e-6 * max(1.0, abs(p[i]))
            up, dn = p.copy(), p.copy()
            up[i] += h
            dn[i] -= h
            grad.append((volume(cell_of(up)) - volume(cell_of(dn))) / (2 * h))
            jac.append((reciprocal_metric(cell_of(up)) - reciprocal_metric(cell_of(dn))) / (2 * h))
        grad = np.array(grad)
        su = math.sqrt(grad @ cov_p @ grad)
        cell = cell_of(p)
        # The covariance of the free reciprocal-metric elements, J cov J' with J = dg/dp:
        # the refined slots, then the upper triangle of their covariance by rows.
        jac = np.array(jac).T  # rows g1..g6, columns the constants
        cov_g = jac @ cov_p @ jac.T
        slots = free_slots[laueg]
        tri = [cov_g[i, j] for n, i in enumerate(slots) for j in slots[n:]]
        lines.append("volume %s %.1f %d %s %s %s %.6f %.6f" % (
            name, r, laueg, " ".join("%.6f" % x for x in cell), " ".join("%d" % (k + 1) for k in slots),
            " ".join("%.12e" % x for x in tri), volume(cell), su))

# ---- Displacement parameters -----------------------------------------------------------
adp_cases = [
    ("triclinic", (5.1, 6.2, 7.3, 84.1, 97.3, 101.7), (0.0052, 0.0041, 0.0033, 0.0007, -0.0004, 0.0009)),
    ("monoclinic", (5.0, 6.0, 7.0, 90.0, 100.0, 90.0), (0.0061, 0.0042, 0.0029, 0.0, 0.0011, 0.0)),
]
for name, cell, beta in adp_cases:
    uc = uctbx.unit_cell(cell)
    u_cif = adptbx.beta_as_u_cif(uc, beta)
    u_star = adptbx.beta_as_u_star(beta)
    ueq = adptbx.u_star_as_u_iso(uc, u_star)
    lines.append("adp %s %s %s %s %.8f %.8f" % (name, " ".join("%.6f" % x for x in cell),
                                             " ".join("%.6f" % x for x in beta),
                                             " ".join("%.10f" % x for x in u_cif), adptbx.u_as_b(ueq), ueq))

# ---- Composition, density and the quantitative analysis ---------------------------------
cu_ka = xraylib.LineEnergy(29, xraylib.KA1_LINE)
species = ["Na", "Cl", "O", "Si"]
atwt = {e: getattr(periodictable, e).mass for e in species}
mu = {e: xraylib.CS_Total(xraylib.SymbolToAtomicNumber(e), cu_ka) for e in species}
for e in species:
    lines.append("species %s %.6f %.6f" % (e, atwt[e], mu[e]))

# Rock salt: Na + Cl in a = 4 (V = 64), scale 2; a monoclinic silica: 2 O + 1 Si in
# a = 5, b = 6, c = 7, beta = 100 (V = 210 sin 100), scale 1. Radii 2 and 5 micrometres,
# mean Bragg angle 0.5 radians.
phases = [
    {"name": "Rock salt", "content": {"Na": 1.0, "Cl": 1.0}, "V": 64.0, "scale": 2.0, "R": 2.0},
    {"name": "Monoclinic silica", "content": {"O": 2.0, "Si": 1.0}, "V": volume((5, 6, 7, 90, 100, 90)),
     "scale": 1.0, "R": 5.0},
]
thmean = 0.5
amu = 1.660539e-24
for ph in phases:
    mass = sum(n * atwt[e] for e, n in ph["content"].items())
    ph["dens"] = mass * amu / (ph["V"] * 1e-24)
    ph["wm"] = mass * ph["scale"] * ph["V"] * 1e-24
    ph["mud"] = sum(n * atwt[e] / mass * mu[e] for e, n in ph["content"].items())
    ph["mu"] = ph["mud"] * ph["dens"]
sumwm = sum(ph["wm"] for ph in phases)

# Brindley (1945), Phil. Mag. 36, 347: tau against [mu - mu(mean)]R at theta = 0, 45
# and 90 degrees.
xr_nodes = [-0.5, -0.4, -0.3, -0.2, -0.1] + [round(-0.09 + 0.01 * i, 2) for i in range(19)] + [0.1, 0.2, 0.3, 0.4, 0.5]
tau_cols = list(zip(*[
    (2.068, 2.036, 2.029), (1.813, 1.807, 1.827), (1.508, 1.573, 1.585), (1.352, 1.353, 1.362),
    (1.159, 1.162, 1.163), (1.142, 1.143, 1.144), (1.124, 1.125, 1.125), (1.107, 1.108, 1.108),
    (1.09, 1.091, 1.091), (1.074, 1.073, 1.074), (1.059, 1.058, 1.059), (1.043, 1.042, 1.042),
    (1.028, 1.027, 1.027), (1.014, 1.014, 1.014), (1.0, 1.0, 1.0), (0.986, 0.986, 0.986),
    (0.972, 0.973, 0.973), (0.959, 0.96, 0.96), (0.945, 0.946, 0.947), (0.932, 0.933, 0.934),
    (0.918, 0.919, 0.921), (0.905, 0.906, 0.908), (0.892, 0.893, 0.895), (0.878, 0.879, 0.882),
    (0.865, 0.866, 0.87), (0.742, 0.753, 0.76), (0.64, 0.653, 0.671), (0.545, 0.569, 0.587),
    (0.468, 0.496, 0.529)]))


def tau(xr, theta):
    at_angle = [np.interp(xr, xr_nodes, col) for col in tau_cols]
    return float(np.interp(theta, [0.0, math.pi / 4, math.pi / 2], at_angle))


w = [ph["wm"] / sumwm for ph in phases]
t = list(w)
previous = None
for cycle in range(1, 21):
    mumean = sum(ph["mud"] * tj for ph, tj in zip(phases, t)) / sum(tj / ph["dens"] for ph, tj in zip(phases, t))
    done = previous is not None and (abs(previous - mumean) / mumean < 1e-4 or cycle == 20)
    previous = mumean
    xr = [(ph["mu"] - mumean) * ph["R"] * 1e-4 for ph in phases]
    ta = [tau(x, thmean) for x in xr]
    s = sum(ph["wm"] / tj for ph, tj in zip(phases, ta))
    wcor = [ph["wm"] / tj / s for ph, tj in zip(phases, ta)]
    if done:
        break
    t = wcor
lines.append("mumean %.6f" % mumean)
for ph, wi, x, ti, wc in zip(phases, w, xr, ta, wcor):
    lines.append("phase %s|%.8f %.6f %.6f %.8f %.6f %.8f %.8f" % (ph["name"], ph["dens"], ph["mud"], ph["mu"], x, ti,
                                                                  wi, wc))

# Periclase, MgO in Fm-3m with a = 4.2117 (4 Mg and 4 O in the cell): the composition
# and density lines of the simulation's listing (tests/e2e/data/mgo_simulation_full.lst).
v_mgo = 4.2117 ** 3
mass_mg = 4 * periodictable.Mg.mass * amu
mass_o = 4 * periodictable.O.mass * amu
lines.append("periclase %.6E %.6E %.6E %.6E %.6f" % (mass_mg, mass_o, mass_mg + mass_o, v_mgo * 1e-24,
                                                     (mass_mg + mass_o) / (v_mgo * 1e-24)))

with open(OUT, "w") as f:
    f.write("# Written by tools/output/gen_report_checks.py; do not edit.\n")
    f.write("\n".join(lines) + "\n")
