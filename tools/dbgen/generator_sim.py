"""A model of how the reflection generator uses a space-group record: the
triples it enumerates and tests with the condition codes, the companion
triples it adds without those tests, and the multiplicity it gives them.
Used only to report where a record and the generator's fixed tables do not
go together (for example settings the generator has no region for)."""

import numpy as np

from . import conditions

ALT_LIST = [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 48, 50, 59, 68, 70,
            85, 86, 88, 125, 126, 129, 130, 133, 134, 137, 138, 141, 142,
            146, 148, 155, 160, 161, 166, 167, 201, 203, 222, 224, 227, 228]

ICOMP_ROWS = [(74, 0), (88, 1), (142, 0), (145, 2), (146, 4), (147, 2),
              (148, 4), (149, 5), (150, 3), (151, 5), (152, 3), (153, 5),
              (154, 3), (155, 0), (156, 3), (157, 5), (158, 3), (159, 5),
              (161, 0), (163, 5), (165, 3), (167, 0), (176, 1), (194, 0),
              (206, 4), (248, 0), (251, 1), (261, 0), (263, 2), (268, 3),
              (270, 4), (274, 0)]

# ACT[icomp][class]
ACT = {1: [0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0],
       2: [0, 0, 1, 0, 1, 1, 3, 1, 0, 2, 1, 3, 3, 2],
       3: [0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0],
       4: [0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0],
       5: [0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 2, 2, 2]}

MULTAB = [  # rows: class 1..14, columns: Laue column 1..14
    [2, 2, 2, 2, 2, 2, 2, 2, 2, 6, 6, 2, 6, 6],
    [2, 2, 2, 4, 4, 6, 6, 6, 6, 6, 6, 2, 6, 6],
    [2, 4, 4, 8, 8, 6, 6, 12, 12, 12, 24, 4, 6, 12],
    [2, 2, 2, 4, 4, 6, 6, 6, 6, 6, 6, 2, 6, 6],
    [2, 4, 4, 8, 8, 6, 6, 12, 12, 12, 24, 2, 6, 12],
    [2, 2, 4, 4, 8, 6, 12, 6, 12, 12, 24, 4, 6, 12],
    [2, 4, 8, 8, 16, 6, 12, 12, 24, 24, 48, 4, 6, 12],
    [2, 4, 4, 8, 8, 6, 6, 12, 12, 12, 12, 4, 6, 6],
    [2, 2, 4, 4, 4, 6, 6, 6, 6, 12, 12, 4, 6, 6],
    [2, 4, 8, 8, 8, 6, 12, 12, 12, 24, 24, 4, 6, 6],
    [2, 4, 4, 8, 8, 6, 6, 12, 12, 12, 12, 2, 6, 6],
    [2, 4, 8, 8, 16, 6, 12, 12, 24, 24, 24, 4, 6, 6],
    [2, 4, 8, 8, 16, 6, 12, 12, 24, 24, 24, 4, 6, 6],
    [2, 4, 8, 8, 8, 6, 12, 12, 12, 8, 8, 4, 2, 2]]


def nsg_of(number, laue, symbol):
    alt = laue == 3 or (laue in (9, 11) and symbol.startswith("R"))
    return 230 + ALT_LIST.index(number) + 1 if alt else number


def icomp_of(nsg):
    for bound, value in ICOMP_ROWS:
        if nsg <= bound:
            return value
    raise ValueError(nsg)


def class_code(h, k, l):
    if h == k == l:
        return 14
    c = (l != 0) + 2 * (k != 0) + 4 * (h != 0)
    if h == k and h != 0:
        c += 3
    if h == l and h != 0:
        c += 6
    if k == l and k != 0:
        c += 5
    return c


# Laue column by the upper bound of the generator number (the numbers 143
# to 167 take their own rules).
LAUE_COLUMNS = [(2, 1), (15, 2), (74, 3), (88, 4), (142, 5), (176, 8),
                (194, 9), (206, 10), (230, 11), (243, 12), (248, 3),
                (251, 4), (261, 5), (263, 6), (268, 7), (270, 10),
                (274, 11)]


def multiplicity(h, k, l, nsg):
    if 195 <= nsg <= 230 or 269 <= nsg <= 274:
        h, k, l = abs(h), abs(k), abs(l)
    c = class_code(h, k, l)

    def test_a():
        return h + k == 0 or (l == 0 and (h + 2 * k == 0 or 2 * h + k == 0))
    if 143 <= nsg <= 167:
        if nsg in (143, 144, 145, 147):
            j = 6
        elif nsg in (146, 148):
            j = 13
        elif nsg in (155, 160, 161, 166, 167):
            j = 13 if (0 in (h, k, l) and h + k + l == 0) else 14
        else:
            if nsg in (149, 151, 153, 157, 159, 162, 163):
                c = {3: 10, 5: 10, 8: 10, 11: 10, 10: 5, 14: 5}.get(c, c)
            j = 6 if test_a() else 7
    else:
        j = next(col for bound, col in LAUE_COLUMNS if nsg <= bound)
        if j == 9 and (h + k == 0 or h + 2 * k == 0 or 2 * h + k == 0):
            j = 8               # test B
        if nsg in range(264, 269) and test_a():
            j = 6
    return MULTAB[c - 1][j - 1]


def generate(codes, number, laue, symbol, h, k, l):
    """Triples the generator stores (with multiplicities), from the box
    (h, k, l): the enumerated ones that pass the condition codes, then
    their companions."""
    nsg = nsg_of(number, laue, symbol)
    icomp = icomp_of(nsg)
    region = conditions.generator_region(number, laue, symbol, h, k, l)
    hex_axes = ((number >= 143 and number <= 194) or nsg > 261) and \
        nsg not in conditions.RHOMBOHEDRAL_NUMBERS
    c7 = codes[conditions.HKL - 1]
    enum_codes = list(codes)
    if hex_axes and c7 in (14, 15):
        # On hexagonal axes the enumeration lets these pass; the storing
        # step applies them.
        enum_codes[conditions.HKL - 1] = 0
    ok = conditions.allowed(enum_codes, h, k, l)

    def obverse(a, b, c):
        if hex_axes and c7 == 14:
            return (-a + b + c) % 3 == 0
        if hex_axes and c7 == 15:
            return (a - b + c) % 3 == 0
        return True
    out = []
    for i in np.flatnonzero(region & ok):
        a, b, c = int(h[i]), int(k[i]), int(l[i])
        m = multiplicity(a, b, c, nsg)
        if obverse(a, b, c):
            out.append(((a, b, c), m, False))
        if icomp == 0 or (a + b == 0 and icomp != 2):
            continue
        act = ACT[icomp][class_code(a, b, c) - 1]
        comps = {0: [], 1: [(b, a, c)], 2: [(-a, -b, c)],
                 3: [(b, a, c), (-a, -b, c), (-b, -a, c)]}[act]
        for t in comps:
            if obverse(*t):
                out.append((t, m, True))
    return out
