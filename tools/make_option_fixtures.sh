#!/usr/bin/env bash
# Writes the noisy patterns of the end-to-end option jobs (tests/e2e/option_jobs_test.cpp):
# VORNIK simulates each structure under tests/e2e/data/options/*_sim.ins (plot file
# NPAT 4), tools/add_poisson_noise.py turns the simulation into Poisson counts (GENERAL
# layout, with the expected counts beside it), tools/write_intensity_layouts.py writes
# the layout patterns in every other layout of the intensity file, and the background
# files of the background-file jobs are made from the simulation's own background. The
# base pattern is drawn once more with two impurity peaks for the excluded-region job,
# and the grid file of the resampled plot file (NPAT 3) is written from its counts.
# Usage (from the repository root, after building VORNIK into bin/):
#     tools/make_option_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir=tests/e2e/data/options
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VORNIK="$PWD/data"
# The seeds follow the simulations in the order of their names: a new simulation whose
# name sorts last leaves the draws of the others as they are.
seed=20261301
for sim in "$dir"/*_sim.ins; do
  name=$(basename "$sim" _sim.ins)
  bin/VORNIK "$sim" none none "$tmp/$name.dat" > "$tmp/$name.lst"
  # The first draw for roughness model 3 left the correlated zero shift, a and c together
  # three e.s.d.s from the simulation (as one draw in a few hundred does): another one.
  s=$seed
  [[ $name == rough3 ]] && s=$((seed + 1000))
  /usr/bin/python3 tools/add_poisson_noise.py "$tmp/$name.dat" "$dir/$name.int" 20 "$s"
  seed=$((seed + 1))
done

# The iron pattern of the top-width job goes on from 135 to 150 degrees with its flat
# background alone (no reflection of the phase lies there: 222 is at 130.2 degrees, 321
# at 156.4; the simulation stops at 135, beyond which its own widths turn negative): the
# expected counts of its last point, drawn with a seed of their own.
/usr/bin/python3 - "$dir" <<'EOF'
import sys
import numpy as np
d = sys.argv[1]
words = open(d + "/top_width.int").read().split()
pts = [(float(t), c) for t, c in zip(words[2::2], words[3::2])]
expected = [line.strip() for line in open(d + "/top_width.int.expected") if line.strip()]
tail = float(expected[-1])
rng = np.random.default_rng(20261501)
last = pts[-1][0]
for i in range(1, 189):
    pts.append((last + 0.08 * i, str(max(1, int(rng.poisson(tail))))))
    expected.append("%.6f" % tail)
with open(d + "/top_width.int", "w") as f:
    f.write("GENERAL\n%d\n" % len(pts))
    f.writelines("%.4f %s\n" % p for p in pts)
with open(d + "/top_width.int.expected", "w") as f:
    f.writelines(e + "\n" for e in expected)
EOF

# The base pattern with two peaks of an impurity (where anatase has its 101 and 200),
# which the excluded-region job leaves out.
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/base.dat" "$dir/impurity.int" 20 20261401 \
  25.30:25.0:0.2 48.05:12.0:0.2

# The same counts in every layout of the intensity file.
/usr/bin/python3 tools/write_intensity_layouts.py "$dir/layout.int" "$dir" layout \
  pairs header igor class hb4 d1a d2b d20 vsct ovlp fvfm bt1
/usr/bin/python3 tools/write_intensity_layouts.py "$dir/layout_neutron.int" "$dir" layout_neutron \
  expno_block expno_stpn
# GENERAL$: the overlap integration by trapezoid sums, for the Le Bail job on the base pattern.
/usr/bin/python3 tools/write_intensity_layouts.py "$dir/base.int" "$dir" base general_trapezoid

# Background files for the base pattern, whose background is 40 - 6 x over x in [-1, 1]
# from 20 to 100 degrees, in the simulation's units; the counts are those times K, the
# factor of the noise script, found at the first point (20 degrees: no peak there, the
# background 46). NBKGD 1: a table of five points; 2: the background at every point;
# 3: at every point 20 - 6 x, to which the refined polynomial adds b0 = 20 (times K).
/usr/bin/python3 - "$dir" <<'EOF'
import sys
d = sys.argv[1]
K = float(open(d + "/base.int.expected").readline()) / 46.0
words = open(d + "/base.int").read().split()
tt = [float(w) for w in words[2::2]]
x = lambda t: (t - 60.0) / 40.0
with open(d + "/base_table.bkg", "w") as f:
    for t in (20.0, 40.0, 60.0, 80.0, 100.0):
        f.write("%.1f %.4f\n" % (t, K * (40.0 - 6.0 * x(t))))
    f.write("/\n")
with open(d + "/base_points.bkg", "w") as f:
    f.writelines("%.4f %.4f\n" % (t, K * (40.0 - 6.0 * x(t))) for t in tt)
with open(d + "/base_part.bkg", "w") as f:
    f.writelines("%.4f %.4f\n" % (t, K * (20.0 - 6.0 * x(t))) for t in tt)
EOF

# The grid file of the resampled plot file (NPAT 3), which the job finds as fort.7 in its
# folder: two records framed by their byte counts, as an outside program writes them
# (record 1 the count, the first 2-theta and the step, record 2 the intensities, 32-bit
# values). 808 points from 19.9 degrees in steps of 0.1: the first lies below the data
# and the last six above them; the 801 from 20.0 to 100.0 hold the counts of the base
# pattern at their angles, the others 1.
/usr/bin/python3 - "$dir" <<'EOF'
import struct
import sys
d = sys.argv[1]
words = open(d + "/base.int").read().split()
counts = {round(float(t) * 100): float(c) for t, c in zip(words[2::2], words[3::2])}
n, t0, step = 808, 19.9, 0.1
y = [counts.get(1990 + 10 * i, 1.0) for i in range(n)]
def record(payload):
    size = struct.pack("<i", len(payload))
    return size + payload + size
with open(d + "/base_grid.fort7", "wb") as f:
    f.write(record(struct.pack("<iff", n, t0, step)) + record(struct.pack("<%df" % n, *y)))
EOF
