#!/usr/bin/python3
"""Gradients of squared structure-factor moduli by the site parameters, from cctbx.

Writes tests/refine/data/sf_gradients.txt: for a P 21 21 21 structure of three
isotropic sites (species with constant scattering factors, one with an imaginary
dispersion term f''), every listed reflection with the mean of |F(h)|**2 and
|F(-h)|**2 and its derivatives by the occupancy g, the fractional coordinates x, y, z
and the isotropic B of each site.

cctbx gives d T / d (site parameter) for a target T through d T / d F = dT/dA + i dT/dB
per reflection; with T = (|F(h)|**2 + |F(-h)|**2) / 2 that is F(h) and F(-h) on the two
Friedel mates. cctbx refines U_iso: d/dB = d/dU / (8 pi**2). Its coordinates are
Cartesian: the fractional ones follow through the orthogonalisation matrix.

Run with /usr/bin/python3 (Debian's python3-cctbx); the output depends on nothing
else.
"""
import math
import sys

from cctbx import crystal, miller, xray
from cctbx.array_family import flex
from cctbx.eltbx import xray_scattering

CELL = (5.1, 6.3, 7.2, 90, 90, 90)
SPACE_GROUP = "P 21 21 21"
# label, constant f, f'', occupancy, x, y, z, B
SITES = [
    ("A1", 20.0, 0.0, 1.0, 0.11, 0.23, 0.37, 0.8),
    ("B1", 8.0, 0.6, 0.9, 0.31, 0.12, 0.07, 1.2),
    ("B2", 8.0, 0.6, 0.7, 0.42, 0.36, 0.21, 0.5),
]
INDICES = [(1, 1, 0), (1, 0, 1), (0, 1, 1), (1, 1, 1), (2, 1, 0), (1, 2, 1), (2, 1, 3), (3, 2, 1), (1, 3, 2), (2, 2, 2)]


def structure_of(symmetry, sites):
    scatterers = flex.xray_scatterer()
    for label, f, f2, g, x, y, z, b in sites:
        scatterers.append(
            xray.scatterer(label=label, site=(x, y, z), u=b / (8 * math.pi**2), occupancy=g,
                           scattering_type=label, fdp=f2))
    structure = xray.structure(crystal_symmetry=symmetry, scatterers=scatterers)
    structure.scattering_type_registry(custom_dict={label: xray_scattering.gaussian(f) for label, f, *_ in sites})
    return structure


def mean_square(symmetry, sites, h):
    mset = miller.set(symmetry, flex.miller_index([h, tuple(-i for i in h)]), anomalous_flag=True)
    fc = mset.structure_factors_from_scatterers(structure_of(symmetry, sites), algorithm="direct").f_calc().data()
    return 0.5 * (abs(fc[0]) ** 2 + abs(fc[1]) ** 2)


def check(symmetry, lines):
    """Every gradient written agrees with central differences of cctbx's own |F|**2."""
    rows = [l for l in lines if not l.startswith("#")]
    per = 2 + len(SITES)
    for r, h in enumerate(INDICES):
        block = rows[r * per:(r + 1) * per]
        for i in range(len(SITES)):
            grads = [float(v) for v in block[2 + i].split()]
            for n, col in enumerate((3, 4, 5, 6, 7)):  # g x y z B in SITES
                step = 1e-6
                up = [list(s) for s in SITES]
                dn = [list(s) for s in SITES]
                up[i][col] += step
                dn[i][col] -= step
                fd = (mean_square(symmetry, up, h) - mean_square(symmetry, dn, h)) / (2 * step)
                scale = max(abs(fd), 1e-3 * float(block[1]))
                if abs(fd - grads[n]) > 1e-5 * scale:
                    raise SystemExit("gradient %s site %d parameter %d: %g against %g" % (h, i, n, grads[n], fd))


def main(path):
    symmetry = crystal.symmetry(unit_cell=CELL, space_group_symbol=SPACE_GROUP)
    structure = structure_of(symmetry, SITES)
    for sc in structure.scatterers():
        sc.flags.set_grad_site(True)
        sc.flags.set_grad_u_iso(True)
        sc.flags.set_grad_occupancy(True)
    n_par = structure.n_parameters()

    lines = ["# h k l, then (|F(h)|**2 + |F(-h)|**2)/2, then per site: d/dg d/dx d/dy d/dz d/dB",
             "# written by tools/sf_gradients.py from cctbx; sites (f, f'', g, x, y, z, B):"]
    for s in SITES:
        lines.append("# " + " ".join(str(v) for v in s))
    for h in INDICES:
        mh = tuple(-i for i in h)
        mset = miller.set(symmetry, flex.miller_index([h, mh]), anomalous_flag=True)
        fc = mset.structure_factors_from_scatterers(structure, algorithm="direct").f_calc().data()
        mean = 0.5 * (abs(fc[0]) ** 2 + abs(fc[1]) ** 2)
        grads = xray.structure_factors.gradients(miller_set=mset)(
            xray_structure=structure, u_iso_refinable_params=None, miller_set=mset,
            d_target_d_f_calc=flex.complex_double([fc[0], fc[1]]), n_parameters=n_par,
            algorithm="direct").packed()
        # Packed order per scatterer: site (3), u_iso, occupancy.
        lines.append("%d %d %d" % h)
        lines.append("%.15e" % mean)
        orth = symmetry.unit_cell().orthogonalization_matrix()  # row-major
        for i in range(len(SITES)):
            cx, cy, cz, du, dg = grads[5 * i:5 * i + 5]
            # cctbx differentiates by Cartesian coordinates: d/dfrac_j = sum_i O_ij d/dcart_i.
            sx, sy, sz = (sum(orth[3 * r + j] * c for r, c in enumerate((cx, cy, cz))) for j in range(3))
            lines.append("%.15e %.15e %.15e %.15e %.15e" % (dg, sx, sy, sz, du / (8 * math.pi**2)))
    check(symmetry, lines)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/refine/data/sf_gradients.txt")
