#!/usr/bin/python3
"""Expected site multiplicities of every Wyckoff position of every record of the
space-group files, for the site-symmetry test; and, with --adp, the displacement
conversions of the metric test.

    /usr/bin/python3 tools/gen_wyckoff_fixture.py > tests/crystal/data/wyckoff_positions.txt
    /usr/bin/python3 tools/gen_wyckoff_fixture.py --adp

Each record of data/spgri and data/spgra is a setting of cctbx's space-group
symbol table (tools/dbgen/spacegroups.py chooses them; data/README.md lists
them).  For the cctbx group of that setting (from its Hall symbol, not from the
file), cctbx.sgtbx.wyckoff lists the Wyckoff positions with their
multiplicities (International Tables A).  For each position one point is
written: the position's special operation applied to a fixed generic point, so
that the point lies on that position and on no position of higher symmetry.
Each line is

    volume number setting letter multiplicity x y z fixed coordinates betas

where fixed names the coordinates the position holds (the rows of zeros of the
rotation part of its special operation: "y" for x,1/4,z, "xyz" for a point,
"-" for none, as for x,x,z or x,2x,z, whose coordinates are tied, not held).

coordinates and betas give what the site's symmetry leaves free, holds or ties
among the shifts of x, y, z and of the anisotropic displacement elements b11,
b22, b33, b12, b13, b23 (the program's beta_ij, in the form
exp(-(b11 h^2 + ... + 2 b12 h k + ...)), which is cctbx's u_star times 2 pi^2,
so the two obey the same ties).  They come from cctbx's site_constraints() and
adp_constraints() of the point's site symmetry: the shifts they allow span a
space, and each element is written, in the order above, as free ("x"), held
("z=const" for a coordinate, "b13=0" for a displacement element) or tied to the
free elements before it ("y=x", "b12=1/2*b11", "b23=-b13"): the reduced row
echelon form of that space whose free elements come first in the order, so
one space has one text.

The point is checked with cctbx before it is written: its site symmetry has the
position's multiplicity and maps to the position's letter; the coordinates of
its whole orbit are either exact multiples of 1/24 or at least 0.005 away from
them (no coordinate sits near the edge of the cell where a 0.001 tolerance
could go either way); and any two distinct points of the orbit differ by at
least 0.01 in some coordinate (modulo 1).  When a generic point fails, the next
one of a fixed list is tried.

--adp prints, for a monoclinic and a hexagonal cell, cctbx.adptbx's
conversions that the metric test compares with: the betas equivalent to an
isotropic B (adptbx.u_iso_as_beta with U = B / (8 pi^2)) and the isotropic B
equivalent to a set of betas (8 pi^2 adptbx.u_star_as_u_iso of
adptbx.beta_as_u_star), with the cell's metric and reciprocal metric tensors.

The output depends only on the installed python3-cctbx.
"""

import math
import os
import sys
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # leave no cache files in the work tree
sys.path.insert(0, HERE)

from cctbx import adptbx, sgtbx, uctbx  # noqa: E402

from dbgen import spacegroups  # noqa: E402

GENERIC = [(0.1372, 0.2613, 0.0859), (0.0718, 0.3291, 0.1846),
           (0.2247, 0.1163, 0.3529), (0.3061, 0.0487, 0.1728)]


def frac(v):
    return v - math.floor(v)


def orbit(group, point):
    pts = []
    for op in group.all_ops():
        p = tuple(frac(c) for c in op * point)
        pts.append(p)
    return pts


def near_edge(c):
    """Whether a coordinate (in [0, 1)) is close to but not on the edge 1/2 of the
    range [-1/2, 1/2] into which the program reduces coordinates."""
    d = abs(c - 0.5)
    return 1e-9 < d < 0.005


def distinct_apart(pts):
    uniq = []
    for p in pts:
        for q in uniq:
            diff = [min(abs(a - b), 1 - abs(a - b)) for a, b in zip(p, q)]
            if max(diff) < 1e-9:
                break
            if max(diff) < 0.01:
                return False
        else:
            uniq.append(p)
    return True


def position_point(sgi, table, uc, pos):
    group = sgi.group()
    for g in GENERIC:
        pt = pos.special_op() * g
        ss = sgtbx.site_symmetry(uc, group, pt)
        if ss.multiplicity() != pos.multiplicity():
            continue
        if table.mapping(ss).position().letter() != pos.letter():
            continue
        pts = orbit(group, pt)
        if any(near_edge(c) for p in pts for c in p):
            continue
        if not distinct_apart(pts):
            continue
        return pt
    raise SystemExit("no generic point for %s position %s" % (sgi, pos.letter()))


def held_coordinates(pos):
    """The coordinates that the position's special operation sets to constants."""
    r = pos.special_op().r().as_double()
    held = "".join(name for j, name in enumerate("xyz")
                   if all(v == 0 for v in r[3 * j:3 * j + 3]))
    return held or "-"


def as_fraction(v):
    """A coefficient of a site or displacement constraint, an exact small fraction."""
    f = Fraction(v).limit_denominator(48)
    if abs(float(f) - v) > 1e-9:
        raise SystemExit("coefficient %r is no small fraction" % v)
    return f


def relations(basis, names, held_text):
    """The text of the space spanned by `basis` (vectors over the elements `names`):
    each element free, held or tied to the free ones before it (see the header)."""
    rows = [[as_fraction(v) for v in b] for b in basis]
    n = len(names)
    pivots = []
    r = 0
    for c in range(n):
        pick = next((i for i in range(r, len(rows)) if rows[i][c] != 0), None)
        if pick is None:
            continue
        rows[r], rows[pick] = rows[pick], rows[r]
        piv = rows[r][c]
        rows[r] = [v / piv for v in rows[r]]
        for i in range(len(rows)):
            if i != r and rows[i][c] != 0:
                f = rows[i][c]
                rows[i] = [a - f * b for a, b in zip(rows[i], rows[r])]
        pivots.append(c)
        r += 1
    tokens = []
    for j in range(n):
        if j in pivots:
            tokens.append(names[j])
            continue
        terms = [(rows[k][j], names[c]) for k, c in enumerate(pivots) if rows[k][j] != 0]
        if not terms:
            tokens.append(names[j] + "=" + held_text)
            continue
        text = ""
        for coef, name in terms:
            sign = "-" if coef < 0 else ("+" if text else "")
            mag = abs(coef)
            text += sign + ("" if mag == 1 else "%s*" % mag) + name
        tokens.append(names[j] + "=" + text)
    return ",".join(tokens)


def site_relations(ss):
    """The coordinates' text from cctbx's site constraints of the site symmetry."""
    sc = ss.site_constraints()
    n = sc.n_independent_params()
    if n == 0:
        return relations([], "xyz", "const")
    zero = sc.all_params(tuple([0.0] * n))
    basis = []
    for k in range(n):
        unit = [0.0] * n
        unit[k] = 1.0
        basis.append([a - b for a, b in zip(sc.all_params(tuple(unit)), zero)])
    return relations(basis, "xyz", "const")


def adp_relations(ss):
    """The displacement elements' text from cctbx's ADP constraints of the site
    symmetry (u_star, in the order 11, 22, 33, 12, 13, 23 of the program's betas)."""
    ac = ss.adp_constraints()
    n = ac.n_independent_params()
    basis = []
    for k in range(n):
        unit = [0.0] * n
        unit[k] = 1.0
        basis.append(list(ac.all_params(tuple(unit))))
    return relations(basis, ["b11", "b22", "b33", "b12", "b13", "b23"], "0")


def wyckoff_lines():
    a_settings, _ = spacegroups.a_settings()
    out = ["# Wyckoff positions of every record of spgri (I) and spgra (A), from",
           "# cctbx.sgtbx.wyckoff for the cctbx group of the record's setting;",
           "# written by tools/gen_wyckoff_fixture.py.",
           "# volume number setting letter multiplicity x y z fixed coordinates betas"]
    for settings in (spacegroups.i_settings(), a_settings):
        for s in settings:
            sgi = sgtbx.space_group_info(group=sgtbx.space_group(s.hall))
            table = sgi.wyckoff_table()
            uc = sgi.any_compatible_unit_cell(volume=1000)
            for i in range(table.size()):
                pos = table.position(i)
                x, y, z = position_point(sgi, table, uc, pos)
                ss = sgtbx.site_symmetry(uc, sgi.group(), (x, y, z))
                out.append("%s %d %d %s %d %.12f %.12f %.12f %s %s %s" % (
                    s.volume, s.number, s.setting, pos.letter(),
                    pos.multiplicity(), x, y, z, held_coordinates(pos),
                    site_relations(ss), adp_relations(ss)))
    return out


def sym6(m):
    """cctbx's (11, 22, 33, 12, 13, 23) as the program's (11, 22, 33, 23, 13, 12)."""
    return (m[0], m[1], m[2], m[5], m[4], m[3])


def adp_lines():
    cells = (("monoclinic", (7.123, 9.456, 5.789, 90, 104.3, 90)),
             ("hexagonal", (3.25, 3.25, 5.21, 90, 90, 120)))
    b_iso = 1.37
    betas = {"monoclinic": (0.0051, 0.0032, 0.0089, 0.0, 0.0012, 0.0),
             "hexagonal": (0.031, 0.031, 0.0094, 0.0155, 0.0, 0.0)}
    out = []
    for name, cell in cells:
        uc = uctbx.unit_cell(cell)
        beta = adptbx.u_iso_as_beta(uc, adptbx.b_as_u(b_iso))
        b = betas[name]   # beta11 beta22 beta33 beta12 beta13 beta23
        u_star = adptbx.beta_as_u_star(b)
        beq = adptbx.u_as_b(adptbx.u_star_as_u_iso(uc, u_star))
        out.append("%s cell %s" % (name, " ".join("%r" % v for v in cell)))
        out.append("  grec %s" % " ".join(
            "%.17g" % v for v in sym6(uc.reciprocal_metrical_matrix())))
        out.append("  gmet %s" % " ".join(
            "%.17g" % v for v in sym6(uc.metrical_matrix())))
        out.append("  B %r -> beta11..beta23 %s" % (
            b_iso, " ".join("%.17g" % v for v in beta)))
        out.append("  beta11..beta23 %s -> Beq %.17g" % (
            " ".join("%r" % v for v in b), beq))
    return out


def main(argv):
    lines = adp_lines() if argv[1:] == ["--adp"] else wyckoff_lines()
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main(sys.argv)
