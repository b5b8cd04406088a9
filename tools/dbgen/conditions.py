"""Reflection classes, condition codes and the fit of the per-class codes.

The readers apply one condition code per reflection class.  A triple is
allowed when, for every class it belongs to, both the class-hkl code and the
class's own code allow it.  The codes written to the database are fitted so
that this test refuses exactly the triples that cctbx reports as
systematically absent.
"""

import numpy as np

# Classes in the order of the fourteen codes of a condition line.
CLASS_NAMES = ["00l", "0k0", "0kl", "h00", "h0l", "hk0", "hkl",
               "0kk", "hh0", "hhl", "h0h", "hkk", "hkh", "hhh"]
HKL = 7  # class number of the general class

CONDITION_TEXTS = {
    1: "h=2n", 2: "k=2n", 3: "l=2n", 4: "k+l=2n", 5: "h+l=2n", 6: "h+k=2n",
    7: "h,k,l odd/even", 8: "k+l=4n", 9: "h+l=4n", 10: "h+k=4n",
    11: "2h+l=2n", 12: "2h+l=4n", 13: "h+k+l=2n", 14: "-h+k+l=3n",
    15: "h-k+l=3n", 16: "h=4n", 17: "k=4n", 18: "l=3n", 19: "l=4n",
    20: "l=6n", 21: "|h|>=|k|>=|l|", 22: "2h+k=2n", 23: "2h+k=4n",
    24: "h+2k=2n", 25: "h+2k=4n", 26: "h=2n,k=2n", 27: "k=2n,l=2n",
    28: "h=2n,l=2n",
}

# Class-hkl code of each lattice centring (the translations it stands for).
CENTRING_CODE = {"P": 0, "A": 4, "B": 5, "C": 6, "F": 7, "I": 13,
                 "R_obverse": 14, "R_reverse": 15}

# Order in which equally good class codes are preferred: conditions on one
# index first, then on sums of two indices, then the mixed ones; the
# F-centring and body-centring conditions last.  Codes 14, 15 (applied to
# class hkl only on hexagonal axes) and 21 (an index restriction, not an
# extinction rule) are never fitted to a class.
PREFERENCE = [1, 2, 3, 16, 17, 18, 19, 20, 4, 5, 6, 8, 9, 10,
              11, 12, 22, 23, 24, 25, 26, 27, 28, 13, 7]


def box(n):
    """All index triples with |h|, |k|, |l| <= n except (0, 0, 0)."""
    r = np.arange(-n, n + 1)
    h, k, l = np.meshgrid(r, r, r, indexing="ij")
    h, k, l = h.ravel(), k.ravel(), l.ravel()
    keep = ~((h == 0) & (k == 0) & (l == 0))
    return h[keep], k[keep], l[keep]


def class_masks(h, k, l):
    """Membership of every triple in each of the 14 classes (1-based)."""
    return {
        1: (h == 0) & (k == 0), 2: (h == 0) & (l == 0), 3: h == 0,
        4: (k == 0) & (l == 0), 5: k == 0, 6: l == 0,
        7: np.ones_like(h, dtype=bool),
        8: (h == 0) & (k == l), 9: (h == k) & (l == 0), 10: h == k,
        11: (h == l) & (k == 0), 12: k == l, 13: h == l,
        14: (h == k) & (k == l),
    }


def _div(v, m):
    return v % m == 0


def condition_test(code, h, k, l):
    """True where the condition of `code` allows the triple (code 0: all)."""
    if code == 0:
        return np.ones_like(h, dtype=bool)
    if code == 21:
        ah, ak, al = abs(h), abs(k), abs(l)
        return ((ah >= ak) & (ak >= al)
                & ~((k + l == 0) & (h < 0)) & ~((h + k == 0) & (k < 0)))
    tests = {
        1: lambda: _div(h, 2), 2: lambda: _div(k, 2), 3: lambda: _div(l, 2),
        4: lambda: _div(k + l, 2), 5: lambda: _div(h + l, 2),
        6: lambda: _div(h + k, 2),
        7: lambda: (_div(h, 2) & _div(k, 2) & _div(l, 2))
        | (~_div(h, 2) & ~_div(k, 2) & ~_div(l, 2)),
        8: lambda: _div(k + l, 4), 9: lambda: _div(h + l, 4),
        10: lambda: _div(h + k, 4), 11: lambda: _div(2 * h + l, 2),
        12: lambda: _div(2 * h + l, 4), 13: lambda: _div(h + k + l, 2),
        14: lambda: _div(-h + k + l, 3), 15: lambda: _div(h - k + l, 3),
        16: lambda: _div(h, 4), 17: lambda: _div(k, 4),
        18: lambda: _div(l, 3), 19: lambda: _div(l, 4),
        20: lambda: _div(l, 6), 22: lambda: _div(2 * h + k, 2),
        23: lambda: _div(2 * h + k, 4), 24: lambda: _div(h + 2 * k, 2),
        25: lambda: _div(h + 2 * k, 4),
        26: lambda: _div(h, 2) & _div(k, 2),
        27: lambda: _div(k, 2) & _div(l, 2),
        28: lambda: _div(h, 2) & _div(l, 2),
    }
    return tests[code]()


def allowed(codes, h, k, l, masks=None):
    """The readers' test: for every class a triple belongs to, the class-hkl
    code and the class's own code must allow it.  Code 21 (an index
    restriction) is treated as no condition here; codes 14 and 15 are
    applied as the extinction rules they stand for."""
    if masks is None:
        masks = class_masks(h, k, l)
    c7 = codes[HKL - 1]
    ok = condition_test(0 if c7 == 21 else c7, h, k, l)
    for c in range(1, 15):
        code = codes[c - 1]
        if c == HKL or code in (0, 21):
            continue
        ok &= ~masks[c] | condition_test(code, h, k, l)
    return ok


class FitError(Exception):
    pass


RHOMBOHEDRAL_NUMBERS = (146, 148, 155, 160, 161, 166, 167)


def generator_region(number, laue, symbol, h, k, l):
    """Triples that the reflection generator enumerates for a record: the
    index region of the crystal system it derives from the space-group
    number (monoclinic groups with unique axis b and rhombohedral groups on
    hexagonal axes taking their alternative setting), with the monoclinic
    half-zone rule, and on rhombohedral axes the |h|>=|k|>=|l| restriction
    that the reader puts into class hkl."""
    hex_r = laue in (9, 11) and symbol.startswith("R")
    if number <= 2 or (number in RHOMBOHEDRAL_NUMBERS and not hex_r):
        region = (l > 0) | ((l == 0) & (k > 0)) | ((l == 0) & (k == 0)
                                                   & (h > 0))
    elif number <= 15:
        region = (l >= 0) & (k >= 0) & ~((k == 0) & (l == 0) & (h <= 0))
        if laue == 3:       # unique axis b
            region &= ~((l == 0) & (h < 0))
        else:               # treated as unique axis c
            region &= ~((k == 0) & (h < 0))
    elif number <= 74:
        region = (h >= 0) & (k >= 0) & (l >= 0)
    elif number <= 194:
        region = (h >= k) & (k >= 0) & (l >= 0)
    else:
        region = (h >= k) & (k >= l) & (l >= 0)
    if laue in (8, 10):
        region &= condition_test(21, h, k, l)
    return region & ~((h == 0) & (k == 0) & (l == 0))


def _subclasses(masks):
    """For each class, the other classes whose triples all belong to it."""
    sub = {}
    for c in range(1, 15):
        sub[c] = [d for d in range(1, 15) if d != c
                  and not np.any(masks[d] & ~masks[c])]
    return sub


def _letters(code):
    return set(ch for ch in CONDITION_TEXTS[code] if ch in "hkl")


def _preference(c):
    """Codes in the order they are tried for class c: those that name only
    the indices that the class's own name uses (h0h: h, hhl: h and l)
    first, each group in PREFERENCE order."""
    own = set(ch for ch in CLASS_NAMES[c - 1] if ch in "hkl")
    return sorted(PREFERENCE,
                  key=lambda code: (not _letters(code) <= own,
                                    PREFERENCE.index(code)))


def _fit_class(c, masks, sub, tests, base, present, domain):
    m = masks[c] & domain
    generic = m.copy()
    for d in sub[c]:
        generic &= ~masks[d]
    if np.array_equal(base[generic], present[generic]):
        return 0
    alone = with_base = None
    for code in _preference(c):
        t = tests[code]
        if np.any(present[m] & ~t[m]):
            continue  # would refuse a triple that is not absent
        if alone is None and np.array_equal(t[generic], present[generic]):
            alone = code
        if with_base is None and np.array_equal((t & base)[generic],
                                                present[generic]):
            with_base = code
    return alone if alone is not None else with_base


# Classes from the largest to the smallest: the general class, the planes,
# the rows.
FIT_ORDER = [3, 5, 6, 10, 12, 13, 1, 2, 4, 8, 9, 11, 14]


def fit_codes(centring_code, absent, h, k, l, region):
    """Codes for the 14 classes, given the class-hkl (centring) code, the
    absence flags of the triples (h, k, l) (a full box around the origin)
    and the triples the reflection generator enumerates (`region`).

    Every triple has one smallest class that holds it (a row such as 00l or
    hhh, a plane such as h0l or hhl, or hkl).  The classes are fitted from
    the planes to the rows.  A class's code must allow, together with the
    centring condition and the codes of the classes that contain it,
    exactly the triples that are not absent among those whose smallest
    class it is, and must refuse no triple of the class that is not absent;
    then the readers' test refuses exactly the absent triples.  A class gets
    code 0 when the conditions of the classes above it explain it already.
    Otherwise a code that describes the class's absences by itself is
    preferred to one that needs the conditions above it; ties go by
    `_preference`.  The fit is made over the whole box; for a class where
    the fixed vocabulary cannot describe the absences of the whole box
    (lines such as h,-h,l inside a plane), over the generator's region.
    Returns the codes and the classes fitted on the region.
    """
    present = ~absent
    masks = class_masks(h, k, l)
    sub = _subclasses(masks)
    centring = condition_test(centring_code, h, k, l)
    if np.any(present & ~centring):
        raise FitError("centring refuses triples that are not absent")
    tests = {code: condition_test(code, h, k, l) for code in PREFERENCE}
    tests[0] = np.ones_like(h, dtype=bool)
    everywhere = np.ones_like(h, dtype=bool)
    codes = [0] * 14
    codes[HKL - 1] = centring_code
    on_region = []
    for c in FIT_ORDER:
        base = centring.copy()
        for d in range(1, 15):
            if d != HKL and c in sub[d]:
                base &= tests[codes[d - 1]]
        code = _fit_class(c, masks, sub, tests, base, present, everywhere)
        if code is None:
            code = _fit_class(c, masks, sub, tests, base, present, region)
            on_region.append(c)
        if code is None:
            raise FitError("no condition code fits class %s"
                           % CLASS_NAMES[c - 1])
        codes[c - 1] = code
    return codes, sorted(on_region)
