#!/usr/bin/env bash
# Configures and builds the main build tree (build/, programs in bin/); both README
# commands use this one configuration, so the second builds only what the first left.
# Usage: tools/build.sh              everything: programs, test programs, timings
#        tools/build.sh TARGET ...   only these targets (the programs need only the
#                                    compiler and build tools installed)
set -euo pipefail
cd "$(dirname "$0")/.."
if (($#)); then
  tools/setup.sh build
else
  tools/setup.sh build test
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIK_WERROR=ON >/dev/null
if (($#)); then
  cmake --build build --target "$@"
else
  cmake --build build
fi
