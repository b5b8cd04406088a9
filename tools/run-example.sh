#!/usr/bin/env bash
# Builds VORNIK and runs the example job in examples/, writing its listing to
# examples/out/. Usage: tools/run-example.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target VORNIK tarsino
mkdir -p examples/out
export VORNIK="$PWD/data"
status=0
bin/VORNIK examples/example.ins examples/example.int > examples/out/example.lst || status=$?
cat examples/out/example.lst
echo "VORNIK exit status: $status (listing in examples/out/example.lst)"
