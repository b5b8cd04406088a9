#!/usr/bin/python3
"""Value(s.u.) texts of the CIF, computed with Python's decimal module from the
rounding rule alone, as the expected table of tests/cifconv/su_rounding_test.cpp.

    /usr/bin/python3 tools/su_rounding_table.py > tests/cifconv/data/su_rounding.txt

The rule, per width code (1 cell lengths, coordinates, U; 2 angles; 3 volume;
4 occupancy; 5 isotropic B), with w the field width and nmax the largest number of
decimals of the code (1: 10, 5; 2: 10, 4; 3: 12, 4; 4: 9, 4; 5: 8, 3):
- the s.u. is taken as the decimal number its text prints, never as the binary value
  of that text, and rounded with halves upwards (an s.u. is never understated):
  n is the decimal place of its first non-zero digit (1 for an s.u. of 1 or more); a
  rounding at n that carries (0.00096 -> 0.0010) moves the place one to the left;
- n is at most nmax while the s.u. rounded at nmax decimals is not 0 (0.00062 with
  code 5 gives 1 in the third decimal);
- a refined value never loses its s.u.: one that rounds to 0 at nmax decimals takes
  n beyond nmax as far as the decimals that the value's digits need (trailing zeros
  dropped), at most nmax + 3; an s.u. that needs more is written as 1 in that last
  decimal;
- the value is written with n decimals, and the digits of the s.u. rounded at n
  decimals (leading zeros and the point dropped: one digit, or all of them for an s.u.
  of 1 or more) follow in parentheses;
- without an s.u. (0) the value is written with nmax decimals;
- the value is rounded from its decimal digits (its text, never the binary value of
  that text); where its dropped digits are exactly a half, the report's printing of the
  same value at that place (`listed`), which is the full value rounded there, decides,
  and without one the half goes to the even digit; a printing at that place stands
  for any value (one computed from printed numbers too).

Each line of the table: the value and the s.u. as the listing's final parameter table
prints them (1P,G13.6), the width code, and the CIF text. The pairs are those whose
texts came out wrong when taken from the structure report's digits, a second rounding
(B 1.44530 with s.u. 0.01546, y 0.02620 with s.u. 0.000853, B 1.94458 with s.u. 0.0267),
the same values as the report prints them, cases at the edges of the rule, and
pseudo-random pairs over every code (seeded, so the table does not change from run to
run).
"""

import random
from decimal import Decimal, ROUND_HALF_EVEN, ROUND_HALF_UP

WIDTH = {1: 10, 2: 10, 3: 12, 4: 9, 5: 8}
NMAX = {1: 5, 2: 4, 3: 4, 4: 4, 5: 3}


def fixed(x, n):
    """The exact binary value of x rounded to n decimals, as text (no field)."""
    q = Decimal(x).quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_EVEN)
    return "{:f}".format(q)


def value_fixed(value_text, n):
    """The decimal value of the text rounded to n decimals, a half to the even digit."""
    q = Decimal(value_text).quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_EVEN)
    return "{:f}".format(q)


def place(t):
    """Decimal place of the first non-zero digit of the text t: 0 when it stands before
    the point, None when every digit is 0."""
    whole, _, frac = t.lstrip("-").partition(".")
    if whole.strip("0"):
        return 0
    for k, ch in enumerate(frac, start=1):
        if ch != "0":
            return k
    return None


def su_fixed(su, n):
    """The decimal s.u. rounded to n decimals, halves upwards, as text."""
    q = abs(su).quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_UP)
    return "{:f}".format(q)


def value_decimals(value_text):
    """Decimals that the digits of the value need, trailing zeros dropped."""
    e = Decimal(repr(float(value_text))).normalize().as_tuple().exponent
    return max(0, -e)


def cif_text(value_text, su_text, code, listed=None):
    """The CIF text of a value and its s.u., each given as the listing's text or as a
    number (taken as its shortest text that reads back to it, as the converter does);
    `listed`, the report's text of the same value, stands where it has the decimals
    written."""
    if not isinstance(value_text, str):
        value_text = repr(float(value_text))
    if not isinstance(su_text, str):
        su_text = repr(float(su_text))
    su = Decimal(su_text)
    nmax = NMAX[code]
    def shown(n):
        if listed is not None and Decimal(listed).as_tuple().exponent == -n:
            return listed
        return value_fixed(value_text, n)

    if su == 0:
        return shown(nmax)
    lead = su.adjusted()
    n = 1 if lead >= 0 else -lead
    p = place(su_fixed(su, n))
    n = max(p, 1)
    limit = nmax if place(su_fixed(su, nmax)) is not None else min(max(nmax, value_decimals(value_text)), nmax + 3)
    if n > limit:
        n, digits = limit, "1"
    else:
        digits = su_fixed(su, n).replace(".", "").lstrip("0")
    return shown(n) + "(" + digits + ")"


def g13_6(x):
    """1P,G13.6 of the listing, trimmed: fixed form for 0.1 <= |x| < 1e6, else the
    exponent form with six significant digits."""
    if x == 0.0:
        return "0.00000"
    a = abs(x)
    if 0.1 <= a < 1e6:
        e = Decimal(a).adjusted()
        d = 5 - e
        t = fixed(x, d)
        # A rounding that reaches the next decade keeps six significant digits.
        if Decimal(t.lstrip("-")).adjusted() > e:
            t = fixed(x, d - 1)
        if Decimal(t.lstrip("-")) < Decimal("1e6"):
            return t
    m = "{:.5E}".format(Decimal(x))
    mant, exp = m.split("E")
    return "{}E{}{:02d}".format(mant, "-" if int(exp) < 0 else "+", abs(int(exp)))


def pairs():
    fixed_cases = [
        # Rounded twice through the report, these gave 1.45(1), 0.0262(8), 1.95(3).
        (1.44530, 0.01546, 5),
        (0.0262, 0.000853, 1),
        (1.94458, 0.0267, 5),
        (1.445, 0.015, 5),
        (0.0262, 0.00085, 1),
        (1.945, 0.027, 5),
        # Edges of the rule.
        (0.123456, 0.00023, 1),
        (0.123456, 0.0096, 1),
        (0.123456, 0.00096, 1),
        (0.123456, 0.000004, 1),
        (0.123456, 0.0, 1),
        (-0.25, 0.0004, 1),
        (12.3456, 1.5, 1),
        (12.3456, 0.96, 1),
        (90.5, 0.05, 2),
        (99.2231, 0.0021, 2),
        (160.1234, 0.16, 3),
        (528.1431, 0.0111, 3),
        (0.9876, 0.0012, 4),
        (1.0, 0.0, 4),
        (0.125, 0.01, 1),
        (0.375, 0.02, 5),
        (5.43102, 0.000049, 1),
        (8.08321, 0.00017, 1),
        (0.00892, 0.00063, 1),
        (-0.01563, 0.00077, 1),
        # Halves of the printed s.u. digits, and s.u.s below half the last decimal.
        (0.02625, 0.00085, 1),
        (2.5, 0.25, 5),
        (0.5, 0.00015, 4),
        (4.21170, 4.6e-6, 1),
        (0.987654, 2.0e-7, 1),
        (120.0, 3.0e-5, 2),
    ]
    out = []
    for v, s, c in fixed_cases:
        out.append((g13_6(v), g13_6(s), c))
    rng = random.Random(42)
    scale = {1: [0.01, 1.0, 10.0], 2: [90.0, 120.0], 3: [100.0, 1000.0], 4: [0.5, 1.0], 5: [0.3, 3.0]}
    for code in (1, 2, 3, 4, 5):
        for _ in range(60):
            v = rng.choice([-1, 1]) * rng.choice(scale[code]) * rng.uniform(0.1, 1.0)
            s = 10.0 ** rng.uniform(-5.5, 0.3) * (1 if code != 3 else 10.0)
            out.append((g13_6(v), g13_6(s), code))
    return out


def main():
    print("# value (1P,G13.6)  s.u. (1P,G13.6)  width code  CIF text; written by tools/su_rounding_table.py")
    for vt, st, c in pairs():
        print("%-13s %-13s %d %s" % (vt, st, c, cif_text(vt, st, c)))
    # The final table's seven-digit texts: the value's digits carry the s.u.'s decimals.
    for vt, st, c in (("4.211703", "4.600000E-06", 1), ("1.445000", "1.500000E-02", 5),
                      ("2.625000E-02", "8.500000E-04", 1)):
        print("%-13s %-13s %d %s" % (vt, st, c, cif_text(vt, st, c)))


if __name__ == "__main__":
    main()
