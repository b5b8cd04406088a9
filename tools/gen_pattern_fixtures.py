#!/usr/bin/python3
"""Reference values for the pattern-model tests, computed independently of the C++ code.

tch_widths.txt: total FWHM H and Lorentzian fraction eta of the pseudo-Voigt for a
Gaussian FWHM G and a Lorentzian FWHM L (radians), from the polynomials of
P. Thompson, D. E. Cox & J. B. Hastings, J. Appl. Cryst. 20 (1987) 79-83:
H^5 = G^5 + 2.69269 G^4 L + 2.42843 G^3 L^2 + 4.47163 G^2 L^3 + 0.07842 G L^4 + L^5,
eta = 1.36603 q - 0.47719 q^2 + 0.11116 q^3 with q = L / H.

fcj_profiles.txt: the axial-divergence profile of L. W. Finger, D. E. Cox &
A. P. Jephcoat, J. Appl. Cryst. 27 (1994) 892-900: a unit-area pseudo-Voigt (FWHM
gam, fraction eta, degrees) convolved with their weight function for the source and
detector half-heights S/L = rs and H/L = rd,
    P(2t) = int W(2p) V(2t - 2p) d2p / int W(2p) d2p,
    W(2p) = w(2p) / (h(2p) |cos 2p|),  h / L = sqrt(cos^2 2p / cos^2 2t' - 1),
    w = rs + rd - h/L between 2p_min and 2p_infl, 2 min(rs, rd) between 2p_infl and 2t',
with cos 2p_min = cos 2t' sqrt((rs + rd)^2 + 1), cos 2p_infl = cos 2t' sqrt((rs - rd)^2 + 1).
The integrals are taken by scipy's adaptive quadrature after the substitution
2p = 2t' -+ u^2, which removes the inverse square-root singularity at 2p = 2t'.
Lines: 2t' gam eta rs rd 2t P (degrees, P per degree).

romberg_integrals.txt: integrals over a profile range of the TCH pseudo-Voigt as the
profile routine evaluates it (the Gaussian exponent clipped at -20; 2 pi = 6.283185;
Gaussian factor 0.9394373; H^2 / (8 ln 2) as H^2 x 0.18033689) and of its average over
a parabolic displacement by Simpson's rule (2n + 1 points, x_j = x + s (j / 2n)^2), by
scipy.integrate.quad to 1e-13 relative. Lines: H eta s n lo hi integral (radians,
centre at 0; n = 0 means no displacement).

zns_friedel.txt: sphalerite ZnS (F -4 3 m, a = 5.4093 A, Zn at 0 0 0 with B = 0.5,
S at 1/4 1/4 1/4 with B = 0.6, A^2) with Cu K-alpha1 (1.5406 A) anomalous dispersion
from cctbx's Sasaki table and form factors from the IT1992 Gaussians, structure factors
by cctbx (direct summation over the cell) for every Friedel pair up to d = 0.9 A.
First the 24 operations of the point group (rotation by rows, translation), then per
reflection: h k l (sin theta / lambda)^2 f0(Zn) f0(S) f'(Zn) f''(Zn) f'(S) f''(S)
|F(h)|^2 |F(-h)|^2 and their mean.

Run from the repository root:
    /usr/bin/python3 tools/gen_pattern_fixtures.py
"""

import math

import numpy as np
from scipy import integrate

OUT = "tests/pattern/data/"


def tch(G, L):
    h5 = G**5 + 2.69269 * G**4 * L + 2.42843 * G**3 * L**2 + 4.47163 * G**2 * L**3 + 0.07842 * G * L**4 + L**5
    H = h5 ** 0.2
    q = L / H
    return H, 1.36603 * q - 0.47719 * q * q + 0.11116 * q**3


def write_tch():
    deg = math.pi / 180.0
    with open(OUT + "tch_widths.txt", "w") as f:
        f.write("# G L H eta (radians); Thompson, Cox & Hastings (1987); tools/gen_pattern_fixtures.py\n")
        for g in (0.02, 0.05, 0.1, 0.3):
            for l in (0.0, 0.01, 0.05, 0.1, 0.3, 1.0):
                G, L = g * deg, l * deg
                H, eta = tch(G, L)
                f.write("%.17e %.17e %.17e %.17e\n" % (G, L, H, eta))


def pseudo_voigt(d, gam, eta):
    g = 2.0 * math.sqrt(math.log(2.0) / math.pi) / gam * math.exp(-4.0 * math.log(2.0) * d * d / (gam * gam))
    l = 2.0 / (math.pi * gam) / (1.0 + 4.0 * d * d / (gam * gam))
    return eta * l + (1.0 - eta) * g


def fcj(tt, ttp, gam, eta, rs, rd):
    rad = math.pi / 180.0
    cp = math.cos(ttp * rad)
    b = cp * math.sqrt((rs + rd) ** 2 + 1.0)
    if abs(b) > 1.0:
        tmin = 0.0 if b > 0 else 180.0
    else:
        tmin = math.degrees(math.acos(b))
    if abs(ttp - tmin) < 1e-9:
        return pseudo_voigt(tt - ttp, gam, eta)
    a = cp * math.sqrt((rs - rd) ** 2 + 1.0)
    tinfl = math.degrees(math.acos(a)) if abs(a) <= 1.0 else ttp
    side = 1.0 if ttp > tmin else -1.0  # 2p runs from 2t' towards 2p_min

    def weight(p2):
        c = math.cos(p2 * rad)
        r = c * c / (cp * cp) - 1.0
        if r <= 0.0:
            return 0.0
        hl = math.sqrt(r)
        if abs(p2 - tmin) <= abs(tinfl - tmin):
            w = rs + rd - hl
        else:
            w = 2.0 * min(rs, rd)
        return w / (hl * abs(c))

    umax = math.sqrt(abs(ttp - tmin))
    uinfl = math.sqrt(abs(ttp - tinfl))

    def integrand(u, with_profile):
        p2 = ttp - side * u * u
        w = weight(p2) * 2.0 * u
        return w * pseudo_voigt(tt - p2, gam, eta) if with_profile else w

    pts = [uinfl]
    if side * (ttp - tt) > 0:
        pts.append(math.sqrt(side * (ttp - tt)))
    pts = [p for p in pts if 0.0 < p < umax]
    opts = dict(points=pts or None, epsabs=1e-13, epsrel=1e-10, limit=4000)
    num = integrate.quad(integrand, 0.0, umax, args=(True,), **opts)[0]
    den = integrate.quad(integrand, 0.0, umax, args=(False,), **opts)[0]
    return num / den


def write_fcj():
    gam, eta, rs, rd = 0.08, 0.4, 0.012, 0.02
    with open(OUT + "fcj_profiles.txt", "w") as f:
        f.write("# 2t' gam eta rs rd 2t P (degrees); Finger, Cox & Jephcoat (1994); "
                "tools/gen_pattern_fixtures.py\n")
        for ttp in (10.0, 45.0, 90.0, 120.0, 150.0):
            cp = math.cos(math.radians(ttp))
            b = cp * math.sqrt((rs + rd) ** 2 + 1.0)
            tmin = math.degrees(math.acos(b))
            lo = min(ttp, tmin) - 4.0 * gam
            hi = max(ttp, tmin) + 4.0 * gam
            for tt in np.linspace(lo, hi, 61):
                f.write("%.3f %.4f %.3f %.4f %.4f %.12f %.12e\n" % (ttp, gam, eta, rs, rd, tt, fcj(tt, ttp, gam, eta, rs, rd)))


def tch_value(x, H, eta):
    t2 = H * H * 0.18033689
    lz = H / (6.283185 * (x * x + 0.25 * H * H))
    e = max(-x * x * 0.5 / t2, -20.0)
    gs = 0.9394373 * math.exp(e) / H
    return eta * lz + (1.0 - eta) * gs


def displaced(x, H, eta, s, n):
    if n == 0:
        return tch_value(x, H, eta)
    total = 0.0
    N = 2 * n + 1
    for i in range(1, N + 1):
        j = i - 1
        w = 1.0 if i in (1, N) else (4.0 if i % 2 == 0 else 2.0)
        total += w * tch_value(x + s * (j * j) / (4.0 * n * n), H, eta)
    return total / (6.0 * n)


def write_romberg():
    cases = [
        # H, eta, s, n, lo, hi (radians, centre 0)
        (0.002, 0.0, 0.0, 0, -3.0 * 0.002, 2.2 * 0.002),
        (0.0005, 0.0, 0.0, 0, -1.3 * 0.0005, 4.7 * 0.0005),
        (0.003, 0.85, 0.0, 0, -15.0 * 0.003, 12.0 * 0.003),
        (0.0025, 0.4, 0.003, 4, -10.0 * 0.0025, 6.0 * 0.0025),
        (0.0015, 0.6, -0.002, 3, -5.0 * 0.0015, 9.0 * 0.0015),
    ]
    with open(OUT + "romberg_integrals.txt", "w") as f:
        f.write("# H eta s n lo hi integral (radians, centre 0); scipy.integrate.quad; "
                "tools/gen_pattern_fixtures.py\n")
        for H, eta, s, n, lo, hi in cases:
            # The displaced peak lies between -s and 0; the breakpoints help quad.
            pts = sorted(set(x for x in (0.0, -s) if lo < x < hi))
            val = integrate.quad(displaced, lo, hi, args=(H, eta, s, n), points=pts or None,
                                 epsabs=0.0, epsrel=1e-13, limit=2000)[0]
            f.write("%.17e %.17e %.17e %d %.17e %.17e %.17e\n" % (H, eta, s, n, lo, hi, val))


def write_zns():
    from cctbx import crystal, miller, sgtbx, xray
    from cctbx.array_family import flex
    from cctbx.eltbx import sasaki

    wavelength = 1.5406
    cs = crystal.symmetry(unit_cell=(5.4093, 5.4093, 5.4093, 90, 90, 90), space_group_symbol="F -4 3 m")
    disp = {el: sasaki.table(el).at_angstrom(wavelength) for el in ("Zn", "S")}
    scatterers = flex.xray_scatterer()
    for label, el, site, b in (("Zn", "Zn", (0, 0, 0), 0.5), ("S", "S", (0.25, 0.25, 0.25), 0.6)):
        scatterers.append(xray.scatterer(label=label, site=site, u=b / (8 * math.pi**2), occupancy=1.0,
                                         scattering_type=el, fp=disp[el].fp(), fdp=disp[el].fdp()))
    xs = xray.structure(crystal_symmetry=cs, scatterers=scatterers)
    reg = xs.scattering_type_registry(table="it1992")
    ms = miller.build_set(crystal_symmetry=cs, anomalous_flag=True, d_min=0.9)
    fc = xs.structure_factors(d_min=0.9, algorithm="direct").f_calc()
    fc = fc.common_set(ms)
    values = dict(zip(fc.indices(), fc.data()))
    group = sgtbx.space_group_info("F -4 3 m").group()
    with open(OUT + "zns_friedel.txt", "w") as f:
        f.write("# ZnS F-43m, Cu K-alpha1, cctbx structure factors; tools/gen_pattern_fixtures.py\n")
        f.write("# op r11 r12 r13 r21 r22 r23 r31 r32 r33 t1 t2 t3 (x' = R x + t)\n")
        for i in range(group.order_p()):
            op = group(i)
            r = op.r().as_double()
            t = op.t().as_double()
            f.write("op " + " ".join("%d" % round(v) for v in r) + " " + " ".join("%.6f" % v for v in t) + "\n")
        f.write("# h k l stol2 f0Zn f0S fpZn fdpZn fpS fdpS |F(h)|^2 |F(-h)|^2 mean\n")
        for h in sorted(values):
            mh = tuple(-v for v in h)
            if h < mh or mh not in values:
                continue  # each Friedel pair once
            stol2 = cs.unit_cell().d_star_sq(h) / 4.0
            stol = math.sqrt(stol2)
            f0zn = reg.gaussian("Zn").at_stol(stol)
            f0s = reg.gaussian("S").at_stol(stol)
            p, m = abs(values[h]) ** 2, abs(values[mh]) ** 2
            f.write("%d %d %d %.15e %.15e %.15e %.15e %.15e %.15e %.15e %.15e %.15e %.15e\n" % (
                h[0], h[1], h[2], stol2, f0zn, f0s, disp["Zn"].fp(), disp["Zn"].fdp(), disp["S"].fp(),
                disp["S"].fdp(), p, m, 0.5 * (p + m)))


if __name__ == "__main__":
    write_tch()
    write_fcj()
    write_romberg()
    write_zns()
