#!/usr/bin/python3
"""Reference for the least-squares cycle: a pattern linear in its refined parameters.

linear_model.txt: two phases of Gaussian peaks with fixed positions, widths and
intensities, and a Legendre background b0 + b1 P1 + b2 P2 + b3 P3 over the 2-theta range
mapped onto [-1, 1]. The pattern is linear in the six parameters b0..b3, s1, s2 (the
phase scales), so one Gauss-Newton step from any start reaches the weighted
least-squares solution. Counts are Poisson draws (fixed seed) from the true pattern;
the weights are 1/yobs.

The profile of reflection k at x is I_k g(x - t_k) with g(u) = exp(-(u/w)^2) / (w sqrt(pi))
for |u| <= 4w, else 0.

Written: the counts (points, reflections), the width w, the reflections (phase, t_k,
I_k), the points (x, xb, yobs), the start values, numpy's weighted least-squares
solution, the objective there, chi2/(N-P) and the standard deviations
sqrt(diag((J'WJ)^-1) chi2/(N-P)).

Run from the repository root:
    /usr/bin/python3 tools/linear_model_lsq.py
"""

import numpy as np

OUT = "tests/refine/data/linear_model.txt"
W = 0.008
rng = np.random.default_rng(20261214)

npts = 600
x = np.linspace(0.35, 1.40, npts)
xb = 2.0 * (x - x[0]) / (x[-1] - x[0]) - 1.0

refl = [  # phase, 2-theta (rad), intensity
    (1, 0.45, 40.0), (1, 0.58, 25.0), (1, 0.71, 60.0), (1, 0.742, 30.0),
    (1, 0.93, 20.0), (1, 1.05, 35.0), (1, 1.21, 15.0), (1, 1.33, 22.0),
    (2, 0.52, 30.0), (2, 0.716, 18.0), (2, 0.88, 45.0), (2, 1.06, 25.0),
    (2, 1.17, 12.0), (2, 1.30, 20.0),
]
truth = np.array([60.0, -12.0, 6.0, 2.5, 2.0, 0.7])
start = np.array([50.0, -5.0, 0.0, 0.0, 1.5, 1.0])


def gauss(u):
    g = np.exp(-(u / W) ** 2) / (W * np.sqrt(np.pi))
    return np.where(np.abs(u) <= 4 * W, g, 0.0)


def design():
    J = np.zeros((npts, 6))
    J[:, 0:4] = np.polynomial.legendre.legvander(xb, 3)
    for p, t, inten in refl:
        J[:, 3 + p] += inten * gauss(x - t)
    return J


J = design()
ytrue = J @ truth
yobs = rng.poisson(ytrue).astype(float)
assert (yobs > 0).all()
w = 1.0 / yobs
N = J.T @ (w[:, None] * J)
sol = np.linalg.solve(N, J.T @ (w * yobs))
r = yobs - J @ sol
of = float(np.sum(w * r * r))
chi2 = of / (npts - 6)
esd = np.sqrt(np.diag(np.linalg.inv(N)) * chi2)

with open(OUT, "w") as f:
    f.write("# written by tools/linear_model_lsq.py\n")
    f.write("# npts nrefl\n%d %d\n# w\n%.17g\n" % (npts, len(refl), W))
    f.write("# phase 2theta intensity\n")
    for p, t, inten in refl:
        f.write("%d %.17g %.17g\n" % (p, t, inten))
    f.write("# x xb yobs\n")
    for i in range(npts):
        f.write("%.17g %.17g %.17g\n" % (x[i], xb[i], yobs[i]))
    f.write("# start b0 b1 b2 b3 s1 s2\n" + " ".join("%.17g" % v for v in start) + "\n")
    f.write("# solution\n" + " ".join("%.17g" % v for v in sol) + "\n")
    f.write("# objective at the solution, chi2/(N-P)\n%.17g %.17g\n" % (of, chi2))
    f.write("# esd\n" + " ".join("%.17g" % v for v in esd) + "\n")
