#!/usr/bin/env bash
# Writes the noisy patterns of the end-to-end jobs of the structure and control-input
# options (tests/e2e/option_jobs_structure_test.cpp): VORNIK simulates each structure
# under tests/e2e/data/options_structure/*_sim.ins (plot file NPAT 4) and
# tools/add_poisson_noise.py turns the simulation into Poisson counts; then the
# distance/angle listing of the restraint job (tools/make_restraint_listing.py, which
# prints the restraint targets that mnox_restraints.ins holds).
# Usage (from the repository root, after building VORNIK into bin/):
#     tools/make_structure_option_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir=tests/e2e/data/options_structure
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VORNIK="$PWD/data"
# An invented MnO3 in Pnma (three sites, x, y and z free), non-magnetic and with a
# ferromagnetic Mn moment; body-centred iron.
bin/VORNIK "$dir/mnox_sim.ins" none none "$tmp/mnox.dat" > "$tmp/mnox.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/mnox.dat" "$dir/mnox.int" 200 20261223
bin/VORNIK "$dir/mnox_magnetic_sim.ins" none none "$tmp/mnox_magnetic.dat" > "$tmp/mnox_magnetic.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/mnox_magnetic.dat" "$dir/mnox_magnetic.int" 200 20261218
bin/VORNIK "$dir/bcc_iron_sim.ins" none none "$tmp/bcc_iron.dat" > "$tmp/bcc_iron.lst"
/usr/bin/python3 tools/add_poisson_noise.py "$tmp/bcc_iron.dat" "$dir/bcc_iron.int" 200 20261219
/usr/bin/python3 tools/make_restraint_listing.py "$dir/mnox_distances.lst"
