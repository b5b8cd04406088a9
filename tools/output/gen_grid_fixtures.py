#!/usr/bin/env python3
"""Grid files (fort.7) for the resampled layout of the plot file, written with the
struct module as an outside plotting program writes them: two sequential unformatted
records, each framed by its 4-byte little-endian byte count; record 1 the point count
(int32), the first 2-theta and the step (float32, degrees), record 2 the intensities
(float32).

Regenerate from the repository root:  python3 tools/output/gen_grid_fixtures.py
"""
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "output", "data")


def record(payload: bytes) -> bytes:
    n = struct.pack("<i", len(payload))
    return n + payload + n


def grid(name, n, t0, step, values, declared=None):
    head = struct.pack("<iff", n if declared is None else declared, t0, step)
    body = struct.pack("<%df" % len(values), *values)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(record(head) + record(body))


# Thirteen grid points 9.0 .. 15.0 degrees in steps of 0.5 over a pattern measured from
# 10 to 14 degrees: 9.0 and 9.5 lie below it, 10.0 .. 14.0 are written, 14.5 ends it.
grid("grid_fort7.bin", 13, 9.0, 0.5, [float(100 * (i + 1)) + 0.25 for i in range(13)])
# A count beyond the point arrays (80001), with a record that holds only two values.
grid("grid_fort7_too_many.bin", 80001, 9.0, 0.5, [1.0, 2.0])
# A count of five with only three intensities in the second record.
grid("grid_fort7_short.bin", 5, 9.0, 0.5, [1.0, 2.0, 3.0])
# Grids in steps of 0.05 degrees, which a 32-bit float holds as 0.0500000007: from 10.0
# the point meant for 14.0 lies a hair above it, and from 9.95 (9.9499998 as a float)
# the point meant for 10.0 a hair below it. Each holds the 81 points 10.0 .. 14.0 of a
# pattern measured from 10 to 14 degrees, intensities 1, 2, 3, ... in grid order.
grid("grid_fort7_float_end.bin", 91, 10.0, 0.05, [float(i + 1) for i in range(91)])
grid("grid_fort7_float_start.bin", 93, 9.95, 0.05, [float(i + 1) for i in range(93)])
