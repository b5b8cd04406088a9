#!/usr/bin/python3
"""The same noisy pattern in every layout of the intensity file, for the end-to-end
option jobs (tests/e2e/option_jobs_test.cpp).

Reads an intensity file in the GENERAL layout (as tools/add_poisson_noise.py writes
it: "GENERAL", the number of points, then "2-theta counts" pairs on an even grid) and
writes the same points in the layouts named on the command line into the folder
OUTDIR, one file per layout, named PREFIX_<layout>.int. Layouts that carry a counter
number give every point the counter 1 (weight 1/y, as without one); the BT-1 layout
gives the standard deviation sqrt(y) (weight 1/y again), so every layout describes the
same fit.

Layouts (the words of the command line):
  general_trapezoid  "GENERAL$": the GENERAL layout whose overlap integration takes
                     trapezoid sums
  pairs              free format, one "2-theta intensity" pair a line, with comments
  header             free format: "points start step", then the intensities
  igor               three heading lines, pairs, "END"
  class              the *CLASS layout (characteristic X-rays)
  hb4                HB-4 (start 11 degrees and step 0.05 degree are implied)
  d1a d2b d20 vsct   the D-series and VSCT layouts (start and step in the heading)
  ovlp fvfm          triples 2-theta, intensity, counter after one heading line
  bt1                BT-1 ("BANK " line, then intensity and standard deviation)
  expno_block        EXPNO (neutrons): a block of 2-theta values, then intensities
  expno_stpn         EXPNO (neutrons): one STPN record a point

Usage (from the repository root):
    /usr/bin/python3 tools/write_intensity_layouts.py GENERAL_FILE OUTDIR PREFIX LAYOUT...

The fixtures under tests/e2e/data/options/ were written by
    tools/make_option_fixtures.sh
"""

import math
import sys


def read_general(path):
    with open(path) as f:
        words = f.read().split()
    n = int(words[1])
    tt = [float(w) for w in words[2:2 + 2 * n:2]]
    y = [int(w) for w in words[3:3 + 2 * n:2]]
    return tt, y


def fixed_lines(items, per_line):
    """The formatted items, PER_LINE to a line."""
    return ["".join(items[i:i + per_line]) + "\n" for i in range(0, len(items), per_line)]


def write(path, tt, y, layout):
    start, step, n = tt[0], round(tt[1] - tt[0], 6), len(tt)
    out = []
    if layout == "general_trapezoid":
        out.append("GENERAL$\n%d\n" % n)
        out += ["%.4f %d\n" % (t, c) for t, c in zip(tt, y)]
    elif layout == "pairs":
        out.append("* rutile, simulated; 2-theta and counts\n")
        for i, (t, c) in enumerate(zip(tt, y)):
            if i == n // 2:
                out.append("* a comment between the points\n")
            out.append("%.4f %d\n" % (t, c))
    elif layout == "header":
        out.append("* rutile, simulated\n%d %.4f %.4f\n" % (n, start, step))
        out += fixed_lines(["%d " % c for c in y], 10)
    elif layout == "igor":
        out.append("IGOR\nWAVES/D tt, y\nBEGIN\n")
        out += ["%.4f %d\n" % (t, c) for t, c in zip(tt, y)]
        out.append("END\n")
    elif layout == "class":
        out.append("rutile, simulated\n*CLASS  = simulation\n*START  =  %.4f\n*STOP   =  %.4f\n"
                   "*STEP   =  %.4f\n*COUNT  =  %d\n" % (start, tt[-1], step, n))
        out += fixed_lines(["%d " % c for c in y], 10)
    elif layout == "hb4":
        assert abs(start - 11.0) < 1e-9 and abs(step - 0.05) < 1e-9
        out.append("HB-4    rutile, simulated\n heading line\n")
        out += fixed_lines([" 1%6d" % c for c in y], 10)
    elif layout in ("d1a", "d2b", "d20", "vsct"):
        out.append("%s\nrutile, simulated\n%16s%8.3f\n%8.3f\nline five\n" % (layout.upper(), "", step, start))
        if layout == "vsct":
            out += fixed_lines(["  1%10.3f" % c for c in y], 10)
        else:
            out += fixed_lines([" 1%6d" % c for c in y], 10)
    elif layout in ("ovlp", "fvfm"):
        out.append("%s rutile, simulated\n" % layout.upper())
        out += ["%.4f %d 1\n" % (t, c) for t, c in zip(tt, y)]
    elif layout == "bt1":
        out.append("BT-1    rutile, simulated\nheading\n")
        out.append("BANK 1      %4d%15s%10.2f%10.2f\n" % (n, "", start * 100.0, step * 100.0))
        out += fixed_lines(["%8d%8.3f" % (c, math.sqrt(c)) for c in y], 5)
    elif layout == "expno_block":
        assert n % 10 == 0
        out.append("EXPNO = 1\nrutile, simulated neutrons\nDETN = 1\n*** 2-theta\n")
        out += fixed_lines(["%8.3f" % t for t in tt], 10)
        out.append("*** counts\n")
        out += fixed_lines(["%d " % c for c in y], 10)
    elif layout == "expno_stpn":
        out.append("EXPNO = 1\nrutile, simulated neutrons\nDETN = 1\nSTPN\n")
        out += ["%5d%9.3f%7s%9d\n" % (i + 1, t, "", c) for i, (t, c) in enumerate(zip(tt, y))]
    else:
        sys.exit("unknown layout " + layout)
    with open(path, "w") as f:
        f.write("".join(out))


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    tt, y = read_general(sys.argv[1])
    for layout in sys.argv[4:]:
        write("%s/%s_%s.int" % (sys.argv[2], sys.argv[3], layout), tt, y, layout)


if __name__ == "__main__":
    main()
