#!/usr/bin/python3
"""Writes a maximum-entropy result file (*.fba) from the structure factors of a known
structure, for the end-to-end test of pattern fitting from such a file (NMODE 2, 3).

The structure is forsterite Mg2SiO4 in Pnma with the parameters of the neutron
simulation tests/e2e/data/refine/forsterite_neutron_sim.ins (cell, coordinates,
isotropic B, the anisotropic betas of O3).  cctbx computes the nuclear structure
factors F = A + iB of the whole unit cell with the bound coherent scattering lengths
of Neutron News 3 (1992) 29 (Sears), for every index triple h, k, l (both members of
each Friedel pair, all symmetry equivalents written out) with d >= DMIN.

The file is Fortran unformatted sequential: every record is framed by its byte count
as a 4-byte little-endian integer before and after it.
    record 1: the 20 characters "$BLEXO binary format"
    record 2: INTEGER*4 N
    records 3 .. N+2: INTEGER*4 h, k, l, REAL*4 A, REAL*4 B

Usage (from the repository root):
    /usr/bin/python3 tools/make_fba.py tests/e2e/data/refine/forsterite_neutron.fba
"""

import math
import struct
import sys

import numpy as np
from cctbx import crystal, miller, xray
from cctbx.array_family import flex

DMIN = 0.85  # below the 0.916 Angstroms of 2-theta 110 degrees at 1.5 Angstroms

CELL = (10.190, 5.978, 4.754, 90.0, 90.0, 90.0)
# label, element, x, y, z, B; O3 (anisotropic) follows separately
SITES = [
    ("Mg1", "Mg", 0.0, 0.0, 0.0, 0.45),
    ("Mg2", "Mg", 0.2774, 0.25, 0.9915, 0.50),
    ("Si", "Si", 0.0940, 0.25, 0.4265, 0.30),
    ("O1", "O", 0.0917, 0.25, 0.7657, 0.55),
    ("O2", "O", 0.4474, 0.25, 0.2215, 0.60),
]
O3 = ("O3", "O", 0.1628, 0.0331, 0.2777)
# beta11, beta22, beta33, beta12, beta13, beta23 of exp(-(h^2 b11 + ... + 2hk b12 + ...))
O3_BETA = (0.0022, 0.006, 0.009, 0.0003, -0.0004, 0.0008)


def structure():
    sym = crystal.symmetry(unit_cell=CELL, space_group_symbol="P n m a")
    scatterers = []
    for label, el, x, y, z, b in SITES:
        scatterers.append(xray.scatterer(label=label, site=(x, y, z), u=b / (8.0 * math.pi**2),
                                         occupancy=1.0, scattering_type=el))
    # exp(-2 pi^2 h^T U* h) = exp(-h^T beta h): U* = beta / (2 pi^2), in cctbx's order
    # u11, u22, u33, u12, u13, u23.
    u_star = tuple(b / (2.0 * math.pi**2) for b in O3_BETA)
    scatterers.append(xray.scatterer(label=O3[0], site=O3[2:5], u=u_star, occupancy=1.0,
                                     scattering_type=O3[1]))
    xs = xray.structure(crystal_symmetry=sym, scatterers=flex.xray_scatterer(scatterers))
    xs.scattering_type_registry(table="neutron")
    return xs


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    xs = structure()
    # Every index triple of P1 with d >= DMIN, Friedel mates included.
    p1 = xs.expand_to_p1()
    ms = miller.build_set(crystal_symmetry=p1, anomalous_flag=True, d_min=DMIN)
    f = ms.structure_factors_from_scatterers(xray_structure=p1, algorithm="direct").f_calc()
    idx = np.array(list(f.indices()), dtype=np.int32)
    data = np.array(list(f.data()), dtype=complex)
    order = np.lexsort((idx[:, 2], idx[:, 1], idx[:, 0]))
    out = bytearray()

    def record(body):
        out.extend(struct.pack("<i", len(body)))
        out.extend(body)
        out.extend(struct.pack("<i", len(body)))

    record(b"$BLEXO binary format")
    record(struct.pack("<i", len(order)))
    for j in order:
        h, k, l = (int(v) for v in idx[j])
        record(struct.pack("<3i2f", h, k, l, data[j].real, data[j].imag))
    with open(sys.argv[1], "wb") as fh:
        fh.write(out)
    print("%d reflections, largest |F| %.4f" % (len(order), np.abs(data).max()))


if __name__ == "__main__":
    main()
