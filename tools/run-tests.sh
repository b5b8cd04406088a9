#!/usr/bin/env bash
# Builds everything and runs every test: each test on its own through CTest, then each
# test program whole in a shuffled order of a seed chosen at each run (a test must never
# depend on what another left behind), then the layer check.
# Usage: tools/run-tests.sh   (VORNIK_SHUFFLE_SEED=N: the shuffled runs in the order of seed N)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n ${VORNIK_SHUFFLE_SEED:-} && ! $VORNIK_SHUFFLE_SEED =~ ^[1-9][0-9]{0,4}$ ]]; then
  echo "run-tests: VORNIK_SHUFFLE_SEED must be a whole number from 1 to 99999" >&2
  exit 1
fi
t0=$SECONDS
tools/build.sh
t_build=$((SECONDS - t0))
# A test parameter without a printer shows in its CTest name as the bytes of the value,
# heap addresses included: the names would change from build to build.
if ctest --test-dir build -N | grep -- '-byte object'; then
  echo "run-tests: the CTest names above print a test parameter as raw bytes; give its type a PrintTo" >&2
  exit 1
fi
cpus=$(nproc)
ctest --test-dir build --output-on-failure --no-tests=error -j "$cpus"
t_ctest=$((SECONDS - t0 - t_build))
# The shuffled runs: every program once, whole, in an order of its own seed, the programs
# side by side, as many as there are cores (a test may keep files of fixed names in its
# folder while it runs, as under CTest, where it never runs twice at once). Each run keeps
# its output in a log of its own, shown when it fails.
# One order per program and run is enough to keep order dependence in sight: CTest has
# just run every test alone, so what a shuffled run adds is a test that fails after
# another; in one random order a given test comes after a given other one with odds of
# one half, and the seed is new at every run, so such a pair shows within a few runs
# where fixed seeds would try the same three orders for ever. The seeds are printed
# before the runs and with a failure, and VORNIK_SHUFFLE_SEED=N runs every program with
# seed N (1 to 99999) to repeat an order.
logs=$(mktemp -d "${TMPDIR:-/tmp}/vornik_shuffle.XXXXXX")
trap 'rm -rf -- "$logs"' EXIT
programs=()
for p in build/tests/test_*; do
  # A program is a file: the precompiled header's folder (test_pch.dir) is not one.
  [[ -f $p && -x $p && ! $p == *.cmake ]] && programs+=("${p##*/}")
done
((${#programs[@]})) || { echo "run-tests: no test programs in build/tests" >&2; exit 1; }
runs=()
for p in "${programs[@]}"; do
  runs+=("$p ${VORNIK_SHUFFLE_SEED:-$((RANDOM % 99999 + 1))}")
done
echo "run-tests: shuffled runs, program and seed: $(printf '%s, ' "${runs[@]}" | sed 's/, $//')"
failed=0
printf '%s\n' "${runs[@]}" | xargs -P "$cpus" -L 1 bash -c '
  log="$0/$1.log"
  if ! (cd build/tests && "./$1" --gtest_shuffle --gtest_random_seed="$2" --gtest_brief=1 >"$log" 2>&1); then
    echo "FAILED in shuffled order: build/tests/$1 --gtest_shuffle --gtest_random_seed=$2"
    tail -40 "$log"
    exit 1
  fi' "$logs" || failed=1
t_shuffled=$((SECONDS - t0 - t_build - t_ctest))
python3 tools/check_layers.py
python3 tools/check_job_access.py
echo "run-tests: build ${t_build} s, CTest ${t_ctest} s, shuffled runs ${t_shuffled} s"
exit "$failed"
