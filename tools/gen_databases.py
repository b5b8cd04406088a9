#!/usr/bin/python3
"""Writes the database files spgri, spgra and asfdc, and the test tables
that go with them, from Debian's python3-cctbx, python3-xraylib and
python3-periodictable.

    /usr/bin/python3 tools/gen_databases.py [DATA_DIR [FIXTURE_DIR]]

DATA_DIR defaults to data/ and FIXTURE_DIR to tests/crystal/data/ of this
repository.  The output depends only on the installed packages: no clock,
no environment, sorted iteration and fixed number formats.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # leave no cache files in the work tree
sys.path.insert(0, HERE)

from dbgen import atomic, spacegroups  # noqa: E402
from dbgen.atomic import TARGETS  # noqa: E402


def write(path, lines):
    text = "".join(line + "\n" for line in lines)
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def spacegroup_files(data_dir, fixture_dir):
    a_settings, dropped = spacegroups.a_settings()
    if dropped:
        raise SystemExit("settings beyond the ninth: update data/README.md: "
                         + ", ".join("%d:%s" % (s.number, s.universal)
                                     for s in dropped))
    orders = ["# Space-group records: volume letter, number, setting, order of"
              " the group",
              "# (operations with centring translations and inversion), the"
              " cctbx symbol",
              "# of the setting, and the number of triples of the index box"
              " |h|,|k|,|l| <= 12",
              "# where the condition codes and cctbx differ outside the"
              " generator's region."]
    for name, settings in (("spgri", spacegroups.i_settings()),
                           ("spgra", a_settings)):
        lines = []
        for rec in spacegroups.records(settings):
            lines += rec.lines()
            s = rec.setting
            orders.append("%s %3d %d %3d %-16s %d" % (
                s.volume, s.number, s.setting, rec.order,
                s.universal.replace(" ", "_"), rec.box_mismatches))
        write(os.path.join(data_dir, name), lines)
    write(os.path.join(fixture_dir, "db_orders.txt"), orders)


def spot_values(records):
    """Values taken straight from the libraries (not from the written file)
    for the readers' tests."""
    from cctbx.eltbx import sasaki, xray_scattering
    import periodictable
    out = ["# Spot values straight from the libraries, to check a reader of"
           " asfdc.",
           "# f0 LABEL STOL VALUE: X-ray form factor at sin(theta)/lambda"
           " (cctbx it1992)",
           "# disp LABEL TARGET F' F'': dispersion at the K-alpha1 wavelength"
           " of TARGET (cctbx Sasaki)",
           "# b LABEL VALUE: bound coherent neutron scattering length in fm"
           " (periodictable)"]
    for label in ("Fe", "O2-", "Si"):
        g = xray_scattering.it1992(label, True).fetch()
        for stol in (0.0, 0.5):
            out.append("f0 %s %.1f %.6f" % (label, stol, g.at_stol(stol)))
    wl = dict(TARGETS)["Cu"]
    for label in ("Fe", "Cu"):
        f = sasaki.table(label, True).at_angstrom(wl)
        out.append("disp %s Cu %.4f %.4f" % (label, f.fp(), f.fdp()))
    for label in ("H", "D", "O", "Ni", "V"):
        el = periodictable.D if label == "D" else \
            periodictable.elements.symbol(label)
        out.append("b %s %.4f" % (label, el.neutron.b_c))
    return out


def atomic_file(data_dir, fixture_dir):
    recs = atomic.records()
    lines = []
    for r in recs:
        lines += r.lines()
    write(os.path.join(data_dir, "asfdc"), lines)
    write(os.path.join(fixture_dir, "db_spot_values.txt"), spot_values(recs))


def describe(setting):
    """Words for the setting of a cctbx symbol-table entry."""
    q, e = setting.qualifier, setting.extension
    words = []
    if q in ("a", "b", "c"):
        words.append("unique axis " + q)
    elif len(q) == 2 and q[0] in "abc":
        words.append("unique axis %s, cell choice %s" % (q[0], q[1]))
    elif len(q) == 3 and q[0] == "-" and q[1] in "abc":
        words.append("unique axis %s, table entry %s" % (q[1], q))
    elif q:
        words.append("axes " + q)
    if e in ("1", "2"):
        words.append("origin choice " + e)
    elif e == "H":
        words.append("hexagonal axes")
    elif e == "R":
        words.append("rhombohedral axes")
    return ", ".join(words) if words else "standard"


def settings_table():
    """The list of settings for data/README.md: every number with more than
    one setting in one of the files."""
    a_settings, _ = spacegroups.a_settings()
    lines = []
    for volume, settings in (("I", spacegroups.i_settings()),
                             ("A", a_settings)):
        by_number = {}
        for s in settings:
            by_number.setdefault(s.number, []).append(s)
        for n in sorted(by_number):
            if len(by_number[n]) == 1 and describe(by_number[n][0]) == \
                    "standard":
                continue
            parts = ["%d %s (%s)" % (s.setting, s.symbol, describe(s))
                     for s in by_number[n]]
            lines.append("%s-%d: %s" % (volume, n, "; ".join(parts)))
    return lines


def main(argv):
    if argv[1:] == ["--settings-table"]:
        print("\n".join(settings_table()))
        return
    root = os.path.dirname(HERE)
    data_dir = argv[1] if len(argv) > 1 else os.path.join(root, "data")
    fixture_dir = argv[2] if len(argv) > 2 else os.path.join(
        root, "tests", "crystal", "data")
    os.makedirs(data_dir, exist_ok=True)
    os.makedirs(fixture_dir, exist_ok=True)
    spacegroup_files(data_dir, fixture_dir)
    atomic_file(data_dir, fixture_dir)


if __name__ == "__main__":
    main(sys.argv)
