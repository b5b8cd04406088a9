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
cmake --build build-fuzz --target fuzz_preproc fuzz_params fuzz_format fuzz_listread
mkdir -p build-fuzz/corpus/preproc
cp tests/control/data/preproc_*.ins examples/*.ins build-fuzz/corpus/preproc/
for t in preproc params format listread; do
  seconds=$short
  [[ $t == preproc ]] && seconds=$long
  mkdir -p "build-fuzz/corpus/$t"
  echo "fuzz_$t: ${seconds} s"
  build-fuzz/tests/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "build-fuzz/corpus/$t" 2>&1 | tail -12
  # libFuzzer exits non-zero on a crash, a hang or a sanitizer report.
  [[ ${PIPESTATUS[0]} -eq 0 ]] || { echo "fuzz_$t found a fault" >&2; exit 1; }
done
