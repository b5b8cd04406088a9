#!/usr/bin/python3
"""The CIF texts that tarsino must write for the sites of a refinement listing,
derived independently of the converter, as the expected table of
tests/cifconv/refined_real_test.cpp.

    /usr/bin/python3 tools/tarsino_expected.py tests/cifconv/data/refined_rutile.lst \\
        > tests/cifconv/data/refined_rutile.expected

From the listing alone:
- the final parameter table (number, value, s.u. where it gives one, name), the labels
  of the parameter list and the linear constraints;
- each phase from its "Scale factor, s" row on, its cell parameters and its sites by
  their names ("Occupation factor, g", "Fractional coordinate, x", ...);
- a tied parameter (no s.u. in the table, the left side of a constraint) as the
  constraint's function of the independent parameters;
- the cell lengths and angles, a length or angle tied by the crystal system (no s.u. in
  the table, equal to an earlier one that has one) with the s.u. of the one it equals;
- for each site: g, x, y, z and B with the s.u. of the table or, for a tied one, the s.u.
  propagated through the constraint; for an anisotropic site the U_ij = beta_ij /
  (2 pi^2 a*_i a*_j) and Beq = 4/3 sum beta_ij a_i.a_j, the s.u.s of the U_ij from a
  numerical Jacobian (central differences) over the independent betas, the tied ones
  moving with them; the s.u. of Beq as the listing's displacement-parameter table
  prints it under Beq (from the full covariance, which an NPRINT 0 listing does not
  show; tools/check_beq_su.py checks that s.u. against numpy);
- each text rounded by the rule of tools/su_rounding_table.py, with the final report's
  text of the same value (its cell, site and displacement tables) where that prints the
  decimals written; a value without an s.u.
  loses its trailing zeros down to one decimal, except the U values.
The cell lengths use the report's five decimals where the table prints fewer.

Each output line: the phase number, the site label (or "cell"), the CIF item and the
text.
"""

import math
import re
import sys
from decimal import Decimal

import numpy as np

from su_rounding_table import cif_text


def final_table(lines):
    start = next(i for i, l in enumerate(lines) if "*** R factors, final parameters," in l)
    i = next(k for k in range(start, len(lines)) if lines[k].strip().startswith("No.") and "SIGMA" in lines[k])
    name_col = 64 if "DELTA.A/SIGMA" in lines[i] else 49
    rows = {}
    for l in lines[i + 1:]:
        if not l.strip():
            break
        number = int(l[10:14])
        value = l[16:29].strip()
        su = l[31:44].strip()
        rows[number] = (float(value), float(su) if su else None, l[name_col:].rstrip(), value)
    return rows


def labels(lines):
    start = next(i for i, l in enumerate(lines) if l.strip() == "Information on profile and structure parameters")
    out = {}
    for l in lines[start + 3:]:
        if not l.strip():
            break
        if len(l) > 36 and l[36] == ":":
            out[l[11:36].strip().split("/")[0]] = int(l[37:42])
    return out


def constraints(lines):
    try:
        start = next(i for i, l in enumerate(lines) if l.strip() == "Linear constraints")
    except StopIteration:
        return []
    out = []
    for l in lines[start + 1:]:
        if "A(" not in l:
            break
        out += [c for c in l.replace(" ", "").split(";") if c]
    return out


ITEMS = {"g": 1, "x": 2, "y": 3, "z": 4, "B": 5}
for k, ij in enumerate(["11", "22", "33", "12", "13", "23"]):
    ITEMS["beta" + ij] = 5 + k
    ITEMS["B" + ij] = 5 + k


def resolve(ref, first_of):
    if ref.isdigit():
        return int(ref)
    label, _, item = ref.partition(",")
    item = item or "1"
    return first_of[label] + (int(item) if item.isdigit() else ITEMS[item]) - 1


def ties(lines, first_of):
    """target -> [(coefficient, parameter)] of each constraint."""
    out = {}
    for c in constraints(lines):
        left, right = c.split("=", 1)
        target = resolve(left[2:-1], first_of)
        terms = []
        for m in re.finditer(r"([+-]?)([0-9.E+-]*?)\*?A\(([^)]*)\)", right):
            sign = -1.0 if m.group(1) == "-" else 1.0
            coef = float(m.group(2)) if m.group(2) else 1.0
            terms.append((sign * coef, resolve(m.group(3), first_of)))
        out[target] = terms
    return out


def independent(n, rows, tie):
    """Parameter n as {independent parameter: coefficient}: itself unless a constraint
    ties it (no s.u. in the table), then the constraint's terms, each in turn."""
    if n not in tie or rows[n][1] is not None:
        return {n: 1.0}
    f = {}
    for c, t in tie[n]:
        for k, v in independent(t, rows, tie).items():
            f[k] = f.get(k, 0.0) + c * v
    return f


def beq_sus(lines):
    """The final displacement-parameter tables in listing order, each {label: the s.u.
    text under Beq ("0" where it shows "-")}: the tables whose rows have uncertainty
    lines."""
    tables = []
    for i, l in enumerate(lines):
        if "Atomic displacement parameters, 10**6*betaij" not in l:
            continue
        k = next(j for j in range(i, len(lines)) if "beta11  beta22" in lines[j]) + 1
        table = {}
        final = False
        while k < len(lines) and lines[k].strip():
            row = lines[k]
            nxt = lines[k + 1] if k + 1 < len(lines) else ""
            if nxt[:22].strip() == "" and nxt.strip():
                final = True
                field = nxt[118:126].strip()
                table[row[13:22].strip()] = "0" if field in ("", "-") else field
                k += 2
            else:
                k += 1
        if final:
            tables.append(table)
    return tables


def report_cells(lines):
    """a, b, c of each phase's final report (five decimals)."""
    final = max(i for i, l in enumerate(lines) if "Reliability factors, goodness-of-fit" in l)
    out = []
    for i in range(final, len(lines)):
        if lines[i].startswith("0          Lattice parameters"):
            out.append([float(w) for w in lines[i + 3].split()[:6]])
    return out


def report_tables(lines, heading, first_row):
    """The final report's tables under `heading` in listing order, each {label: the
    words of the site's value row}: the rows after the line holding `first_row`, up to
    a blank line, every second one (the s.u. rows between them)."""
    final = max(i for i, l in enumerate(lines) if "Reliability factors, goodness-of-fit" in l)
    tables = []
    for i in range(final, len(lines)):
        if heading not in lines[i]:
            continue
        k = next(j for j in range(i, len(lines)) if first_row in lines[j]) + 1
        table = {}
        while k < len(lines) and lines[k].strip():
            table[lines[k][13:22].strip()] = lines[k][22:].split()
            k += 2
        tables.append(table)
    return tables


def report_of(tables, labels):
    """The table that lists every one of the labels."""
    return next(t for t in tables if all(x in t for x in labels))


def main():
    lines = open(sys.argv[1]).read().split("\n")
    rows = final_table(lines)
    first_of = labels(lines)
    tie = ties(lines, first_of)
    cells = report_cells(lines)
    displacement = beq_sus(lines)
    report_sites = report_tables(lines, "Structure parameters, g, x, y, z", "neq  *   g")
    report_betas = report_tables(lines, "Atomic displacement parameters, 10**6*betaij", "beta11  beta22")
    final = max(i for i, l in enumerate(lines) if "Reliability factors, goodness-of-fit" in l)
    report_cell_texts = [lines[i + 3].split()[:6] for i in range(final, len(lines))
                         if lines[i].startswith("0          Lattice parameters")]

    def leaves(n):
        return independent(n, rows, tie)

    def su_of(f):
        return math.sqrt(sum((c * (rows[k][1] or 0.0)) ** 2 for k, c in f.items()))

    # Phases and their parameters by name.
    phases = []
    for n in sorted(rows):
        name = rows[n][2]
        if name == "Scale factor, s":
            phases.append({"cell": {}, "sites": []})
        elif not phases:
            continue
        elif name.startswith("Lattice parameter, "):
            phases[-1]["cell"][name[len("Lattice parameter, "):]] = n
        elif name[11:] == "Occupation factor, g":
            phases[-1]["sites"].append({"label": name[:9].strip(), "g": n, "beta": []})
        elif phases[-1]["sites"] and name[11:] == "Isotropic atomic displacement parameter, B":
            phases[-1]["sites"][-1]["B"] = n
        elif phases[-1]["sites"] and name[11:].startswith("Anisotropic atomic displacement parameter, beta"):
            phases[-1]["sites"][-1]["beta"].append(n)

    def drop(t):
        if "(" in t or "." not in t:
            return t
        while t.endswith("0") and not t.endswith(".0"):
            t = t[:-1]
        return t

    out = []
    for p, ph in enumerate(phases, start=1):
        if not ph["sites"]:
            continue
        axes = ["a", "b", "c", "alpha", "beta", "gamma"]
        cell_n = [ph["cell"][x] for x in axes]
        # Cell lengths with the report's digits; the ties of the crystal system by equal
        # values of parameters without an s.u.
        rep = cells[p - 1]
        cell_v = [rep[k] if k < 3 else rows[cell_n[k]][0] for k in range(6)]
        cell_f = []
        for k in range(6):
            master = k
            for m in range(k):
                if rows[cell_n[k]][1] is None and rows[cell_n[m]][1] is not None and cell_v[m] == cell_v[k] and \
                        (k < 3) == (m < 3):
                    master = m
                    break
            cell_f.append(leaves(cell_n[master]))
        # The cell: a tied parameter with the s.u. of the one it follows (a = b of a
        # hexagonal cell character for character); a right angle or 120 degrees as the
        # fixed text.
        for k, item in enumerate(["length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"]):
            if k >= 3 and cell_v[k] in (90.0, 120.0):
                text = "%.1f" % cell_v[k]
            else:
                text = cif_text(cell_v[k], su_of(cell_f[k]), 1 if k < 3 else 2, report_cell_texts[p - 1][k])
            out.append((p, "cell", item, text))
        # The report's texts of each site: neq, g, n, x, y, z, B; 6 betas, 6 U (10**6 U), Beq.
        site_texts = report_of(report_sites, [x["label"] for x in ph["sites"]])
        for s in ph["sites"]:
            f = s["g"]
            listed = site_texts[s["label"]]
            for k, item in enumerate(["occupancy", "fract_x", "fract_y", "fract_z"]):
                n = f + k
                out.append((p, s["label"], item,
                            drop(cif_text(rows[n][0], su_of(leaves(n)), 4 if k == 0 else 1, listed[1 if k == 0 else k + 2]))))
            if "B" in s:
                n = s["B"]
                out.append((p, s["label"], "B_iso_or_equiv", drop(cif_text(rows[n][0], su_of(leaves(n)), 5, listed[6]))))
            if len(s["beta"]) != 6:
                continue
            beta_f = [leaves(n) for n in s["beta"]]
            keys = sorted({k for fl in cell_f + beta_f for k in fl})
            base = {k: rows[k][0] for k in keys}
            for k in range(3):
                for key in cell_f[k]:
                    base[key] = cell_v[k]

            def quantities(v):
                cell = [sum(c * v[key] for key, c in cell_f[k].items()) if cell_f[k] else cell_v[k] for k in range(6)]
                beta = [sum(c * v[key] for key, c in fl.items()) for fl in beta_f]
                a, b, c = cell[:3]
                ca, cb, cg = (math.cos(math.radians(x)) for x in cell[3:])
                g = np.array([[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca],
                              [a * c * cb, b * c * ca, c * c]])
                grec = np.linalg.inv(g)
                B = np.array([[beta[0], beta[3], beta[4]], [beta[3], beta[1], beta[5]], [beta[4], beta[5], beta[2]]])
                beq = 4.0 / 3.0 * float(np.sum(B * g))
                rl = np.sqrt(np.diag(grec))
                u = [B[i, j] / (2 * math.pi ** 2 * rl[i] * rl[j]) for i, j in
                     [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]]
                return np.array(u + [beq])

            q0 = quantities(base)
            jac = np.zeros((len(q0), len(keys)))
            for j, key in enumerate(keys):
                h = max(abs(base[key]) * 1e-6, 1e-9)
                up, dn = dict(base), dict(base)
                up[key] += h
                dn[key] -= h
                jac[:, j] = (quantities(up) - quantities(dn)) / (2 * h)
            # The U values: only the betas' s.u.s, as the listing's table gives them.
            beta_keys = {k for fl in beta_f for k in fl}
            sig_beta = np.array([rows[k][1] or 0.0 if k in beta_keys else 0.0 for k in keys])
            beta_texts = report_of(report_betas, [x["label"] for x in ph["sites"]])[s["label"]]
            for k, name in enumerate(["U_11", "U_22", "U_33", "U_12", "U_13", "U_23"]):
                su = math.sqrt(float(np.sum((jac[k] * sig_beta) ** 2)))
                u_text = "{:f}".format(Decimal(beta_texts[6 + k]).scaleb(-6))
                out.append((p, s["label"], "aniso_" + name, cif_text(q0[k], su, 1, u_text)))
            table = next(t for t in displacement if all(x["label"] in t for x in ph["sites"]))
            su = table[s["label"]]
            out.append((p, s["label"], "B_iso_or_equiv", drop(cif_text(q0[6], su, 5, beta_texts[12]))))
    print("# phase  site  item  text; written by tools/tarsino_expected.py from %s" % sys.argv[1].split("/")[-1])
    for p, label, item, text in out:
        print("%d %s %s %s" % (p, label, item, text))


if __name__ == "__main__":
    main()
