#!/usr/bin/python3
"""Counting noise for a pattern simulated by VORNIK, for the refinement tests.

Reads the plot file of a simulation written with NPAT = 4 (one line per point: 2-theta
in degrees, then the calculated intensity scaled to a maximum of 100, then the
reflection columns), multiplies the intensities by FACTOR to make expected counts,
draws Poisson counts from them with numpy's generator (fixed SEED), and writes an
intensity file in the GENERAL layout ("GENERAL", the number of points, then one
"2-theta counts" pair per line). A count of 0 is written as 1: the weights are 1/y, and
the intensity reader refuses a count that is not positive. Beside OUTPUT it writes
OUTPUT.expected: the expected counts of every point (the simulation times FACTOR), one
per line, from which a test forms the reliability factor the noise alone gives and
the factor by which the simulation was scaled.

The simulation's intensities are those of its parameters times the factor 100/ymax
that the plot file applies; the refined scale factor and background coefficients
therefore come out multiplied by FACTOR x 100/ymax, while their ratios, the cell,
the profile and the structure parameters are those of the simulation.

Each optional PEAK, written CENTRE:HEIGHT:FWHM (degrees, the simulation's units), adds a
Gaussian peak that the simulated structure does not have (an impurity's, say) to the
simulation before it is scaled; the expected counts hold it too.

Usage (from the repository root):
    /usr/bin/python3 tools/add_poisson_noise.py SIMULATED OUTPUT FACTOR SEED [PEAK ...]

The fixtures under tests/e2e/data/refine/ were written by
    tools/make_refine_fixtures.sh
"""

import sys

import numpy as np


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    src, dst, factor, seed = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
    peaks = [[float(v) for v in p.split(":")] for p in sys.argv[5:]]
    if any(len(p) != 3 or p[2] <= 0.0 for p in peaks):
        sys.exit("a PEAK is CENTRE:HEIGHT:FWHM with FWHM above 0\n\n" + __doc__)
    tt, y = [], []
    with open(src) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 2:
                continue
            tt.append(float(fields[0]))
            y.append(float(fields[1]))
    tt_a = np.asarray(tt)
    y_a = np.asarray(y)
    for centre, height, fwhm in peaks:
        sigma = fwhm / (2.0 * np.sqrt(2.0 * np.log(2.0)))
        y_a = y_a + height * np.exp(-0.5 * ((tt_a - centre) / sigma) ** 2)
    expected = y_a * factor
    rng = np.random.default_rng(seed)
    counts = np.maximum(rng.poisson(expected), 1)
    with open(dst, "w") as f:
        f.write("GENERAL\n%d\n" % len(tt))
        for t, c in zip(tt, counts):
            f.write("%.4f %d\n" % (t, c))
    with open(dst + ".expected", "w") as f:
        for e in expected:
            f.write("%.6f\n" % e)


if __name__ == "__main__":
    main()
