#!/usr/bin/python3
"""Reads spgri, spgra and asfdc back with the readers' record layouts and
checks them against cctbx.

    /usr/bin/python3 tools/check_databases.py [DATA_DIR [FIXTURE_DIR]]

Space groups: every number 1..230 in both files; the fixed-column header
(5I3,3X,A), the condition line (14I2) and the operation lines (A20), the
operations decoded exactly as the program decodes them; the group closed
from the operations, the centring named by the class-hkl code and (code 1)
the inversion through the origin has the order cctbx gives and is the very
group of cctbx's setting; the Laue-class and centrosymmetry codes agree
with cctbx; the reflection test of the condition codes refuses exactly the
triples that cctbx calls systematically absent, over the index region the
reflection generator enumerates (|h|, |k|, |l| <= 12).

Atomic data: the three-line records, every label of cctbx's four-Gaussian
table and D, f0(0) close to the number of electrons, and the spot values of
db_spot_values.txt.
"""

import os
import re
import sys
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # leave no cache files in the work tree
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
from cctbx import miller, sgtbx  # noqa: E402
from cctbx.array_family import flex  # noqa: E402
from cctbx.eltbx import xray_scattering  # noqa: E402

from dbgen import conditions, spacegroups  # noqa: E402

failures = []


def fail(msg):
    failures.append(msg)


# ----------------------------------------------------------------------
# Fixed-column reads as the program makes them

def read_i(field):
    """Fortran I edit descriptor on input: blanks are ignored, all blank is
    zero."""
    s = field.replace(" ", "")
    if s == "":
        return 0
    if not re.fullmatch(r"[+-]?\d+", s):
        raise ValueError("not an integer field: %r" % field)
    return int(s)


def read_header(line):
    fields = [read_i(line[i:i + 3]) for i in range(0, 15, 3)]
    if line[15:18].strip():
        raise ValueError("columns 16-18 not blank: %r" % line)
    return fields, line[18:28].ljust(10)


def read_conditions(line):
    if len(line) > 28:
        raise ValueError("condition line longer than 28 columns")
    return [read_i(line.ljust(28)[i:i + 2]) for i in range(0, 28, 2)]


def decode(text):
    """The program's decoding of one operation text (20 characters)."""
    text = text.ljust(20)[:20]
    k1 = text.find(",") + 1
    if k1 == 0:
        raise ValueError("no comma in %r" % text)
    rest = text[k1 + 1:19]
    p = rest.find(",")
    k2 = 20 if p < 0 else k1 + 2 + p
    comps = [text[0:k1 - 1], text[k1:k2 - 1], text[k2:20]]
    comps = [c.ljust(10)[:10] for c in comps]
    rot, trans = [], []
    for comp in comps:
        row = []
        for letter in "xyz":
            q = comp.find(letter)
            if q < 0:
                row.append(0)
            elif q == 0:
                row.append(1)
            else:
                row.append(1 if comp[q - 1] == "+" else -1)
        rot.append(tuple(row))
        s = comp.find("/")
        t = Fraction(0)
        if s >= 0:
            t = Fraction(int(comp[s - 1]), int(comp[s + 1]))
            if s > 1 and comp[s - 2] == "-":
                t = -t
        trans.append(t)
    return tuple(rot), tuple(trans), comps


COMPONENT = re.compile(r"^(?:[+-]?[xyz])(?:[+-][xyz]){0,1}(?:\+[1-9]/[1-9])?$")


def strict_parse(comp):
    """Independent reading of one component: terms in x, y, z and one
    fraction; also the layout that the listing converter can split (at most
    two terms, one added fraction)."""
    comp = comp.strip()
    if not COMPONENT.match(comp):
        raise ValueError("component %r not in the written layout" % comp)
    row = [0, 0, 0]
    for sign, letter in re.findall(r"([+-]?)([xyz])", comp):
        row["xyz".index(letter)] = -1 if sign == "-" else 1
    m = re.search(r"\+(\d)/(\d)$", comp)
    t = Fraction(int(m.group(1)), int(m.group(2))) if m else Fraction(0)
    return tuple(row), t


def read_spacegroups(path):
    lines = open(path, encoding="ascii").read().split("\n")
    if lines[-1] != "":
        raise ValueError("%s does not end with a newline" % path)
    lines.pop()
    recs = []
    i = 0
    while i < len(lines):
        (num, sett, laue, ncentr, ns), symbol = read_header(lines[i])
        cond = read_conditions(lines[i + 1])
        ops = lines[i + 2:i + 2 + ns]
        if len(ops) != ns:
            raise ValueError("%s: record %d-%d cut short" % (path, num, sett))
        recs.append(dict(number=num, setting=sett, laue=laue, ncentr=ncentr,
                         symbol=symbol, cond=cond, ops=ops,
                         header=lines[i]))
        i += 2 + ns
    return recs


# ----------------------------------------------------------------------
# Group closure

CENTRING = {0: [], 21: [],
            4: [(0, Fraction(1, 2), Fraction(1, 2))],
            5: [(Fraction(1, 2), 0, Fraction(1, 2))],
            6: [(Fraction(1, 2), Fraction(1, 2), 0)],
            7: [(0, Fraction(1, 2), Fraction(1, 2)),
                (Fraction(1, 2), 0, Fraction(1, 2)),
                (Fraction(1, 2), Fraction(1, 2), 0)],
            13: [(Fraction(1, 2),) * 3],
            14: [(Fraction(2, 3), Fraction(1, 3), Fraction(1, 3)),
                 (Fraction(1, 3), Fraction(2, 3), Fraction(2, 3))],
            15: [(Fraction(1, 3), Fraction(2, 3), Fraction(1, 3)),
                 (Fraction(2, 3), Fraction(1, 3), Fraction(2, 3))]}


def compose(a, b):
    ra, ta = a
    rb, tb = b
    r = tuple(tuple(sum(ra[i][k] * rb[k][j] for k in range(3))
                    for j in range(3)) for i in range(3))
    t = tuple((sum(ra[i][k] * tb[k] for k in range(3)) + ta[i]) % 1
              for i in range(3))
    return r, t


def closure(gens):
    elems = set(gens)
    frontier = list(gens)
    while frontier:
        new = []
        for a in frontier:
            for b in gens:
                c = compose(a, b)
                if c not in elems:
                    elems.add(c)
                    new.append(c)
        frontier = new
        if len(elems) > 192:
            raise ValueError("operations do not close into a space group")
    return elems


IDENTITY = ((1, 0, 0), (0, 1, 0), (0, 0, 1))


def check_record(rec, setting, volume):
    tag = "%s-%d-%d" % (volume, rec["number"], rec["setting"])
    ops = []
    for text in rec["ops"]:
        if len(text) > 20:
            fail("%s: operation %r longer than 20" % (tag, text))
        rot, trans, comps = decode(text)
        strict = [strict_parse(c) for c in text.split(",")]
        if len(strict) != 3 or tuple(s[0] for s in strict) != rot or \
                tuple(s[1] for s in strict) != trans:
            fail("%s: %r is decoded differently" % (tag, text))
        if any(not (0 <= t < 1) for t in trans):
            fail("%s: translation outside [0,1) in %r" % (tag, text))
        ops.append((rot, tuple(t % 1 for t in trans)))
    if not ops or ops[0] != (IDENTITY, (0, 0, 0)):
        fail("%s: operation 1 is not x,y,z" % tag)
    sym = rec["symbol"].rstrip()
    if "(" in sym or "," in sym or not sym:
        fail("%s: symbol %r" % (tag, sym))
    code7 = rec["cond"][6]
    letter = {0: "P", 4: "A", 5: "B", 6: "C", 7: "F", 13: "I", 14: "R",
              15: "R"}.get(code7)
    if rec["laue"] in (8, 10):
        letter = "R" if code7 == 0 else None
    if letter is None or sym[0] != letter:
        fail("%s: symbol %r and class-hkl code %d" % (tag, sym, code7))
    gens = list(ops)
    for t in CENTRING.get(code7, []):
        gens.append((IDENTITY, tuple(Fraction(x) for x in t)))
    if rec["ncentr"] == 1:
        gens.append((tuple(tuple(-v for v in r) for r in IDENTITY),
                     (0, 0, 0)))
    group = closure(gens)
    n_centring = len(CENTRING.get(code7, [])) + 1
    expect_ns = len(group) // n_centring // (2 if rec["ncentr"] else 1)
    if len(ops) != expect_ns or len(set(ops)) != len(ops):
        fail("%s: %d operations listed, %d coset representatives"
             % (tag, len(ops), expect_ns))
    # Compare with cctbx: the same group, its Laue class and inversion.
    ref = sgtbx.space_group(setting.hall)
    if len(group) != ref.order_z():
        fail("%s: order %d, cctbx %d" % (tag, len(group), ref.order_z()))
    ref_ops = set()
    for rt in ref.all_ops():
        ref_ops.add(spacegroups.operation_matrix(rt))
    if ref_ops != group:
        fail("%s: not the group of cctbx's %s" % (tag, setting.universal))
    if rec["ncentr"] != (1 if ref.is_origin_centric() else 0):
        fail("%s: centrosymmetry code" % tag)
    if rec["laue"] != spacegroups.laue_code(ref, setting):
        fail("%s: Laue-class code" % tag)
    # Reflection conditions over the generator's region.
    h, k, l = conditions.box(spacegroups.BOX)
    idx = flex.miller_index(list(zip(h.tolist(), k.tolist(), l.tolist())))
    absent = np.array(ref.is_sys_absent(idx), dtype=bool)
    ok = conditions.allowed(rec["cond"], h, k, l)
    region = conditions.generator_region(rec["number"], rec["laue"], sym,
                                         h, k, l)
    bad = region & (ok == absent)
    if np.any(bad):
        i = int(np.flatnonzero(bad)[0])
        fail("%s: conditions wrong for (%d,%d,%d)" % (tag, h[i], k[i], l[i]))
    if any(not 0 <= c <= 28 for c in rec["cond"]):
        fail("%s: condition code out of range" % tag)
    return len(group)


def check_spacegroups(data_dir):
    a_settings, _ = spacegroups.a_settings()
    expected = {"I": spacegroups.i_settings(), "A": a_settings}
    orders = {}
    for volume, name in (("I", "spgri"), ("A", "spgra")):
        recs = read_spacegroups(os.path.join(data_dir, name))
        by_key = {}
        for rec in recs:
            key = (rec["number"], rec["setting"])
            if key in by_key:
                fail("%s: record %s twice" % (name, key))
            by_key[key] = rec
        numbers = sorted(set(n for n, _ in by_key))
        if numbers != list(range(1, 231)):
            fail("%s: numbers are not 1..230" % name)
        for n in numbers:
            setts = sorted(s for m, s in by_key if m == n)
            if setts != list(range(1, len(setts) + 1)) or len(setts) > 9:
                fail("%s: settings of %d are %s" % (name, n, setts))
        settings = {(s.number, s.setting): s for s in expected[volume]}
        if set(settings) != set(by_key):
            fail("%s: records differ from the list of settings" % name)
        for key, rec in sorted(by_key.items()):
            if key in settings:
                orders[(volume,) + key] = check_record(rec, settings[key],
                                                       volume)
        if volume == "I":
            for n in numbers:
                laues = [by_key[(n, s)]["laue"]
                         for s in range(1, 10) if (n, s) in by_key]
                if 3 <= n <= 15 and laues != [4, 3]:
                    fail("spgri: %d: monoclinic settings %s" % (n, laues))
                if n in conditions.RHOMBOHEDRAL_NUMBERS and \
                        laues not in ([9, 8], [11, 10]):
                    fail("spgri: %d: rhombohedral settings %s" % (n, laues))
        print("%s: %d records checked" % (name, len(recs)))
    return orders


def check_orders(orders, fixture_dir):
    path = os.path.join(fixture_dir, "db_orders.txt")
    seen = set()
    for line in open(path, encoding="ascii"):
        if line.startswith("#"):
            continue
        vol, num, sett, order = line.split()[:4]
        key = (vol, int(num), int(sett))
        seen.add(key)
        if orders.get(key) != int(order):
            fail("db_orders.txt: %s order %s, closure %s"
                 % (key, order, orders.get(key)))
    if seen != set(orders):
        fail("db_orders.txt does not list every record")


# ----------------------------------------------------------------------
# Atomic data

def read_asfdc(path):
    lines = open(path, encoding="ascii").read().split("\n")
    lines.pop()
    if len(lines) % 3:
        raise ValueError("asfdc: not a whole number of records")
    recs = {}
    order = []
    for i in range(0, len(lines), 3):
        head, l2, l3 = lines[i:i + 3]
        sym = head[0:5].ljust(5)
        if head[5:9].strip():
            raise ValueError("asfdc: columns 6-9 not blank: %r" % head)
        weight = float(head[9:19])
        v2 = [float(x) for x in l2.split()]
        v3 = [float(x) for x in l3.split()]
        if len(v2) != 10 or len(v3) != 14:
            raise ValueError("asfdc: record %r has %d and %d values"
                             % (sym, len(v2), len(v3)))
        if sym in recs:
            fail("asfdc: %r twice" % sym)
        recs[sym] = (weight, v2, v3)
        order.append(sym)
    return recs, order


def electrons(label):
    from cctbx.eltbx import tiny_pse
    from dbgen.atomic import element_of
    z = tiny_pse.table(element_of(label)).atomic_number()
    m = re.search(r"(\d)([+-])$", label)
    if m:
        z -= int(m.group(1)) * (1 if m.group(2) == "+" else -1)
    return z


def check_atomic(data_dir, fixture_dir):
    recs, order = read_asfdc(os.path.join(data_dir, "asfdc"))
    if len(order) > 300:
        fail("asfdc: more than 300 records")
    labels = [e.label() for e in xray_scattering.it1992_iterator()] + ["D"]
    for lab in labels:
        key = lab.ljust(5)
        if key not in recs:
            fail("asfdc: %s missing" % lab)
            continue
        weight, v2, _ = recs[key]
        f00 = sum(v2[0:8:2]) + v2[8]
        ne = 1 if lab == "D" else electrons(lab)
        if abs(f00 - ne) > 0.1:
            fail("asfdc: %s f0(0) = %.3f, %d electrons" % (lab, f00, ne))
        if weight <= 0:
            fail("asfdc: %s atomic weight %g" % (lab, weight))
    targets = ["Cr", "Fe", "Co", "Cu", "Mo", "Ag"]
    for line in open(os.path.join(fixture_dir, "db_spot_values.txt")):
        if line.startswith("#"):
            continue
        f = line.split()
        _, v2, v3 = recs[f[1].ljust(5)]
        if f[0] == "f0":
            s2 = float(f[2]) ** 2
            val = sum(v2[2 * j] * np.exp(-v2[2 * j + 1] * s2)
                      for j in range(4)) + v2[8]
            if abs(val - float(f[3])) > 1e-4:
                fail("asfdc: f0 of %s at %s is %.6f" % (f[1], f[2], val))
        elif f[0] == "disp":
            t = targets.index(f[2])
            if abs(v3[2 * t] - float(f[3])) > 1e-4 or \
                    abs(v3[2 * t + 1] - float(f[4])) > 1e-4:
                fail("asfdc: dispersion of %s at %s" % (f[1], f[2]))
        elif f[0] == "b":
            if abs(v2[9] - float(f[2])) > 1e-4:
                fail("asfdc: b of %s" % f[1])
    print("asfdc: %d records checked" % len(order))


def generator_report(data_dir):
    """How the reflection generator's fixed tables (index region, companion
    triples, multiplicities) go with each record: for the triples with
    indices up to 6, whether every set of equivalent reflections that cctbx
    allows is stored exactly once, with cctbx's multiplicity, and nothing
    absent is stored.  Informational: these are properties of the
    generator, not of the files."""
    from dbgen import generator_sim
    a_settings, _ = spacegroups.a_settings()
    settings = {}
    for s in spacegroups.i_settings() + a_settings:
        settings[(s.volume, s.number, s.setting)] = s
    h, k, l = conditions.box(spacegroups.BOX)
    small = 6
    for volume, name in (("I", "spgri"), ("A", "spgra")):
        for rec in read_spacegroups(os.path.join(data_dir, name)):
            st = settings[(volume, rec["number"], rec["setting"])]
            sg = sgtbx.space_group(st.hall)
            produced = generator_sim.generate(
                rec["cond"], rec["number"], rec["laue"], rec["symbol"],
                h, k, l)
            seen = {}
            problems = {"absent stored": 0, "stored twice": 0,
                        "wrong multiplicity": 0, "missing": 0}

            def orbit(t):
                eq = miller.sym_equiv_indices(sg, t)
                members = set()
                for x in eq.indices():
                    hx = x.h()
                    members.add(hx)
                    members.add(tuple(-v for v in hx))
                return min(members), members, eq.multiplicity(False)
            for t, mult, _ in produced:
                if max(abs(v) for v in t) > small:
                    continue
                if sg.is_sys_absent(t):
                    problems["absent stored"] += 1
                    continue
                key, members, m = orbit(t)
                if key in seen:
                    problems["stored twice"] += 1
                seen[key] = True
                if m != mult:
                    problems["wrong multiplicity"] += 1
            for i in range(len(h)):
                t = (int(h[i]), int(k[i]), int(l[i]))
                if max(abs(v) for v in t) > small or sg.is_sys_absent(t):
                    continue
                key, members, _ = orbit(t)
                if key != t or max(max(abs(v) for v in x)
                                   for x in members) > small:
                    continue
                if key not in seen:
                    problems["missing"] += 1
            bad = {p: n for p, n in problems.items() if n}
            if bad:
                print("%s-%d-%d %-12s %s" % (
                    volume, rec["number"], rec["setting"],
                    rec["symbol"].strip(),
                    ", ".join("%s %d" % kv for kv in sorted(bad.items()))))


def main(argv):
    if argv[1:2] == ["--generator"]:
        root = os.path.dirname(HERE)
        generator_report(argv[2] if len(argv) > 2
                         else os.path.join(root, "data"))
        return 0
    root = os.path.dirname(HERE)
    data_dir = argv[1] if len(argv) > 1 else os.path.join(root, "data")
    fixture_dir = argv[2] if len(argv) > 2 else os.path.join(
        root, "tests", "crystal", "data")
    orders = check_spacegroups(data_dir)
    check_orders(orders, fixture_dir)
    check_atomic(data_dir, fixture_dir)
    for f in failures[:50]:
        print("FAIL:", f)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("databases: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
