#!/usr/bin/env bash
# Builds everything and runs every test: each test on its own through CTest, then each
# test program whole in shuffled order with several seeds (a test must never depend on
# what another left behind), then the layer check.
# Usage: tools/run-tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
seeds=(1 2 3)
programs=(build/tests/test_*)
failed=0
for p in "${programs[@]}"; do
  [[ -x $p && ! $p == *.cmake ]] || continue
  for s in "${seeds[@]}"; do
    if ! (cd build/tests && "../../$p" --gtest_shuffle --gtest_random_seed="$s" --gtest_brief=1 >/tmp/vornik_shuffle_$$.log 2>&1); then
      echo "FAILED in shuffled order: $p --gtest_shuffle --gtest_random_seed=$s"
      tail -40 /tmp/vornik_shuffle_$$.log
      failed=1
    fi
  done
done
rm -f /tmp/vornik_shuffle_$$.log
python3 tools/check_layers.py
python3 tools/check_job_access.py
exit "$failed"
