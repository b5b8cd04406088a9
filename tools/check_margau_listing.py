#!/usr/bin/python3
"""Re-derives, with numpy and from the data alone, the numbers of the committed listing
of a staged, restrained Gauss-Newton refinement (tests/refine/data/margau_listing.txt,
written by VORNIK for the test WholeListingOfAStagedRestrainedRefinement in
tests/refine/margau_test.cpp) and checks every line of it: the fixed texts and the
column layout exactly, every printed number against this script's own value to the
precision printed (half a unit of the last printed digit).

The refinement (the test's set-up, restated below as constants):
- the linear pattern of tests/refine/data/linear_model.txt (tools/linear_model_lsq.py):
  a Legendre background b0..b3 (parameters 9 to 12) and two phase scales s1, s2
  (parameters 21 and 53) over fixed Gaussian peaks, weights 1/yobs;
- one distance restraint between two sites that are not refined, at (0.1, 0, 0) and
  (0.6, 0, 0) in a cubic cell of edge 4 A (reciprocal metric 1/16 on the diagonal),
  expected 1.5 A, tolerated 0.1 A: the penalty is T t**2 with t = min(DEVDA - |d - E|,
  0) / sqrt(d), a constant times T, and no refined parameter enters it;
- T(0) = 0.05 OF(solution) / 0.08, FINC = 1.2, CONV = 1e-4, NCONV = 1, NCYCL = 40;
- two stage cycles (b0..b3, then s1 and s2), then the full set.

Derived here:
- the objective OF = sum (yobs - ycalc)**2 / yobs at the start, after each stage cycle
  (a Gauss-Newton step of a linear model is the weighted least-squares solution of the
  parameters it refines, the others held) and after the first full cycle (numpy's
  weighted least-squares solution, also compared with the committed solution);
- PF = T t**2 from the restraint's own geometry, AOF = OF + PF;
- the raises of T, each factor chosen as the driver's rule does from the AOF and PF of
  the cycle, so T(n) = T(0) FINC**n here, and the cycle after which the rule stops
  ("Too large penalty term.  Stop refining."), with the count n of raises printed
  after the letter T;
- every cycle after the first full one starts at the solution: it either ends there
  (a converged cycle, after which T is raised) or fails and is restored (after which
  T is raised as well), so OF stays the solution's value and T goes up once per cycle
  whatever the cycle's outcome;
- DAMP = 1 / 2**(NFNEV - 1) in every cycle (the factor starts at 1 in each of them:
  the first cycles accept the full step, and every raise resets it), NFNEV = 1 in the
  three cycles that move the parameters;
- the final call: the objective without the penalty at the best parameters, the
  final parameters (numpy's solution; the fixed parameters as the fixture sets them,
  the cell constants from the reciprocal metric) and the standard deviations
  sqrt(diag((J'WJ)**-1) OF / (N - P)).

Not derived: which of the cycles after the first full one fail, and how many trials
an accepted one takes. At the solution the Gauss-Newton shift is rounding noise, and
whether a trial's objective comes out at or below the cycle's start value is decided
by the last bits of 600-term sums in VORNIK's order of operations. The script takes
that outcome from the listing (the cycles that print "Failure." and their NFNEV) and
checks what follows from it: failures only after the parameters have reached the
solution, 1 <= NFNEV <= 6, and the DAMP printed with it.

Run from anywhere (exit status 1 and the differing lines on a mismatch):
    /usr/bin/python3 tools/check_margau_listing.py [listing] [data]
"""

import math
import os
import re
import sys

import numpy as np

from cellmetric import cell_of_reciprocal, reciprocal_tensor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
LISTING = os.path.join(ROOT, "tests", "refine", "data", "margau_listing.txt")
DATA = os.path.join(ROOT, "tests", "refine", "data", "linear_model.txt")

# The test's set-up.
NPAR = 80
REFINED = [9, 10, 11, 12, 21, 53]  # b0..b3, s1, s2
STAGES = [[9, 10, 11, 12], [21, 53]]
NCYCL, NAUTO, NCONV, CONV, NESD = 40, 1, 1, 1.0e-4, 0
FINC = 1.2
KPHBEG = [21, 53]
KCELL = 17  # offset of the first reciprocal-metric element in a phase block
RECIPROCAL_METRIC = [1.0 / 16, 1.0 / 16, 1.0 / 16, 0.0, 0.0, 0.0]
SITES = {45: 0.1, 49: 0.6}  # x of the two restrained sites (y = z = 0)
EXPCTD, DEVDA = 1.5, 0.1


def read_data(path):
    """The numbers of linear_model.txt in the order the generator writes them."""
    v = []
    with open(path) as f:
        for line in f:
            if not line.startswith("#"):
                v.extend(float(t) for t in line.split())
    pos = 0

    def take(n):
        nonlocal pos
        out = v[pos:pos + n]
        pos += n
        return np.array(out)

    npts, nrefl = (int(t) for t in take(2))
    w = float(take(1)[0])
    refl = take(3 * nrefl).reshape(nrefl, 3)
    pts = take(3 * npts).reshape(npts, 3)
    d = dict(npts=npts, w=w, refl=refl, x=pts[:, 0], xb=pts[:, 1], y=pts[:, 2])
    d["start"] = take(6)
    d["solution"] = take(6)
    d["of"], d["chi2"] = take(2)
    d["esd"] = take(6)
    assert pos == len(v), "linear_model.txt: %d numbers left over" % (len(v) - pos)
    return d


def design(d):
    """d ycalc / d (b0..b3, s1, s2): Legendre polynomials of the mapped 2-theta and the
    sum of each phase's peaks I g(x - t), g(u) = exp(-(u/w)**2) / (w sqrt(pi)), |u| <= 4w."""
    xb, x, w = d["xb"], d["x"], d["w"]
    J = np.zeros((d["npts"], 6))
    J[:, 0] = 1.0
    J[:, 1] = xb
    J[:, 2] = 0.5 * (3 * xb**2 - 1)
    J[:, 3] = 0.5 * (5 * xb**3 - 3 * xb)
    for phase, t, inten in d["refl"]:
        u = x - t
        g = np.where(np.abs(u) <= 4 * w, np.exp(-(u / w) ** 2) / (w * math.sqrt(math.pi)), 0.0)
        J[:, 3 + int(phase)] += inten * g
    return J


class Model:
    def __init__(self, d):
        self.y = d["y"]
        self.J = design(d)
        self.W = 1.0 / self.y

    def of(self, a):
        r = self.y - self.J @ a
        return float(np.sum(self.W * r * r))

    def refine(self, a, cols):
        """The Gauss-Newton step on the columns `cols` from `a`; the model is linear in
        them, so the step lands on their weighted least-squares solution."""
        cols = list(cols)
        Jc = self.J[:, cols]
        r = self.y - self.J @ a
        N = Jc.T @ (self.W[:, None] * Jc)
        out = a.copy()
        out[cols] += np.linalg.solve(N, Jc.T @ (self.W * r))
        return out


def restraint_t():
    """t of the distance restraint: the two sites in the cell's metric (the inverse of
    the reciprocal metric)."""
    G = np.linalg.inv(reciprocal_tensor(RECIPROCAL_METRIC))
    dx = np.array([SITES[45] - SITES[49], 0.0, 0.0])
    dist = math.sqrt(dx @ G @ dx)
    return min(DEVDA - abs(dist - EXPCTD), 0.0) / math.sqrt(dist)


# ---- Fortran edit descriptors, as fields of known width and exact value -------------


class Field:
    def __init__(self, text, value):
        self.text = text
        self.value = value


def fI(n, w):
    s = "%d" % n
    return Field(s.rjust(w) if len(s) <= w else "*" * w, n)


def fF(x, w, d):
    s = "%.*f" % (d, x)
    if s.startswith("0.") and len(s) > w:
        s = s[1:]
    return Field(s.rjust(w) if len(s) <= w else "*" * w, x)


def fE1P(x, w, d):
    """1P,Ew.d: one digit before the point, d after, a two-digit exponent."""
    s = "%.*E" % (d, x)
    return Field(s.rjust(w) if len(s) <= w else "*" * w, x)


def fG1P(x, w=13, d=6):
    """1P,Gw.d: F editing with d significant digits and four trailing blanks while the
    rounded value lies in [0.1, 10**d), else 1P,Ew.d."""
    if x == 0.0:
        return Field(("%.*f" % (d - 1, 0.0)).rjust(w - 4) + "    ", x)
    ax = abs(x)
    for k in range(0, d + 1):
        if ax < 10.0**k * (1.0 - 0.5 * 10.0**-d) and ax >= 0.1 * (1.0 - 0.5 * 10.0**-d):
            s = "%.*f" % (d - k, x)
            return Field(s.rjust(w - 4) + "    ", x)
    s = "%.*E" % (d, x)
    return Field(s.rjust(w), x)


# ---- the expected listing ------------------------------------------------------------


def penalty_text(n):
    return ("(%d)" % n).ljust(4)


def expected(listing_lines, d):
    m = Model(d)
    t2 = restraint_t() ** 2
    T0 = 0.05 * d["of"] / 0.08  # the test's choice, with 0.08 for t**2
    problems = []
    if abs(t2 - 0.08) > 1e-12:
        problems.append("the restraint's t**2 is %.17g, not the 0.08 the test assumes" % t2)

    # What the listing says of the cycles that sit at the solution (not derivable).
    outcome = {}
    c = None
    for line in listing_lines:
        mm = re.match(r" {11}Cycle #\s*(\d+)$", line)
        if mm:
            c = int(mm.group(1))
        elif c is not None and line.startswith("           Failure."):
            outcome[c] = "fail"
        elif c is not None:
            mm = re.match(r" {11}DAMP =.{7} {5}NFNEV =\s*(\d+)$", line)
            if mm:
                outcome[c] = int(mm.group(1))

    L = []
    L += ["", "", "", "       *** Nonlinear least-squares fitting by the Gauss-Newton method (NLESQ = 1) ***", "", ""]
    L.append(["           NAUTO =", fI(NAUTO, 2), "     NCYCL =", fI(NCYCL, 3), "     CONV = ", fE1P(CONV, 9, 3),
              "     NCONV =", fI(NCONV, 2)])
    L.append(["           NCONS =", fI(1, 3), "     T(0) =", fG1P(T0), "     FINC =", fG1P(FINC)])
    L += ["", "", "           Numbers for variable parameters in preparatory cycles"]
    for k, stage in enumerate(STAGES, 1):
        L.append([" " * 13 + "Cycle #", fI(k, 2), ":"] + [fI(p, 4) for p in stage])

    def objective_line(aof, pf, T, n, npts=None):
        head = [" " * 11 + "NPTS =", fI(npts, 6), "     AOF ="] if npts else [" " * 11 + "AOF ="]
        return head + [fG1P(aof), "     OF =", fG1P(aof - pf), "     PF =", fG1P(pf), "     T" + penalty_text(n) + " =",
                       fG1P(T)]

    a = d["start"].copy()
    T, n = T0, 0
    pf = T * t2
    L += ["", "", "           Calculation from initial parameters"]
    L.append(objective_line(m.of(a) + pf, pf, T, n))

    cycle = 0
    for cols in ([0, 1, 2, 3], [4, 5], range(6)):  # the two stages, then the full set
        cycle += 1
        a = m.refine(a, cols)
        L += ["", "", [" " * 11 + "Cycle #", fI(cycle, 2)]]
        L.append(objective_line(m.of(a) + pf, pf, T, n, d["npts"]))
        L.append(["           DAMP =", fF(1.0, 7, 4), "     NFNEV =", fI(1, 2)])
        if outcome.get(cycle) != 1:
            problems.append("cycle %d moves the parameters and must accept its first, full step" % cycle)
    best = a
    of_best = m.of(best)
    rel = np.abs(best - d["solution"]) / np.abs(d["solution"])
    if rel.max() > 1e-8 or abs(of_best - d["of"]) > 1e-8 * d["of"]:
        problems.append("numpy's solution here differs from linear_model.txt's (%.3g relative)" % rel.max())

    # From here every cycle starts at the solution and ends with a raise of T.
    while True:
        cycle += 1
        if cycle > NCYCL:
            problems.append("the refinement should have stopped before cycle %d" % cycle)
            break
        result = outcome.get(cycle)
        L += ["", "", [" " * 11 + "Cycle #", fI(cycle, 2)]]
        if result == "fail":
            # Every raise clears the count of failures in a row: never the second one's line.
            L.append("           Failure.  The objective function does not decrease in this cycle.")
            L.append("           Arrays A and YINC (integrated intensities) have been restored.")
        else:
            nfnev = result if isinstance(result, int) and 1 <= result <= 6 else 0
            if nfnev == 0:
                problems.append("cycle %d: no failure and no NFNEV from 1 to 6 in the listing" % cycle)
                nfnev = 1
            L.append(objective_line(of_best + pf, pf, T, n, d["npts"]))
            L.append(["           DAMP =", fF(0.5 ** (nfnev - 1), 7, 4), "     NFNEV =", fI(nfnev, 2)])
        aof = of_best + pf
        if pf > 0.2 * aof:
            tfac = min(FINC, 1.5)
            if tfac * pf > 0.8 * aof:
                break
        else:
            tfac = min(0.25 * aof / pf, FINC)
        T *= tfac
        n += 1
        pf = T * t2
        if abs(T - T0 * FINC**n) > 1e-12 * T:
            problems.append("T(%d) is not T(0) FINC**%d" % (n, n))
        if T > 1.0e26:
            break
    L += ["", "", "           Too large penalty term.  Stop refining."]
    # A stop that is not a convergence says so, and again above the final e.s.d.s.
    ending = "           Refinement stopped by too large a penalty term; not converged."
    L += ["", ending]
    for c in outcome:
        if c > cycle:
            problems.append("the listing has a cycle %d after the stop" % c)

    # The final call: no penalty, the best parameters, numpy's standard deviations.
    L.append("---- final call ----")
    L += ["1", "       *** R factors, final parameters, and their estimated standard deviations ***", "", ""]
    L.append(["           NESD = ", fI(NESD, 1)])
    L.append(["           OF =", fG1P(of_best)])
    L += ["", ending]
    L += ["", "            No.        A            SIGMA"]
    N = m.J.T @ (m.W[:, None] * m.J)
    esd = np.sqrt(np.diag(np.linalg.inv(N)) * of_best / (d["npts"] - len(REFINED)))
    if np.max(np.abs(esd - d["esd"]) / d["esd"]) > 1e-8:
        problems.append("numpy's standard deviations here differ from linear_model.txt's")
    values = [0.0] * (NPAR + 1)
    for b in KPHBEG:
        for k, v in enumerate(cell_of_reciprocal(RECIPROCAL_METRIC)):
            values[b + KCELL + k] = v
    for i, v in SITES.items():
        values[i] = v
    for j, i in enumerate(REFINED):
        values[i] = best[j]
    for i in range(1, NPAR + 1):
        name = "Parameter %d" % i
        if i in REFINED:
            L.append([" " * 10, fI(i, 4), "  ", fG1P(values[i]), "  ", fG1P(esd[REFINED.index(i)]), "     " + name])
        else:
            L.append([" " * 10, fI(i, 4), "  ", fG1P(values[i]), " " * 20 + name])
    return L, problems


# ---- comparison ---------------------------------------------------------------------


def last_digit_unit(s):
    s = s.strip()
    mant, _, exp = s.upper().partition("E")
    decimals = len(mant.split(".")[1]) if "." in mant else 0
    return 10.0 ** (-decimals + (int(exp) if exp else 0))


def shape(s):
    """Where the field has blanks, digits, its point and its exponent."""
    return re.sub(r"[-\d]", "9", s)


def compare_line(pieces, got):
    """'' when `got` is the expected line; else what differs."""
    if isinstance(pieces, str):
        pieces = [pieces]
    pos = 0
    for p in pieces:
        if isinstance(p, str):
            if got[pos:pos + len(p)] != p:
                return "text %r expected at column %d" % (p, pos + 1)
            pos += len(p)
            continue
        w = len(p.text)
        s = got[pos:pos + w]
        if s != p.text:
            try:
                v = float(s)
            except ValueError:
                return "field %r at column %d is not a number (expected %r)" % (s, pos + 1, p.text)
            # A value on a rounding boundary may print either way: same layout, within
            # half a unit of the digit printed last.
            if shape(s) != shape(p.text) or abs(v - p.value) > 0.5 * last_digit_unit(s) * (1 + 1e-9):
                return "field %r at column %d, derived %.10g (printed %r)" % (s.strip(), pos + 1, p.value, p.text.strip())
        pos += w
    if len(got) != pos:
        return "line runs on after column %d: %r" % (pos, got[pos:])
    return ""


def render(pieces):
    if isinstance(pieces, str):
        return pieces
    return "".join(p if isinstance(p, str) else p.text for p in pieces)


def main(argv):
    listing = argv[1] if len(argv) > 1 else LISTING
    data = argv[2] if len(argv) > 2 else DATA
    with open(listing) as f:
        text = f.read()
    if not text.endswith("\n"):
        print("check_margau_listing: %s does not end with a line end" % listing)
        return 1
    got = text[:-1].split("\n")
    want, problems = expected(got, read_data(data))
    bad = 0
    for k in range(max(len(got), len(want))):
        g = got[k] if k < len(got) else None
        w = want[k] if k < len(want) else None
        why = "line missing" if g is None else "line not expected" if w is None else compare_line(w, g)
        if why:
            bad += 1
            if bad <= 20:
                print("line %d: %s" % (k + 1, why))
                print("  listing: %r" % g)
                print("  derived: %r" % (render(w) if w is not None else None))
    for p in problems:
        print("check_margau_listing: " + p)
    if bad or problems:
        print("check_margau_listing: %d of %d lines of %s differ from the derivation" % (bad, len(got), listing))
        return 1
    print("check_margau_listing: all %d lines of %s agree with the derivation" % (len(got), os.path.relpath(listing, ROOT)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
