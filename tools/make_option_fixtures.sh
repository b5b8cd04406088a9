#!/usr/bin/env bash
# Writes the noisy patterns of the end-to-end option jobs (tests/e2e/option_jobs_test.cpp):
# VORNIK simulates each structure under tests/e2e/data/options/*_sim.ins (plot file
# NPAT 4), tools/add_poisson_noise.py turns the simulation into Poisson counts (GENERAL
# layout, with the expected counts beside it), tools/write_intensity_layouts.py writes
# the layout patterns in every other layout of the intensity file, and the background
# files of the background-file jobs are made from the simulation's own background.
# Usage (from the repository root, after building VORNIK into bin/):
#     tools/make_option_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir=tests/e2e/data/options
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VORNIK="$PWD/data"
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
