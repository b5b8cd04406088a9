"""Records of the atomic-data file asfdc.

One record per label of the International Tables four-Gaussian form-factor
set held by cctbx (neutral atoms, ions and the few special labels such as
Cval), plus deuterium after the hydrogen labels.  Each record:

  symbol line     columns 1-5 the label, columns 10-19 the atomic weight
  second line     a1 b1 a2 b2 a3 b3 a4 b4 c  b(coherent, fm)
  third line      f' f'' for Cr, Fe, Co, Cu, Mo, Ag K-alpha1, then the
                  absorption and incoherent cross sections in barns
"""

import re

import numpy as np
import periodictable
import xraylib
from cctbx.eltbx import sasaki, xray_scattering

MAX_RECORDS = 300

# K-alpha1 wavelengths (angstroms) of the program's own target table, in the
# order of the dispersion line.
TARGETS = [("Cr", 2.289726), ("Fe", 1.936041), ("Co", 1.788996),
           ("Cu", 1.540593), ("Mo", 0.7093171), ("Ag", 0.5594218)]

# h c in keV angstrom (CODATA; exact in the SI since 2019).
HC_KEV_ANGSTROM = 12.398419843320026


def element_of(label):
    """Element symbol of a form-factor label: Fe3+ -> Fe, Sival -> Si,
    Hiso -> H, Cval -> C."""
    m = re.match(r"[A-Z][a-z]?", label)
    sym = m.group(0)
    if len(sym) == 2 and not _is_element(sym):
        sym = sym[0]
    if not _is_element(sym):
        raise ValueError("no element for label %r" % label)
    return sym


def _is_element(sym):
    try:
        el = periodictable.elements.symbol(sym)
    except ValueError:
        return False
    return el.number > 0


def float32_text(v):
    """Shortest text that reads back as the single-precision value: the
    digits of the printed table that cctbx stores in single precision."""
    return np.format_float_positional(np.float32(v), unique=True, trim="0")


def double_text(v):
    return np.format_float_positional(float(v), unique=True, trim="0")


def fixed(v, decimals):
    s = "%.*f" % (decimals, v)
    if float(s) == 0.0:
        s = "%.*f" % (decimals, 0.0)
    return s


class Record:
    def __init__(self, label, gaussian_label=None, element=None):
        self.label = label
        self.element = element or element_of(label)
        el = periodictable.elements.symbol(self.element) \
            if self.element != "D" else periodictable.D
        self.weight = el.mass
        g = xray_scattering.it1992(gaussian_label or label, True).fetch()
        self.a = list(g.array_of_a())
        self.b = list(g.array_of_b())
        self.c = g.c()
        n = el.neutron
        self.neutron_missing = (n is None or n.b_c is None)
        self.b_coh = 0.0 if self.neutron_missing else n.b_c
        self.sigma_a = 0.0 if (n is None or n.absorption is None) \
            else n.absorption
        self.sigma_i = 0.0 if (n is None or n.incoherent is None) \
            else n.incoherent
        self.dispersion, self.dispersion_source = dispersion(
            "H" if self.element == "D" else self.element)

    def lines(self):
        if len(self.label) > 5:
            raise ValueError("label %r longer than 5 characters" % self.label)
        head = "%-5s    %10.5f" % (self.label, self.weight)
        coeffs = []
        for a, b in zip(self.a, self.b):
            coeffs += [float32_text(a), float32_text(b)]
        coeffs += [float32_text(self.c), double_text(self.b_coh)]
        disp = []
        for fp, fdp in self.dispersion:
            disp += [fixed(fp, 4), fixed(fdp, 4)]
        disp += [double_text(self.sigma_a), double_text(self.sigma_i)]
        return [head, " ".join("%10s" % v for v in coeffs),
                " ".join("%8s" % v for v in disp)]


def dispersion(element):
    """f' and f'' at the six K-alpha1 wavelengths: cctbx's Sasaki table for
    the element (exact label), else xraylib (Fi, and -Fii as f'')."""
    try:
        table = sasaki.table(element, True)
    except ValueError:      # cctbx: "Unknown scattering type label"
        table = None
    out = []
    for _, wl in TARGETS:
        if table is not None:
            f = table.at_angstrom(wl)
            out.append((f.fp(), f.fdp()))
        else:
            z = xraylib.SymbolToAtomicNumber(element)
            e = HC_KEV_ANGSTROM / wl
            out.append((xraylib.Fi(z, e), -xraylib.Fii(z, e)))
    return out, ("sasaki" if table is not None else "xraylib")


def records():
    out = []
    for entry in xray_scattering.it1992_iterator():
        label = entry.label()
        out.append(Record(label))
        if label == "H1-":
            # Deuterium scatters X-rays as hydrogen does.
            out.append(Record("D", gaussian_label="H", element="D"))
    if len(out) > MAX_RECORDS:
        raise ValueError("more than %d records" % MAX_RECORDS)
    return out
