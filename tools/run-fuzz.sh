#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang and runs each for a while.
# Usage: tools/run-fuzz.sh [seconds-for-the-preprocessor [seconds-for-the-others]]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  echo "run-fuzz: clang++ not found; install clang and libclang-rt-dev" >&2
  exit 1
fi
long=${1:-60}
short=${2:-20}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVORNIK_FUZZ=ON -DVORNIK_TESTS=OFF
cmake --build build-fuzz --target fuzz_preproc fuzz_params fuzz_format fuzz_listread \
  fuzz_intensity fuzz_background fuzz_reflist fuzz_database fuzz_tarsino
mkdir -p build-fuzz/corpus/preproc
cp tests/control/data/preproc_*.ins examples/*.ins build-fuzz/corpus/preproc/
# Readers of outside files, seeded from the test fixtures. Their first byte picks the
# switches the reader depends on, so each seed gets one in front.
seed() {
  local target=$1 first=$2
  shift 2
  mkdir -p "build-fuzz/corpus/$target"
  for f in "$@"; do
    { printf "\\$first"; cat "$f"; } >"build-fuzz/corpus/$target/$(basename "$f")"
  done
}
seed intensity 001 tests/pattern/data/int_*.int
seed background 001 tests/pattern/data/bkg_*.bkg
mkdir -p build-fuzz/corpus/reflist build-fuzz/corpus/database
cp tests/crystal/data/genref_hklm.ph1 build-fuzz/corpus/reflist/
{ printf '\000'; head -n 40 data/spgra; } >build-fuzz/corpus/database/spgra
{ printf '\001'; head -n 30 data/asfdc; } >build-fuzz/corpus/database/asfdc
mkdir -p build-fuzz/corpus/tarsino build-fuzz/artifacts
cp tests/cifconv/data/*.lst build-fuzz/corpus/tarsino/
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The targets write the files their readers open by name into a scratch folder
# (vornik_fuzz_<pid>) under the temporary folder; give them one of this run's own and
# remove it however the run ends, a crash included.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vornik_fuzz_run.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
export TMPDIR=$scratch
for t in preproc params format listread intensity background reflist database tarsino; do
  seconds=$short
  [[ $t == preproc ]] && seconds=$long
  mkdir -p "build-fuzz/corpus/$t"
  echo "fuzz_$t: ${seconds} s"
  # Some targets work inside the scratch folder: their findings go where they are kept.
  build-fuzz/tests/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$PWD/build-fuzz/artifacts/fuzz_$t-" \
    -print_final_stats=1 "$PWD/build-fuzz/corpus/$t" 2>&1 | tail -12
  # libFuzzer exits non-zero on a crash, a hang or a sanitizer report.
  [[ ${PIPESTATUS[0]} -eq 0 ]] || { echo "fuzz_$t found a fault" >&2; exit 1; }
done
