#!/usr/bin/env bash
# Builds VORNIK and runs the example job examples/mgo_simulation.ins (a simulated
# pattern of periclase), writing its listing to examples/out/mgo_simulation.lst.
# Usage: tools/run-example.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh VORNIK tarsino
mkdir -p examples/out
export VORNIK="$PWD/data"
status=0
bin/VORNIK examples/mgo_simulation.ins > examples/out/mgo_simulation.lst || status=$?
cat examples/out/mgo_simulation.lst
echo "VORNIK exit status: $status (listing in examples/out/mgo_simulation.lst, programs in bin/)"
exit "$status"
