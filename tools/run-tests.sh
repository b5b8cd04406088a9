#!/usr/bin/env bash
# Builds everything and runs every test: each test on its own through CTest, then each
# test program whole in shuffled order with several seeds (a test must never depend on
# what another left behind), then the layer check.
# Usage: tools/run-tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."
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
# The shuffled runs: the programs side by side, as many as there are cores, each program's
# seeds one after the other (a test may keep files of fixed names in its folder while it
# runs, as under CTest, where it never runs twice at once). Each run keeps its output in
# a log of its own, shown when it fails.
logs=$(mktemp -d "${TMPDIR:-/tmp}/vornik_shuffle.XXXXXX")
trap 'rm -rf -- "$logs"' EXIT
programs=()
for p in build/tests/test_*; do
  [[ -x $p && ! $p == *.cmake ]] && programs+=("${p##*/}")
done
((${#programs[@]})) || { echo "run-tests: no test programs in build/tests" >&2; exit 1; }
failed=0
printf '%s\n' "${programs[@]}" | xargs -P "$cpus" -I '{}' bash -c '
  status=0
  for s in 1 2 3; do
    log="$0/$1.$s.log"
    if ! (cd build/tests && "./$1" --gtest_shuffle --gtest_random_seed="$s" --gtest_brief=1 >"$log" 2>&1); then
      echo "FAILED in shuffled order: build/tests/$1 --gtest_shuffle --gtest_random_seed=$s"
      tail -40 "$log"
      status=1
    fi
  done
  exit "$status"' "$logs" '{}' || failed=1
t_shuffled=$((SECONDS - t0 - t_build - t_ctest))
python3 tools/check_layers.py
python3 tools/check_job_access.py
echo "run-tests: build ${t_build} s, CTest ${t_ctest} s, shuffled runs ${t_shuffled} s"
exit "$failed"
