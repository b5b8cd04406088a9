#!/usr/bin/env bash
# Configures and builds the sanitizer tree (build-asan/): Clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (a report ends the run) at -O2 with line tables: every test
# and every benchmark run under them, and each report is still placed on its line. (At
# -O1 Clang leaves the small accessors of the inner loops out of line: the Le Bail jobs
# ran twice as long, for no faster a build.) The same tree holds the libFuzzer targets (the code carries the fuzzer's coverage
# marks, which the tests and benchmarks do not notice), so the library is compiled once
# for both; tools/run-fuzz.sh runs them. A warning stops the build, as in the main build.
# Usage: tools/build-sanitized.sh [target ...]   (no target: everything)
# Extra configure arguments (a compiler launcher, say) come from VORNIK_SAN_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  echo "build-sanitized: clang++ not found; tools/setup.sh fuzz installs it" >&2
  exit 1
fi
read -r -a extra <<<"${VORNIK_SAN_CMAKE_ARGS:-}"
# A tree configured with another compiler (an older layout of this tree) is made anew.
if [[ -f build-asan/CMakeCache.txt ]] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" \
  -DCMAKE_CXX_COMPILER=clang++ -DVORNIK_FUZZ=ON -DVORNIK_WERROR=ON "${extra[@]}" >/dev/null
if (($#)); then
  cmake --build build-asan --target "$@"
else
  cmake --build build-asan
fi
