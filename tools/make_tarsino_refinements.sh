#!/usr/bin/env bash
# Writes the listings of real refinements that tarsino's tests convert, and the CIF
# texts expected of them (tools/tarsino_expected.py, from the listings alone):
# - refined_rutile.lst: rutile refined against a pattern that VORNIK simulated
#   (rutile_sim.ins) with counting noise (tools/add_poisson_noise.py), anisotropic
#   displacement with the ties of the site symmetry written as constraints
#   (beta22 = beta11, y = x);
# - refined_zincite.lst: zincite (hexagonal) likewise (zincite_sim.ins, zincite.ins),
#   with beta22 = beta11 and beta12 = beta11/2;
# - refined_mixture.lst: the two-phase refinement of the end-to-end tests
#   (tests/e2e/data/results/mixture_constrained.ins, NPRINT = 1), B(O1) tied to B(O2).
# Usage (from the repository root, after building VORNIK into bin/):
#     tools/make_tarsino_refinements.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir=tests/cifconv/data
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VORNIK="$PWD/data"
seed=20261216
for name in rutile zincite; do
    bin/VORNIK "$dir/${name}_sim.ins" none none "$tmp/$name.dat" > "$tmp/${name}_sim.lst"
    /usr/bin/python3 tools/add_poisson_noise.py "$tmp/$name.dat" "$dir/${name}_xray.int" 400 $seed
    rm -f "$dir/${name}_xray.int.expected"
    bin/VORNIK "$dir/$name.ins" "$dir/${name}_xray.int" "$tmp/b" "$tmp/p" "$tmp/f" "$tmp/d" > "$dir/refined_$name.lst"
    seed=$((seed + 2))
done
sed 's/^NPRINT = 0/NPRINT = 1/' tests/e2e/data/results/mixture_constrained.ins > "$tmp/mixture.ins"
bin/VORNIK "$tmp/mixture.ins" tests/e2e/data/refine/mixture_xray.int "$tmp/b" "$tmp/p" "$tmp/f" "$tmp/d" \
    > "$dir/refined_mixture.lst"
for name in rutile zincite mixture; do
    /usr/bin/python3 tools/tarsino_expected.py "$dir/refined_$name.lst" > "$dir/refined_$name.expected"
done
# The CIFs of these and of the end-to-end refinements (forsterite with X-rays and
# neutrons) through gemmi and cod-tools.
refine=tests/e2e/data/refine
bin/VORNIK "$refine/forsterite_rietveld.ins" "$refine/forsterite_xray.int" "$tmp/b" "$tmp/p" "$tmp/f" "$tmp/d" \
    > "$tmp/forsterite_xray.lst"
bin/VORNIK "$refine/forsterite_neutron.ins" "$refine/forsterite_neutron.int" "$tmp/b" "$tmp/p" "$tmp/f" "$tmp/d" \
    > "$tmp/forsterite_neutron.lst"
/usr/bin/python3 tools/check_tarsino_cifs.py bin/tarsino "$dir/refined_xray2.lst" "$dir/refined_neutron.lst" \
    "$dir/refined_indiv0.lst" "$dir/simulation_mgo.lst" "$dir/refined_rutile.lst" "$dir/refined_zincite.lst" "$dir/refined_mixture.lst" \
    "$tmp/forsterite_xray.lst" "$tmp/forsterite_neutron.lst" > "$dir/cif_checks.txt"
