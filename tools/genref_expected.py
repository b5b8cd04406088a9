#!/usr/bin/python3
"""Expected unique reflections of every space-group setting, for the generator test.

For each record of data/spgri and data/spgra (in the readers' layout) the space
group is built in cctbx from the record's operations, the lattice translations of
its class-hkl condition code and, for a centrosymmetric record, the inversion.
With a generic cell of the record's crystal system (the same table as
tests/crystal/genref_support.hpp) cctbx lists the unique reflections with
d >= 0.8 angstrom (systematic absences removed, Friedel mates merged) and their
multiplicities.  Each setting is written as one line

    file number setting count sum-of-multiplicities checksum

where the checksum is the 64-bit wrap-around sum of a mixed value of every
reflection's multiplicity and the smallest member (lexicographic h, k, l) of its
set of equivalents, so that it does not depend on which member a program lists.

Run from the repository root with Debian's python3-cctbx:
    /usr/bin/python3 tools/genref_expected.py > tests/crystal/data/genref_expected.txt
"""

import sys

from cctbx import crystal, miller, sgtbx, uctbx

MASK = (1 << 64) - 1

CENTRING = {
    4: ["0,1/2,1/2"], 5: ["1/2,0,1/2"], 6: ["1/2,1/2,0"],
    7: ["0,1/2,1/2", "1/2,0,1/2", "1/2,1/2,0"], 13: ["1/2,1/2,1/2"],
    14: ["2/3,1/3,1/3", "1/3,2/3,2/3"], 15: ["1/3,2/3,1/3", "2/3,1/3,2/3"],
}


def generic_cell(laueg):
    if laueg == 1: return (5.1, 6.2, 7.3, 81.0, 97.0, 105.0)
    if laueg == 2: return (5.1, 6.2, 7.3, 103.0, 90.0, 90.0)
    if laueg == 3: return (5.1, 6.2, 7.3, 90.0, 103.0, 90.0)
    if laueg == 4: return (5.1, 6.2, 7.3, 90.0, 90.0, 103.0)
    if laueg == 5: return (5.1, 6.2, 7.3, 90.0, 90.0, 90.0)
    if laueg in (6, 7): return (4.1, 4.1, 6.3, 90.0, 90.0, 90.0)
    if laueg in (8, 10): return (5.5, 5.5, 5.5, 55.0, 55.0, 55.0)
    if laueg in (14, 15): return (5.43, 5.43, 5.43, 90.0, 90.0, 90.0)
    return (3.21, 3.21, 5.1, 90.0, 90.0, 120.0)


def mix(v):
    v &= MASK
    v ^= v >> 30
    v = (v * 0xBF58476D1CE4E5B9) & MASK
    v ^= v >> 27
    v = (v * 0x94D049BB133111EB) & MASK
    v ^= v >> 31
    return v


def records(path):
    lines = open(path).read().split("\n")
    i = 0
    while i < len(lines) and lines[i].strip():
        head = lines[i].ljust(28)
        num, sett, laue, ncentr, ns = (int(head[j:j + 3] or 0) for j in range(0, 15, 3))
        cond = lines[i + 1].ljust(28)
        codes = [int(cond[j:j + 2].strip() or 0) for j in range(0, 28, 2)]
        ops = [lines[i + 2 + j][:20].strip() for j in range(ns)]
        yield num, sett, laue, ncentr, codes, ops
        i += 2 + ns


def main():
    for name in ("spgri", "spgra"):
        for num, sett, laue, ncentr, codes, ops in records("data/" + name):
            if not ops:
                continue
            sg = sgtbx.space_group()
            for op in ops:
                sg.expand_smx(sgtbx.rt_mx(op))
            if laue not in (8, 10):
                for t in CENTRING.get(codes[6], []):
                    sg.expand_ltr(sgtbx.rt_mx(t).t())
            if ncentr == 1:
                sg.expand_inv(sgtbx.tr_vec((0, 0, 0)))
            sym = crystal.symmetry(unit_cell=uctbx.unit_cell(generic_cell(laue)),
                                   space_group=sg)
            ms = miller.build_set(sym, anomalous_flag=False, d_min=0.8)
            laue_group = sg.build_derived_laue_group()
            total = 0
            summ = 0
            for h, m in zip(ms.indices(), ms.multiplicities().data()):
                members = [tuple(x.h()) for x in miller.sym_equiv_indices(laue_group, h).indices()]
                members += [tuple(-v for v in x) for x in members]
                key = min(members)
                v = ((key[0] + 64) << 16) | ((key[1] + 64) << 8) | (key[2] + 64)
                total = (total + mix(v * 1000003 + m)) & MASK
                summ += m
            print(name, num, sett, ms.size(), summ, total)


if __name__ == "__main__":
    sys.exit(main())
