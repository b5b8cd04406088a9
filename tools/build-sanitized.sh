#!/usr/bin/env bash
# Configures and builds the sanitizer tree (build-asan/): AddressSanitizer and
# UndefinedBehaviorSanitizer (a report ends the run) at -O1 with line tables, fast enough
# to run every test and every benchmark under them, and still placing each report on its
# line. (The fuzz targets have a tree of their own: they need Clang, and Clang 14 does not
# compile every test; tools/run-fuzz.sh.)
# Usage: tools/build-sanitized.sh [target ...]   (no target: everything)
# Extra configure arguments (a compiler launcher, say) come from VORNIK_SAN_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a extra <<<"${VORNIK_SAN_CMAKE_ARGS:-}"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DVORNIK_SANITIZE=ON "${extra[@]}" >/dev/null
if (($#)); then
  cmake --build build-asan --target "$@"
else
  cmake --build build-asan
fi
