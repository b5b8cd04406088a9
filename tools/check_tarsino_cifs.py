#!/usr/bin/python3
"""Converts listings with the built tarsino and checks the CIFs with the readers
crystallographers use: python3-gemmi and cod-tools (cif_parse, cif_filter,
cif_cod_check).

    /usr/bin/python3 tools/check_tarsino_cifs.py BUILD/bin/tarsino tests/cifconv/data/refined_xray2.lst \\
        tests/cifconv/data/refined_neutron.lst tests/cifconv/data/refined_indiv0.lst \\
        tests/cifconv/data/simulation_mgo.lst tests/cifconv/data/refined_rutile.lst \\
        tests/cifconv/data/refined_zincite.lst tests/cifconv/data/refined_mixture.lst > tests/cifconv/data/cif_checks.txt

(tools/make_tarsino_refinements.sh runs it with the listings of the end-to-end
refinements as well.)

(python3-gemmi and cod-tools are Debian packages; the C++ tests do not need them.
The committed cif_checks.txt is the expected output: rerun and diff after a
change of the converter.)

For every CIF, block by block:
- every data name (loop names included) is in ../shared/cif/data-names.txt (the
  names of the IUCr dictionaries; compared in lower case);
- a block with atom sites: gemmi builds the small structure, finds the space
  group from the symbol, and the group's operations (with the centring
  translations) equal the operations of the symmetry loop, translations
  taken modulo 1;
- cif_parse and cif_filter report no error, cif_cod_check no ERROR; its WARNING
  and NOTE lines are listed once each (without file and block names) so that a
  change shows in the diff.
The output holds no date and no path, so it can be committed and compared.
Exit status 1 when a check fails.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import gemmi

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
NAMES = os.path.normpath(os.path.join(ROOT, "..", "shared", "cif", "data-names.txt"))
if not os.path.exists(NAMES):
    NAMES = os.path.join(ROOT, "tests", "cifconv", "data", "data-names.txt")


def op_key(op):
    """An operation as a hashable key, translations modulo 1."""
    t = tuple(x % gemmi.Op.DEN for x in op.tran)
    return (tuple(tuple(r) for r in op.rot), t)


def check_cif(path, valid, out):
    ok = True
    doc = gemmi.cif.read(path)
    for block in doc:
        names = []
        for item in block:
            if item.pair is not None:
                names.append(item.pair[0])
            elif item.loop is not None:
                names.extend(item.loop.tags)
        unknown = sorted({n for n in names if n.lower() not in valid})
        out.append("  data_%s: %d data names%s" % (block.name, len(names),
                                                 ", not in the dictionaries: " + " ".join(unknown) if unknown else ""))
        ok = ok and not unknown
        for n in names:
            v = block.find_value(n)
            if v in ("'?'", '"?"'):
                out.append("    quoted unknown value: %s %s" % (n, v))
                ok = False
        if block.find_value("_atom_site_label") is None and not block.find_loop("_atom_site_label"):
            continue
        st = gemmi.make_small_structure_from_block(block)
        sg = st.find_spacegroup()
        xyz = list(block.find_loop("_symmetry_equiv_pos_as_xyz"))
        loop_ops = {op_key(gemmi.Op(t)) for t in xyz}
        if sg is None:
            out.append("    gemmi finds no space group for %r" % st.spacegroup_hm)
            ok = False
            continue
        group_ops = {op_key(o) for o in sg.operations()}
        same = group_ops == loop_ops and len(xyz) == len(loop_ops)
        out.append("    gemmi: %s (%s), %d sites; operations %s the symmetry loop (%d)"
                   % (sg.xhm(), sg.hall, len(st.sites), "equal" if same else "DIFFER FROM", len(xyz)))
        ok = ok and same
    return ok


def cod_tools(path, out):
    ok = True
    parse = subprocess.run(["cif_parse", path], capture_output=True, text=True)
    errors = [l for l in parse.stderr.splitlines() if "ERROR" in l]
    out.append("  cif_parse: status %d, %d error lines" % (parse.returncode, len(errors)))
    ok = ok and parse.returncode == 0 and not errors
    filt = subprocess.run(["cif_filter", path], capture_output=True, text=True)
    errors = [l for l in filt.stderr.splitlines() if "ERROR" in l]
    out.append("  cif_filter: status %d, %d error lines" % (filt.returncode, len(errors)))
    ok = ok and filt.returncode == 0 and not errors
    check = subprocess.run(["cif_cod_check", path], capture_output=True, text=True)
    seen = []
    for line in (check.stdout + check.stderr).splitlines():
        m = re.match(r"^[^:]*: [^:]*?(?: data_\S+)?: (ERROR|WARNING|NOTE), (.*)$", line)
        if not m:
            continue
        kind, text = m.groups()
        if re.match(r"\d+ (NOTE|WARNING|ERROR)\(s\) encountered", text):
            continue
        entry = "%s, %s" % (kind, text)
        if entry not in seen:
            seen.append(entry)
        if kind == "ERROR":
            ok = False
    out.append("  cif_cod_check: %d error lines" % sum(1 for s in seen if s.startswith("ERROR")))
    for s in seen:
        out.append("    " + s)
    return ok


def main():
    tarsino = os.path.abspath(sys.argv[1])
    listings = sys.argv[2:]
    with open(NAMES) as f:
        valid = {l.strip().lower() for l in f if l.strip()}
    out = []
    ok = True
    for lst in listings:
        with tempfile.TemporaryDirectory() as tmp:
            base = os.path.splitext(os.path.basename(lst))[0]
            shutil.copy(lst, os.path.join(tmp, base + ".lst"))
            env = dict(os.environ, DATABASE=os.path.join(ROOT, "data") + "/")
            run = subprocess.run([tarsino, base + ".lst"], cwd=tmp, env=env, capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL)
            out.append("%s: tarsino status %d" % (base, run.returncode))
            cif = os.path.join(tmp, base + ".cif")
            if run.returncode != 0 or not os.path.exists(cif):
                ok = False
                continue
            ok = check_cif(cif, valid, out) and ok
            ok = cod_tools(cif, out) and ok
    print("\n".join(out))
    print("all checks passed" if ok else "SOME CHECKS FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
