#!/usr/bin/python3
"""The stage table of one or more runs of VORNIK with VORNIK_STAGE_TIMES set.

Each run's stderr holds lines "stage NAME BEGIN END" (seconds). Per stage this prints
the number of marks and their summed wall time in milliseconds, the median over the
runs given; evaluations, pattern passes, refreshes and ranges are counted apart inside
the least-squares cycles and outside them (start values, the final cycle).

Usage:
    VORNIK_STAGE_TIMES=1 bin/VORNIK job.ins job.int > job.lst 2> run1.err
    /usr/bin/python3 tools/stage_times.py run1.err [run2.err ...]
"""

import statistics
import sys

SPLIT = ("evaluation", "pattern", "refresh", "ranges")


def stages(path):
    marks = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 4 and fields[0] == "stage":
                marks.append((" ".join(fields[1:-2]), float(fields[-2]), float(fields[-1])))
    cycles = [(b, e) for name, b, e in marks if name == "cycle"]
    totals, counts, order = {}, {}, []
    for name, b, e in marks:
        if name in SPLIT:
            inside = any(cb <= b and e <= ce for cb, ce in cycles)
            name += " [in cycles]" if inside else " [outside cycles]"
        if name not in totals:
            order.append(name)
            totals[name], counts[name] = 0.0, 0
        totals[name] += e - b
        counts[name] += 1
    return order, totals, counts


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    runs = [stages(p) for p in sys.argv[1:]]
    order = []
    for o, _, _ in runs:
        order += [n for n in o if n not in order]
    print("%-32s %6s %10s" % ("stage", "marks", "ms"))
    for name in order:
        ms = statistics.median(1e3 * t.get(name, 0.0) for _, t, _ in runs)
        print("%-32s %6d %10.1f" % (name, runs[0][2].get(name, 0), ms))


if __name__ == "__main__":
    main()
