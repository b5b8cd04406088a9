#!/usr/bin/env bash
# Configures and builds the main build tree (build/, programs in bin/); both README
# commands use this one configuration, so the second builds only what the first left.
# Usage: tools/build.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIK_WERROR=ON >/dev/null
if (($#)); then
  cmake --build build --target "$@"
else
  cmake --build build
fi
