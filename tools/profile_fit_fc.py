#!/usr/bin/python3
"""Structure-factor amplitudes of the forsterite reflections fitted as individual peaks.

tests/e2e/profile_fit_test.cpp fits the four lowest-angle reflections of the simulated
forsterite pattern (tests/e2e/data/refine/forsterite_sim.ins) as individual peaks with
the phase's scale factor fixed at the simulation's. Each peak's intensity parameter,
const*|Fc|, must then come back as the reflection's |F| at Cu K-alpha1, which this
script computes with cctbx: form factors of International Tables Vol. C (1992) and the
anomalous dispersion of Sasaki (1989), the tables the atomic-data file is made from.
The printed amplitudes are committed in the test.

Usage: /usr/bin/python3 tools/profile_fit_fc.py
"""

from cctbx import adptbx, crystal, miller, xray
from cctbx.array_family import flex
from cctbx.eltbx import sasaki

CELL = (10.190, 5.978, 4.754, 90.0, 90.0, 90.0)
WAVELENGTH = 1.540593  # Cu K-alpha1
# Site, species, x, y, z, B (A^2) or the six betas (b11 b22 b33 b12 b13 b23).
SITES = [
    ("Mg1", "Mg", (0.0, 0.0, 0.0), 0.45),
    ("Mg2", "Mg", (0.2774, 0.25, 0.9915), 0.50),
    ("Si", "Si", (0.0940, 0.25, 0.4265), 0.30),
    ("O1", "O", (0.0917, 0.25, 0.7657), 0.55),
    ("O2", "O", (0.4474, 0.25, 0.2215), 0.60),
    ("O3", "O", (0.1628, 0.0331, 0.2777), (0.0022, 0.0060, 0.0090, 0.0003, -0.0004, 0.0008)),
]
REFLECTIONS = [(2, 0, 0), (1, 0, 1), (2, 1, 0), (0, 1, 1)]


def forsterite():
    """The simulated structure as a cctbx xray.structure, with the dispersion terms at Cu
    K-alpha1 and the form factors of International Tables Vol. C (1992)."""
    symmetry = crystal.symmetry(unit_cell=CELL, space_group_symbol="Pnma")
    scatterers = flex.xray_scatterer()
    for label, species, site, adp in SITES:
        if isinstance(adp, tuple):
            b11, b22, b33, b12, b13, b23 = adp
            s = xray.scatterer(label=label, site=site, u=adptbx.beta_as_u_star((b11, b22, b33, b12, b13, b23)),
                               scattering_type=species)
        else:
            s = xray.scatterer(label=label, site=site, u=adptbx.b_as_u(adp), scattering_type=species)
        f = sasaki.table(species, True).at_angstrom(WAVELENGTH)
        s.fp, s.fdp = f.fp(), f.fdp()
        scatterers.append(s)
    structure = xray.structure(crystal_symmetry=symmetry, scatterers=scatterers)
    structure.scattering_type_registry(table="it1992")
    return structure


def main():
    structure = forsterite()
    indices = miller.set(structure.crystal_symmetry(), flex.miller_index(REFLECTIONS), anomalous_flag=False)
    f = indices.structure_factors_from_scatterers(structure, algorithm="direct").f_calc()
    for h, a in zip(f.indices(), flex.abs(f.data())):
        print("%2d %2d %2d  %.4f" % (h + (a,)))


if __name__ == "__main__":
    main()
