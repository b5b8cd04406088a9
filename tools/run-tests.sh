#!/usr/bin/env bash
# Builds everything and runs every test. Usage: tools/run-tests.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIK_WERROR=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
