#!/usr/bin/env bash
# Builds the libFuzzer targets (Clang, in the sanitizer tree) and runs each for a while.
# Usage: tools/run-fuzz.sh [seconds-for-the-preprocessor [seconds-for-the-others]]
set -euo pipefail
cd "$(dirname "$0")/.."
long=${1:-60}
short=${2:-20}
# The targets live in the sanitizer tree (built there once with the tests).
tools/build-sanitized.sh fuzz_preproc fuzz_params fuzz_format fuzz_listread \
  fuzz_intensity fuzz_background fuzz_reflist fuzz_database fuzz_tarsino \
  fuzz_restraint fuzz_grid fuzz_fba fuzz_sff fuzz_pqd fuzz_rewrite fuzz_drawing fuzz_sections
mkdir -p build-asan/fuzz/corpus/preproc
cp tests/control/data/preproc_*.ins examples/*.ins build-asan/fuzz/corpus/preproc/
# Readers of outside files, seeded from the test fixtures. Their first byte picks the
# switches the reader depends on, so each seed gets one in front.
seed() {
  local target=$1 first=$2
  shift 2
  mkdir -p "build-asan/fuzz/corpus/$target"
  for f in "$@"; do
    { printf "\\$first"; cat "$f"; } >"build-asan/fuzz/corpus/$target/$(basename "$f")"
  done
}
seed intensity 001 tests/pattern/data/int_*.int
seed background 001 tests/pattern/data/bkg_*.bkg
mkdir -p build-asan/fuzz/corpus/reflist build-asan/fuzz/corpus/database
cp tests/crystal/data/genref_hklm.ph1 build-asan/fuzz/corpus/reflist/
{ printf '\000'; head -n 40 data/spgra; } >build-asan/fuzz/corpus/database/spgra
{ printf '\001'; head -n 30 data/asfdc; } >build-asan/fuzz/corpus/database/asfdc
mkdir -p build-asan/fuzz/corpus/tarsino build-asan/fuzz/artifacts
cp tests/cifconv/data/*.lst build-asan/fuzz/corpus/tarsino/
# The readers that start from the rutile job of the end-to-end tests.
seed restraint 002 tests/refine/data/restraint_listing.lst
seed rewrite 000 tests/e2e/data/refine/rutile_rietveld.ins
mkdir -p build-asan/fuzz/corpus/fba build-asan/fuzz/corpus/pqd build-asan/fuzz/corpus/sections build-asan/fuzz/corpus/drawing \
  build-asan/fuzz/corpus/sff build-asan/fuzz/corpus/grid
cp tests/pattern/data/memfile_*.fba tests/e2e/data/refine/forsterite_neutron.fba build-asan/fuzz/corpus/fba/
cp tests/e2e/data/results/forsterite.pqd build-asan/fuzz/corpus/pqd/
# The rutile control input past its parameter block.
sed -n '/^# ---- relaxed reflections/,$p' tests/e2e/data/refine/rutile_rietveld.ins >build-asan/fuzz/corpus/sections/rutile
printf '    1    2 settings\n    3    1 more\n}\n' >build-asan/fuzz/corpus/drawing/settings
printf 'title\n   1   1   0         0.1000        25.5000\n' >build-asan/fuzz/corpus/sff/lebail
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The targets write the files their readers open by name into a scratch folder
# (vornik_fuzz_<pid>) under the temporary folder; give them one of this run's own and
# remove it however the run ends, a crash included.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vornik_fuzz_run.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
export TMPDIR=$scratch
# The targets run side by side, one per core (each keeps its scratch files in a folder of
# its own process); each prints the end of its report when it ends.
run_target() {
  local t=$1 seconds=$2 log
  log="$scratch/fuzz_$t.log"
  mkdir -p "build-asan/fuzz/corpus/$t"
  # Some targets work inside the scratch folder: their findings go where they are kept.
  build-asan/tests/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$PWD/build-asan/fuzz/artifacts/fuzz_$t-" \
    -print_final_stats=1 "$PWD/build-asan/fuzz/corpus/$t" >"$log" 2>&1
  # libFuzzer exits non-zero on a crash, a hang or a sanitizer report.
  local status=$?
  echo "fuzz_$t: ${seconds} s"
  tail -12 "$log"
  ((status == 0)) || { echo "fuzz_$t found a fault" >&2; return 1; }
}
export -f run_target
export scratch
{
  echo "preproc $long"
  for t in params format listread intensity background reflist database tarsino \
    restraint grid fba sff pqd rewrite drawing sections; do
    echo "$t $short"
  done
} | xargs -P "$(nproc)" -L 1 bash -c 'run_target "$0" "$1"'
