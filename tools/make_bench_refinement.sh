#!/usr/bin/env bash
# Writes the intensity file of the laboratory-size X-ray refinement measured in the
# performance work (bench/data/forsterite_tch_6001_rietveld.ins): VORNIK simulates
# bench/data/forsterite_tch_6001.ins (6001 points, Cu K-alpha1+2, TCH with axial
# divergence; plot file NPAT 4) and tools/add_poisson_noise.py turns it into Poisson
# counts (a maximum of some 100,000, a background near 800).
# Usage (from the repository root, after building VORNIK into bin/):
#     tools/make_bench_refinement.sh OUTPUT.int
# then, for instance,
#     VORNIK=data bin/VORNIK bench/data/forsterite_tch_6001_rietveld.ins OUTPUT.int
set -euo pipefail
[[ $# -eq 1 ]] || { sed -n '2,10p' "$0"; exit 1; }
out=$(readlink -f "$1")
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VORNIK="$PWD/data"
bin/VORNIK bench/data/forsterite_tch_6001.ins none none "$tmp/sim.dat" > "$tmp/sim.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/sim.dat" "$out" 1000 20261215
rm -f "$out.expected"
