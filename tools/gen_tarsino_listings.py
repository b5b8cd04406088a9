#!/usr/bin/python3
"""Writes the refinement listings that the converter's tests read:
tests/cifconv/data/refined_*.lst.

    /usr/bin/python3 tools/gen_tarsino_listings.py tests/cifconv/data

Each listing is laid out line for line as VORNIK prints a refinement job
(banner, input echo, parameter list, report of the starting model, the
least-squares cycles with their reliability-factor lines and parameter
tables, the final cycle, the final reliability factors, the report of the
refined model with its standard-uncertainty lines, the reflection list and,
for NPRINT = 2, the correlation matrix and the pattern table). The model
values below are made up; the starting model and every cycle print values
different from the refined ones, so a reader that takes the first report or
the first "Rwp =" line gets wrong numbers.

The edit descriptors follow Fortran's: Fw.d rounds to d decimals, a value too
wide for its field is a field of asterisks, 1P,G13.6 prints 0.1 <= |v| <
1e6 in fixed point with six significant digits and four trailing blanks and
everything else as d.ddddddE+ee.
"""

import math
import os
import sys

import numpy as np

from cellmetric import metric, volume

# ---------------------------------------------------------------------------
# Fortran edit descriptors


def F(v, w, d):
    t = "%.*f" % (d, v)
    if t.startswith("-") and float(t) == 0.0:
        t = t  # Fortran keeps the sign of a negative value that rounds to zero
    if t.startswith("0.") and len(t) > w:
        t = t[1:]
    return "*" * w if len(t) > w else t.rjust(w)


def I(v, w):
    t = "%d" % v
    return "*" * w if len(t) > w else t.rjust(w)


def G13_6(v):
    a = abs(v)
    if v == 0.0 or (0.1 <= a < 1.0e6):
        if v == 0.0:
            k = 0
        else:
            k = int(math.floor(math.log10(a))) + 1
            # rounding may carry into the next decade
            if round(a, 6 - k) >= 10 ** k:
                k += 1
        d = 6 - k if v != 0.0 else 5
        return F(v, 9, d) + "    "
    m = "%.5E" % v
    mant, exp = m.split("E")
    return (mant + "E" + exp[0] + exp[1:].rjust(2, "0")).rjust(13)


def E(v, w, d):
    m = "%.*E" % (d, v)
    mant, exp = m.split("E")
    return (mant + "E" + exp[0] + exp[1:].rjust(2, "0")).rjust(w)


def nint(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


# ---------------------------------------------------------------------------
# Crystallography of the report (the same formulas as the refinement program's)

ATWT = {"Zr": 91.224, "O": 15.9994, "Mg": 24.305, "Al": 26.98154, "Si": 28.0855, "Ce": 140.116, "P": 30.97376}
MUCU = {"Zr": 143.0, "O": 11.5, "Mg": 38.6, "Al": 49.6}


PAIRS = [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]


def u_of_beta(beta, gs):
    return [beta[k] / (19.73921 * math.sqrt(gs[i, i] * gs[j, j])) for k, (i, j) in enumerate(PAIRS)]


def beq_of_beta(beta, g):
    s = 0.0
    for k, (i, j) in enumerate(PAIRS):
        s += beta[k] * g[i, j] * (1 if i == j else 2)
    return 1.333333 * s


# ---------------------------------------------------------------------------
# Listing pieces

BANNER = [
    "",
    "",
    " " * 86 + "10:15:42, 2026.12.14",
    " " * 54 + "Welcome to",
    "",
    "",
    "                    VV        VV      OOOOOO      RRRRRRRRR      NN        NN   IIIIII   KK       KK",
    "                    VV        VV    OO      OO    RR      RR     NNN       NN     II     KK      KK",
    "                     VV      VV    OO        OO   RR       RR    NNNN      NN     II     KK     KK",
    "                     VV      VV    OO        OO   RR       RR    NN NN     NN     II     KK    KK",
    "                     VV      VV    OO        OO   RR      RR     NN  NN    NN     II     KK   KK",
    "                      VV    VV     OO        OO   RRRRRRRRR      NN   NN   NN     II     KKKKKK",
    "                      VV    VV     OO        OO   RR   RR        NN    NN  NN     II     KK  KK",
    "                       VV  VV      OO        OO   RR    RR       NN     NN NN     II     KK   KK",
    "                       VV  VV      OO        OO   RR     RR      NN      NNNN     II     KK    KK",
    "                        VVVV       OO        OO   RR      RR     NN       NNN     II     KK     KK",
    "                        VVVV        OO      OO    RR       RR    NN        NN     II     KK      KK",
    "                         VV           OOOOOO      RR        RR   NN        NN   IIIIII   KK       KK",
    "",
    "",
    "                 Whole-pattern fitting of X-ray and neutron diffraction data: Rietveld, Le Bail and profile refinement",
    "",
    "",
    "",
]

CRYSTAL_SYSTEM = {1: "triclinic, -1", 3: "monoclinic, 2/m (b-axis)", 4: "monoclinic, 2/m (c-axis)",
                  5: "orthorhombic, mmm", 10: "trigonal, -3m (rhombohedral lattice)",
                  11: "trigonal, -3m (hexagoanl lattice)", 15: "cubic, m3m"}


class Listing:
    def __init__(self):
        self.lines = []

    def add(self, *lines):
        self.lines.extend(lines)

    def text(self):
        return "\n".join(l.rstrip() if l.strip() == "" else l for l in self.lines) + "\n"


def header(L, job):
    L.add(*BANNER)
    L.add("       *** Data given by user and system ***", "", "", "           Title: " + job["title"].ljust(80), "")
    L.add("", "           NBEAM = %d     NMODE = 0     NPRINT = %d" % (job["nbeam"], job["nprint"]))
    if job["nbeam"] == 1:
        L.add("", "", "           Radiation: Cu K_alpha (NTARG = 4)",
              "           Wavelength(K_alpha1) =%s     Wavelength(K_alpha2) =%s     I(K_alpha2)/I(K_alpha1) =%s     CTHM =%s"
              % (F(1.540593, 9, 6), F(1.544427, 9, 6), F(0.5, 9, 6), F(job["cthm"], 9, 6)),
              "           NSURFR = 0", "           NTRAN = 0")
    elif job["nbeam"] == 2:
        L.add("", "", "           Wavelength =%s Angstroms     PCOR =%s     CTHM =%s     MUR =%s"
              % (F(job["wavelength"], 8, 5), F(0.95, 7, 4), F(job["cthm"], 9, 6), F(0.0, 9, 6)),
              "           NSURFR = 0", "           NTRAN = 0")
    else:
        L.add("", "", "           Wavelength =%s Angstroms     RADIUS =%s cm     DENSITY =%s g/cm**3"
              % (F(job["wavelength"], 8, 5), F(0.25, 6, 2), F(1.85, 8, 5)), "           NTRAN = 0")
    L.add("", "")
    species = job["species"]
    if job["nbeam"] == 0:
        L.add("           Scattering lengths, cross sections, and amounts of atoms", "",
              "             No.  Atom    b/fm      SIGMAA/m**2   SIGMAI/m**2   CATOM/mol  At.wt.")
        for i, sp in enumerate(species, 1):
            L.add("             %s   %s%s     %s     %s    %s%s" % (I(i, 2), sp.ljust(5), F(5.803, 8, 3),
                  E(1.0e-31, 9, 3), E(2.0e-32, 9, 3), F(1.0, 7, 3), F(ATWT[sp], 13, 4)))
    else:
        L.add("           Coefficients for analytic approximations of scattering factors and dispersion terms", "",
              "          No. Atom    a1         b1         a2         b2         a3         b3         a4         b4"
              "         c         DELTF1   DELTF2")
        for i, sp in enumerate(species, 1):
            L.add("          %s %s%s%s%s%s" % (I(i, 2), sp.ljust(5), F(3.0485, 10, 6),
                  "".join(F(1.0 + 0.5 * k, 11, 6) for k in range(8)), F(0.2508, 10, 4), F(0.0464, 9, 4)))
    for p, ph in enumerate(job["phases"], 1):
        L.add("", "", "           Phase #%d: %s" % (p, ph["name"].ljust(25)))
        ending = ")" if ph["setting"] == 1 else ", Setting #%d)" % ph["setting"]
        L.add("           Space group: %s (VOL. %s,%s%s" % (ph["symbol"].ljust(10), ph["letter"], I(ph["number"], 4),
                                                        ending.ljust(14)))
        L.add("           Crystal system and Laue-symmetry class: " + CRYSTAL_SYSTEM[ph["laue"]].ljust(36))
        if job["nbeam"] > 0:
            L.add("           LPAIR = 0")
        L.add("", "           Preferred-orientation correction", "             NPROR = 0", "",
              "           Anisotropic-broadening axis: ( 0, 0, 1)", "",
              "           Coordinates of equivalent positions", "             x            y            z         ")
    L.add("", "", "           NPRFN = 1", "           NSHIFT = 0")


def parameter_list(L, job):
    L.add("", "", "           Information on profile and structure parameters", "",
          " " * 40 + "No.      A            ID")
    n = 0
    for p, ph in enumerate(job["phases"], 1):
        n += 1
        L.add("           %s%s  %s     %s      %s" % ("SCALE:".rjust(26), I(n, 5), G13_6(ph["scale"]), I(1, 2),
                                                      "Scale factor, s"))
        names = ["a", "b", "c", "alpha", "beta", "gamma"]
        for k in range(6):
            n += 1
            lab = "CELLQ:".rjust(26) if k == 0 else " " * 26
            L.add("           %s%s  %s     %s      %s" % (lab, I(n, 5), G13_6(ph["start_cell"][k]),
                                                          I(ph["cell_id"][k], 2), "Lattice parameter, " + names[k]))
        for s in ph["sites"]:
            lab = (s["label"] + "/" + s["species"] + ":").rjust(26)
            n += 1
            L.add("           %s%s  %s     %s      %s" % (lab, I(n, 5), G13_6(s["start"][0]), I(s["id"][0], 2),
                                                          s["label"].ljust(11) + "Occupation factor, g"))
            for k, what in enumerate(["x", "y", "z"], 1):
                n += 1
                L.add("           %s%s  %s     %s      %s" % (" " * 26, I(n, 5), G13_6(s["start"][k]), I(s["id"][k], 2),
                                                              " " * 11 + "Fractional coordinate, " + what))
    if job["constraints"]:
        L.add("", "", "           Linear constraints")
        for c in job["constraints"]:
            L.add("             " + c.ljust(80))
    L.add("", "", "           2-theta(min) =%s     2-theta(max) =%s" % (F(job["range"][0], 9, 4), F(job["range"][1], 9, 4)))
    L.add("", "", "           NPAT = 0")
    L.add("           STEP =%s     NSTEP =%s" % (F(job["range"][2], 6, 3), I(job["nstep"], 5)))


def su_field(line, start, width, text):
    """Puts text right-aligned into columns start..start+width-1 (1-based) of a list of chars."""
    for k, ch in enumerate(text.rjust(width)):
        line[start - 1 + k] = ch


def su_or_dash(value, w, d):
    t = F(value, w, d)
    if float(t.replace("*", "9")) == 0.0:
        return " " * (w - 1) + "-"
    return t


def report(L, job, final):
    """The structure and composition report (final: the refined model with s.u. lines)."""
    for p, ph in enumerate(job["phases"], 1):
        cell = ph["cell"] if final else ph["start_cell"]
        g = metric(cell)
        gs = np.linalg.inv(g)
        V = volume(cell)
        L.add("", "0          Lattice parameters (Angstrom or degree) and unit-cell volume (Angstrom**3) in "
              + ph["name"].ljust(25))
        L.add("", "             " + "    a         b         c       alpha     beta      gamma        V")
        L.add(" " + " " * 10 + "".join(F(cell[k], 10, 5) for k in range(3)) + "".join(F(cell[k], 10, 4) for k in range(3, 6))
              + F(V, 12, 4))
        if final:
            su = [" "] * 136
            for k in range(6):
                su[20 + 10 * k] = "-"
                if ph["cell_id"][k] == 1:
                    su_field(su, 14 + 10 * k, 8, F(ph["cell_su"][k], 8, 5 if k < 3 else 4))
            sv = V * math.sqrt(sum((ph["cell_su"][k] / cell[k]) ** 2 for k in range(3) if ph["cell_id"][k] == 1))
            su_field(su, 72, 12, F(sv, 12, 4))
            L.add("".join(su).rstrip())
        indiv = ph["indiv"]
        if indiv:
            L.add("", "", " " * 11 + "Structure parameters, g, x, y, z, B/Angstrom**2, and U/Angstrom**2, in " + ph["name"].ljust(25),
                  " " * 11 + "                                  100*B/nm**2        100*U/nm**2", "",
                  " " * 24 + "neq  *   g    =   n        x         y         z        B        U")
        else:
            L.add("", "", " " * 11 + "g, x, y, and z in " + ph["name"].ljust(25), "",
                  " " * 24 + "neq  *  g    =    n        x         y         z")
        for s in ph["sites"]:
            v = s["value"] if final else s["start"]
            neq = s["neq"]
            head = " " * 13 + s["label"].ljust(9) + I(neq, 5) + F(v[0], 9, 4) + F(neq * v[0], 9, 4) + \
                "".join(F(v[k], 10, 5) for k in range(1, 4))
            iso = indiv and "beta" not in s
            if iso:
                L.add(head + F(v[4], 8, 3) + F(v[4] * 0.01266515, 10, 5))
            else:
                L.add(head + "       -         -")
            if final:
                u = s["su"]
                su = [" "] * 136
                su[26] = "-"
                fields = [(28, 9, 4, u[0]), (37, 9, 4, neq * u[0]), (46, 10, 5, u[1]), (56, 10, 5, u[2]), (66, 10, 5, u[3])]
                if iso:
                    fields += [(76, 8, 3, u[4]), (84, 10, 5, u[4] * 0.01266515)]
                for start, w, d, val in fields:
                    su_field(su, start, w, su_or_dash(val, w, d))
                if not iso:
                    su[82] = "-"
                    su[92] = "-"
                L.add("".join(su).rstrip())
        L.add("", " " * 13 + "neq: multiplicity of the Wyckoff position (number of equivalent points per unit cell)",
              " " * 13 + "  n: number of equivalent atoms per unit cell")
        if indiv:
            L.add("", "", " " * 11 + "Atomic displacement parameters, 10**6*betaij, 10**6*Uij/Angstrom**2, Beq/Angstrom**2, and Ueq/Angstrom**2, in "
                  + ph["name"].ljust(25),
                  " " * 11 + " " * 46 + "10**8*Uij/nm**2        100*Beq/nm**2        100*Ueq/nm**2", "",
                  " " * 24 + "beta11  beta22  beta33  beta12  beta13  beta23     U11     U22     U33     U12     U13     U23     Beq       Ueq")
            for s in ph["sites"]:
                v = s["value"] if final else s["start"]
                if "beta" in s:
                    beta = s["beta"]
                    beq = beq_of_beta(beta, g)
                    tail = F(beq, 8, 3) + F(beq * 0.01266515, 10, 5)
                else:
                    beta = [0.25 * v[4] * gs[i, j] for (i, j) in PAIRS]
                    tail = "       -         -"
                uu = u_of_beta(beta, gs)
                L.add(" " * 13 + s["label"].ljust(9) + "".join(I(nint(1e6 * b), 8) for b in beta)
                      + "".join(I(nint(1e6 * x), 8) for x in uu) + tail)
                if final:
                    sb = s.get("beta_su", [0.0] * 6)
                    s6 = [1e6 * x for x in sb]
                    su_u = [s6[k] / (19.73921 * math.sqrt(gs[i, i] * gs[j, j])) for k, (i, j) in enumerate(PAIRS)]
                    fields = [I(nint(x), 8) for x in s6 + su_u]
                    fields = [" " * 7 + "-" if f == "       0" else f for f in fields]
                    L.add(" " * 22 + "".join(fields) + "       -         -")
            L.add("", " " * 13 + "  Isotropic Debye-Waller factor = exp(-B*(sin(theta)/lambda)**2) = exp(-8*pi**2*U*(sin(theta)/lambda)**2)",
                  " " * 13 + "Anisotropic Debye-Waller factor = exp(-(h**2*beta11 + k**2*beta22 + l**2*beta33 + ",
                  " " * 13 + "                                  2*h*k*beta12 + 2*h*l*beta13 + 2*k*l*beta23))",
                  " " * 13 + "                                = exp(-2*pi**2*(h**2*(a*)**2*U11 + k**2*(b*)**2*U22 + l**2*(c*)**2*U33 +",
                  " " * 13 + "                                  2*h*k*(a*)*(b*)*U12 + 2*h*l*(a*)*(c*)*U13 + 2*k*l*(b*)*(c*)*U23))",
                  " " * 13 + "Beq, Ueq: equivalent isotropic atomic displacement parameters calculated from anisotropic atomic displacement parameters")
        L.add("", "", " " * 11 + "Number and mass of each species in the unit cell, and density for " + ph["name"].ljust(25), "",
              " " * 13 + "Atom       N     *    At.wt.  /  6.02214E23  =     Mass")
        total = 0.0
        done = set()
        for s in ph["sites"]:
            if s["species"] in done:
                continue
            done.add(s["species"])
            n = sum(t["neq"] * (t["value"] if final else t["start"])[0] for t in ph["sites"] if t["species"] == s["species"])
            mass = n * ATWT[s["species"]]
            total += mass
            L.add(" " * 13 + s["species"].ljust(5) + F(n, 11, 5) + F(ATWT[s["species"]], 13, 5) + " " * 15
                  + E(mass * 1.660539e-24, 15, 6) + " g")
        tg = total * 1.660539e-24
        L.add(" " * 13 + "-" * 61, " " * 52 + "Total =" + E(tg, 13, 6) + " g",
              " " * 13 + "d = Total/V =" + E(tg, 13, 6) + " /" + E(V * 1e-24, 13, 6) + " = " + F(tg / (V * 1e-24), 9, 6)
              + " g/cm**3")
    if len(job["phases"]) > 1:
        L.add("", "", "", "0      *** Quantitative analysis of the multiphase sample ***")
        if job["nbeam"] == 0:
            L.add("", "", "           Mass fractions of the phases contained in the sample", "")
            for ph in job["phases"]:
                L.add("             " + ph["name"].ljust(25) + F(1.0 / len(job["phases"]), 7, 4))
        elif final:
            L.add("", "", "           Mass attenuation coefficients of the elements", "")
            for sp in job["species"]:
                L.add("             " + sp.ljust(2) + F(MUCU.get(sp, 50.0), 10, 3) + " cm**2/g")
            L.add("", "", "           Mean linear attenuation coefficient of the solid matrix", "",
                  "             Cycle 0     mu(mean) = 1234.567 cm**(-1)", "", "",
                  "           Effective radii (R), particle absorption factors (tau), and mass fractions uncorrected and corrected for microabsorption",
                  "",
                  "              Phase                      R       mu/d      mu      [mu-mu(mean)]R    tau       w       w(cor)")
            for ph in job["phases"]:
                L.add("             " + ph["name"].ljust(25) + F(0.0, 6, 3) + F(50.0, 10, 3) + F(250.0, 10, 3)
                      + F(0.0, 14, 5) + F(1.0, 11, 3) + F(0.5, 10, 4) + F(0.5, 10, 4))


def cycles(L, job):
    L.add("", "", "", "       *** Nonlinear least-squares fitting by the Marquardt method (NLESQ = 0) ***", "", "")
    L.add("           NAUTO = 0     NCYCL =  %d     CONV = 1.000E-04     NCONV = 2" % len(job["cycle_r"]))
    L.add("", "", "           Calculation from initial parameters", "           OF =" + G13_6(98765.4))
    for c, r in enumerate(job["cycle_r"], 1):
        L.add("", "", "           Cycle #" + I(c, 2), "           NPTS =" + I(job["nstep"], 5) + "     OF =" + G13_6(5000.0 / c),
              "           NFNEV =" + I(2, 2) + "     LAMBDA = " + E(1e-3, 9, 2))
        if job["nprint"] > 0:
            L.add(rline(r))
            L.add("", "            No.    A(old)    +   Delta.A   =  A(Refined)    ID")
            n = 0
            for ph in job["phases"]:
                n += 1
                L.add(" " * 10 + I(n, 4) + "  " + G13_6(ph["scale"] * 0.9) + " " + G13_6(ph["scale"] * 0.1) + " "
                      + G13_6(ph["scale"]) + " " + I(1, 4) + "   Scale factor, s")


def rline(r):
    rwp, rp, rr, re, s = r
    return (" " + " " * 10 + "Rwp =" + F(rwp, 6, 2) + "     Rp =" + F(rp, 6, 2) + "     RR =" + F(rr, 6, 2) + "     Re ="
            + F(re, 6, 2) + "     S =" + F(s, 7, 4) + "     d1 =" + F(1.2345, 7, 4) + "     d2 =" + F(1.5432, 7, 4))


def final_part(L, job):
    L.add("1", "       *** R factors, final parameters, and their estimated standard deviations ***", "", "",
          "           NESD = 1", "           OF =" + G13_6(1234.5))
    L.add("", "            No.        A            SIGMA      DELTA.A/SIGMA" if job["nprint"] else
          "            No.        A            SIGMA")
    n = 0
    for ph in job["phases"]:
        n += 1
        L.add(" " * 10 + I(n, 4) + "  " + G13_6(ph["scale"]) + "  " + G13_6(ph["scale"] * 0.01) + "   Scale factor, s")
        for k in range(6):
            n += 1
            L.add(" " * 10 + I(n, 4) + "  " + G13_6(ph["cell"][k]) + "  " + G13_6(ph["cell_su"][k]) + "   Lattice parameter")
    # The main program's final reliability factors.
    L.add("", "", " " * 11 + "Reliability factors, goodness-of-fit indicator,and Durbin-Watson statistic", "", "")
    L.add(rline(job["final_r"]))
    for ph, (ri, rf) in zip(job["phases"], job["phase_r"]):
        L.add("", " " * 11 + ph["name"].ljust(25), " " * 11 + "RI =" + F(ri, 6, 2) + "     RF =" + F(rf, 6, 2)
              + "     E(SCIO) = " + G13_6(1.01234))


def reflections(L, job, title):
    L.add(title, "",
          "            No.   Phase   h    k    l    Code   2-theta        d       Iobs     Ical  |F(nucl)| |F(magn)|    POF     FWHM    m     Dd/d")
    for k in range(1, 4):
        L.add(" " * 10 + I(k, 4) + I(1, 7) + I(1, 6) + I(1, 5) + I(k - 1, 5) + I(1, 6) + F(20.0 + 5 * k, 12, 3)
              + F(3.0 / k, 11, 5) + I(100000 // k, 9) + I(99000 // k, 9) + F(12.3, 10, 4) + "      -   " + F(1.0, 8, 3)
              + F(0.1, 9, 4) + I(6, 5) + F(0.00321, 10, 5))


def end_of_job(L):
    L.add("", "", "", "       *** End of job ***", "", "", "           CPU time =   0 min   1.23 s", "",
          "           --- VORNIK, Rietveld analysis program, Edition 1.0 --- Revision 2026.12 --- The VORNIK developers ---",
          "", "")


def listing(job):
    L = Listing()
    header(L, job)
    parameter_list(L, job)
    if job["nprint"] != 0:
        report(L, job, final=False)
    if job["nprint"] == 2:
        reflections(L, job, "       *** Summary of possible reflections (based on the user-supplied parameters) ***")
    cycles(L, job)
    final_part(L, job)
    report(L, job, final=True)
    if job["nprint"] >= 1:
        reflections(L, job, "1\n       *** Summary of possible reflections (based on the refined parameters) ***")
    if job["nprint"] == 2:
        L.add("", "", "           Correlation matrix", "", "", "             " + I(2, 6) + I(3, 6),
              "        " + I(2, 5) + I(100, 6) + I(-12, 6), "        " + I(3, 5) + I(-12, 6) + I(100, 6))
        L.add("1", "     " + "  2O      Yobs   Ycalc    " * 5, "+    " + "   -                      " * 5)
        for r in range(3):
            L.add("   " + "".join(" " + F(20.0 + 0.02 * (r + 60 * g), 7, 3) + " " + I(1000 + r, 7) + " " + I(990 + r, 7) + "  "
                                  for g in range(5)))
    end_of_job(L)
    return L.text()


# ---------------------------------------------------------------------------
# The jobs


def site(label, species, neq, value, su, ids, start=None, beta=None, beta_su=None):
    s = {"label": label, "species": species, "neq": neq, "value": value, "su": su, "id": ids,
         "start": start or [value[0], value[1] + 0.013, value[2] - 0.011, value[3] + 0.007, value[4] + 0.3]}
    if beta is not None:
        s["beta"] = beta
        s["beta_su"] = beta_su
    return s


JOBS = {
    # Two X-ray phases; an anisotropic site with negative off-diagonal betas, a negative
    # coordinate below -1, a negative B, and a coordinate bound by a linear constraint.
    # The title holds the texts the reader searches for.
    "refined_xray2": {
        "title": "Atom sites; Rwp = 99.99; Lattice parameters of ZrO2 + MgAl2O4",
        "nbeam": 1, "nprint": 1, "cthm": 0.7998, "wavelength": 1.540593,
        "species": ["Zr", "O", "Mg", "Al"],
        "range": (15.0, 120.0, 0.02), "nstep": 5251,
        "constraints": ["A(O2,z) = A(O1,z)"],
        "cycle_r": [(25.51, 18.02, 30.11, 8.88, 2.8727), (13.47, 9.95, 16.2, 8.87, 1.5186)],
        "final_r": (12.34, 9.87, 15.67, 8.21, 1.5030),
        "phase_r": [(3.21, 2.10), (4.56, 3.45)],
        "phases": [
            {"name": "Baddeleyite", "symbol": "P 1 21/c 1", "letter": "A", "number": 14, "setting": 1, "laue": 3,
             "indiv": True, "scale": 1.2345e-4,
             "cell": [5.14512, 5.20733, 5.31472, 90.0, 99.2231, 90.0],
             "cell_su": [0.00021, 0.00032, 0.00043, 0.0, 0.0021, 0.0], "cell_id": [1, 1, 1, 0, 1, 0],
             "start_cell": [5.1500, 5.2100, 5.3100, 90.0, 99.2, 90.0],
             "sites": [
                 site("Zr1", "Zr", 4, [1.0, 0.27580, 0.04150, 0.20830, 0.0], [0.0, 0.00012, 0.00011, 0.00013, 0.0],
                      [0, 1, 1, 1], beta=[0.001234, 0.002345, 0.003456, -0.001523, 0.000045, -0.000067],
                      beta_su=[0.000012, 0.000012, 0.000013, 0.000011, 0.000008, 0.000009]),
                 site("O1", "O", 4, [0.9500, -1.06940, 0.33100, 0.34500, 0.700],
                      [0.0120, 0.00150, 0.00140, 0.00160, 0.050], [1, 1, 1, 1]),
                 site("O2", "O", 4, [1.0, 0.44880, 0.75710, 0.34500, -1.234],
                      [0.0, 0.00170, 0.00180, 0.0, 0.061], [0, 1, 1, 2]),
             ]},
            {"name": "Spinel", "symbol": "F d -3 m", "letter": "A", "number": 227, "setting": 2, "laue": 15,
             "indiv": True, "scale": 2.2e-5,
             "cell": [8.08321, 8.08321, 8.08321, 90.0, 90.0, 90.0],
             "cell_su": [0.00017, 0.0, 0.0, 0.0, 0.0, 0.0], "cell_id": [1, 0, 0, 0, 0, 0],
             "start_cell": [8.0800, 8.0800, 8.0800, 90.0, 90.0, 90.0],
             "sites": [
                 site("Mg", "Mg", 8, [1.0, 0.125, 0.125, 0.125, 0.512], [0.0, 0.0, 0.0, 0.0, 0.021], [0, 0, 0, 0]),
                 site("Al", "Al", 16, [1.0, 0.5, 0.5, 0.5, 0.431], [0.0, 0.0, 0.0, 0.0, 0.018], [0, 0, 0, 0]),
                 site("O", "O", 32, [1.0, 0.26245, 0.26245, 0.26245, 0.655], [0.0, 0.00031, 0.0, 0.0, 0.025],
                      [0, 1, 2, 2]),
             ]},
        ],
    },
    # Neutrons, brief listing: a rhombohedral phase on rhombohedral axes and a
    # monoclinic phase with unique axis c.
    "refined_neutron": {
        "title": "Corundum and a monoclinic phase, constant-wavelength neutrons",
        "nbeam": 0, "nprint": 0, "wavelength": 1.54980,
        "species": ["Al", "O", "Ce", "P"],
        "range": (10.0, 150.0, 0.05), "nstep": 2801,
        "constraints": [],
        "cycle_r": [(9.99, 8.01, 12.0, 4.44, 2.25)],
        "final_r": (6.54, 5.01, 8.76, 4.32, 1.5139),
        "phase_r": [(2.22, 1.11), (3.33, 2.22)],
        "phases": [
            {"name": "Corundum", "symbol": "R -3 c", "letter": "A", "number": 167, "setting": 2, "laue": 10,
             "indiv": True, "scale": 0.345,
             "cell": [5.12841, 5.12841, 5.12841, 55.2801, 55.2801, 55.2801],
             "cell_su": [0.00011, 0.0, 0.0, 0.0011, 0.0, 0.0], "cell_id": [1, 0, 0, 1, 0, 0],
             "start_cell": [5.1300, 5.1300, 5.1300, 55.28, 55.28, 55.28],
             "sites": [
                 site("Al", "Al", 4, [1.0, 0.35217, 0.35217, 0.35217, 0.321], [0.0, 0.00004, 0.0, 0.0, 0.011],
                      [0, 1, 2, 2]),
                 site("O", "O", 6, [1.0, 0.55630, -0.05630, 0.25, 0.402], [0.0, 0.00009, 0.0, 0.0, 0.012],
                      [0, 1, 2, 0]),
             ]},
            {"name": "Monoclinic c", "symbol": "P 1 1 21/b", "letter": "A", "number": 14, "setting": 6, "laue": 4,
             "indiv": True, "scale": 0.0123,
             "cell": [6.7852, 7.0012, 6.4633, 90.0, 90.0, 103.412],
             "cell_su": [0.0005, 0.0006, 0.0004, 0.0, 0.0, 0.003], "cell_id": [1, 1, 1, 0, 0, 1],
             "start_cell": [6.78, 7.00, 6.46, 90.0, 90.0, 103.4],
             "sites": [
                 site("Ce1", "Ce", 4, [1.0, 0.2817, 0.1597, 0.1000, 0.55], [0.0, 0.0006, 0.0005, 0.0006, 0.05],
                      [0, 1, 1, 1]),
                 site("P1", "P", 4, [1.0, 0.3050, 0.1640, 0.6127, 0.41], [0.0, 0.0009, 0.0008, 0.0009, 0.07],
                      [0, 1, 1, 1]),
             ]},
        ],
    },
    # Synchrotron X-rays without a monochromator, full listing: a phase whose sites
    # carry only g, x, y and z, then one with displacement parameters.
    "refined_indiv0": {
        "title": "Silicon standard with periclase, synchrotron",
        "nbeam": 2, "nprint": 2, "cthm": 1.0, "wavelength": 0.79987,
        "species": ["Si", "Mg", "O"],
        "range": (5.0, 45.0, 0.005), "nstep": 8001,
        "constraints": [],
        "cycle_r": [(15.5, 11.1, 17.7, 7.01, 2.2111), (11.2, 8.8, 13.3, 7.0, 1.6)],
        "final_r": (10.00, 7.77, 12.12, 7.00, 1.4286),
        "phase_r": [(1.50, 0.99), (2.50, 1.99)],
        "phases": [
            {"name": "Silicon", "symbol": "F d -3 m", "letter": "A", "number": 227, "setting": 1, "laue": 15,
             "indiv": False, "scale": 3.3e-3,
             "cell": [5.43102, 5.43102, 5.43102, 90.0, 90.0, 90.0],
             "cell_su": [0.00003, 0.0, 0.0, 0.0, 0.0, 0.0], "cell_id": [1, 0, 0, 0, 0, 0],
             "start_cell": [5.4310, 5.4310, 5.4310, 90.0, 90.0, 90.0],
             "sites": [
                 site("Si", "Si", 8, [0.9870, 0.0, 0.0, 0.0, 0.0], [0.0045, 0.0, 0.0, 0.0, 0.0], [1, 0, 0, 0],
                      start=[1.0, 0.0, 0.0, 0.0, 0.0]),
             ]},
            {"name": "Periclase", "symbol": "F m -3 m", "letter": "A", "number": 225, "setting": 1, "laue": 15,
             "indiv": True, "scale": 1.1e-3,
             "cell": [4.21172, 4.21172, 4.21172, 90.0, 90.0, 90.0],
             "cell_su": [0.00008, 0.0, 0.0, 0.0, 0.0, 0.0], "cell_id": [1, 0, 0, 0, 0, 0],
             "start_cell": [4.2117, 4.2117, 4.2117, 90.0, 90.0, 90.0],
             "sites": [
                 site("Mg", "Mg", 4, [1.0, 0.0, 0.0, 0.0, 0.301], [0.0, 0.0, 0.0, 0.0, 0.0096], [0, 0, 0, 0]),
                 site("O", "O", 4, [1.0, 0.5, 0.5, 0.5, 0.452], [0.0, 0.0, 0.0, 0.0, 0.0], [0, 0, 0, 0]),
             ]},
        ],
    },
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "cifconv", "data")
    for name, job in sorted(JOBS.items()):
        with open(os.path.join(out, name + ".lst"), "w") as f:
            f.write(listing(job))


if __name__ == "__main__":
    main()
