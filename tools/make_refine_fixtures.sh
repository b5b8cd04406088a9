#!/usr/bin/env bash
# Writes the noisy patterns of the end-to-end refinement tests: VORNIK simulates each
# structure under tests/e2e/data/refine/*_sim.ins (plot file NPAT 4) and
# tools/add_poisson_noise.py turns the simulation into Poisson counts.
# Usage (from the repository root, after building VORNIK into bin/):
#     tools/make_refine_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir=tests/e2e/data/refine
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VORNIK="$PWD/data"
bin/VORNIK "$dir/forsterite_sim.ins" none none "$tmp/forsterite.dat" > "$tmp/forsterite.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/forsterite.dat" "$dir/forsterite_xray.int" 400 20261214
bin/VORNIK "$dir/mixture_sim.ins" none none "$tmp/mixture.dat" > "$tmp/mixture.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/mixture.dat" "$dir/mixture_xray.int" 400 20261215
bin/VORNIK "$dir/forsterite_neutron_sim.ins" none none "$tmp/neutron.dat" > "$tmp/neutron.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/neutron.dat" "$dir/forsterite_neutron.int" 400 20261217
# The same with few counts, for the standard uncertainty of the cell volume
# (tools/check_volume_su.py): enough of it to show four decimals.
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/neutron.dat" "$dir/forsterite_neutron_low.int" 10 20261222
# Rutile (tetragonal, X-rays) and zincite (hexagonal, neutrons), refined with ties, for
# the standard uncertainty of the cell volume (tools/check_volume_su.py).
bin/VORNIK "$dir/rutile_sim.ins" none none "$tmp/rutile.dat" > "$tmp/rutile.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/rutile.dat" "$dir/rutile_xray.int" 10 20261220
bin/VORNIK "$dir/zincite_neutron_sim.ins" none none "$tmp/zincite.dat" > "$tmp/zincite.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/zincite.dat" "$dir/zincite_neutron.int" 1.5 20261221
# Bismuth on rhombohedral axes (neutrons), whose a and alpha both depend on the two
# refined reciprocal-metric elements, for the correlations of the cell constants.
bin/VORNIK "$dir/bismuth_neutron_sim.ins" none none "$tmp/bismuth.dat" > "$tmp/bismuth.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/bismuth.dat" "$dir/bismuth_neutron.int" 10 20261223
# Rutile from 24 to 40 degrees with a K-alpha2 of 3%, for a fit whose normal matrix is
# nearly singular (rutile_two_reflections.ins).
bin/VORNIK "$dir/rutile_weak_sim.ins" none none "$tmp/rutile_weak.dat" > "$tmp/rutile_weak.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/rutile_weak.dat" "$dir/rutile_weak_xray.int" 10 20261230
# Anglesite (orthorhombic, TCH with axial divergence) up to 122 degrees, for a fit from
# narrow widths whose reflection window rises past the start's (anglesite_narrow.ins).
bin/VORNIK "$dir/anglesite_sim.ins" none none "$tmp/anglesite.dat" > "$tmp/anglesite.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/anglesite.dat" "$dir/anglesite_xray.int" 20 20261240
# Forsterite with a trace of periclase (0.07 wt %) and few counts (at most 200 a
# point), so that the trace phase's refined scale lies within its e.s.d. of zero.
bin/VORNIK "$dir/mixture_trace_sim.ins" none none "$tmp/trace.dat" > "$tmp/trace.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/trace.dat" "$dir/mixture_trace_xray.int" 2 20261251
rm "$dir/mixture_trace_xray.int.expected"
# Anglesite again with a Gaussian width that nearly vanishes near 62 degrees, for a fit
# from the reference's TCH start whose steps take that width below zero.
bin/VORNIK "$dir/anglesite_gauss_sim.ins" none none "$tmp/anglesite_gauss.dat" > "$tmp/anglesite_gauss.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/anglesite_gauss.dat" "$dir/anglesite_gauss_xray.int" 200 20261260
rm "$dir/anglesite_gauss_xray.int.expected"
# Few counts and broad peaks, so that s(V) shows four decimals. No test reads the
# expected counts of these six.
rm "$dir/forsterite_neutron_low.int.expected" "$dir/rutile_xray.int.expected" "$dir/zincite_neutron.int.expected" \
    "$dir/bismuth_neutron.int.expected" "$dir/rutile_weak_xray.int.expected" "$dir/anglesite_xray.int.expected"
# The maximum-entropy result of the same neutron structure, for pattern fitting (NMODE 2, 3).
/usr/bin/python3 tools/make_fba.py "$dir/forsterite_neutron.fba"
# The true intensities and widths of the forsterite pattern, for the Le Bail and
# profile-fit comparisons.
/usr/bin/python3 tools/lebail_truth.py > "$dir/forsterite_xray.truth"
