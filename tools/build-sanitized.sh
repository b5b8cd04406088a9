#!/usr/bin/env bash
# Configures and builds the sanitizer tree (build-san/): Clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (a report ends the run) and libFuzzer's coverage, at -O1 with
# line tables. One tree holds the test programs, the benchmarks and the fuzz targets, so
# the sanitizers' runs and the fuzzing share one build of the libraries.
# Usage: tools/build-sanitized.sh [target ...]   (no target: everything)
# Extra configure arguments (a compiler launcher, say) come from VORNIK_SAN_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  echo "build-sanitized: clang++ not found; tools/setup.sh fuzz installs it" >&2
  exit 1
fi
read -r -a extra <<<"${VORNIK_SAN_CMAKE_ARGS:-}"
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DVORNIK_FUZZ=ON "${extra[@]}" >/dev/null
if (($#)); then
  cmake --build build-san --target "$@"
else
  cmake --build build-san
fi
