#!/usr/bin/env bash
# Runs every test program of a build tree whole, each split into as many shards as there
# are cores, the shards side by side, longest programs first. Every test runs once, in
# one process with the other tests of its shard: a suite's shared fixture (a whole
# refinement, say) is made once per shard instead of once per test as under CTest, which
# is what makes the sanitizer tree's run affordable. Each shard keeps its output in a log
# of its own, shown when it fails.
# Usage: tools/run-test-programs.sh BUILD_DIR   (test programs in BUILD_DIR/tests)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: tools/run-test-programs.sh BUILD_DIR}
cpus=$(nproc)
# The longest ones first, so that the short ones fill the cores at the end.
order=(test_e2e test_refine test_control test_crystal test_pattern)
programs=()
for p in "${order[@]}"; do
  [[ -x $dir/tests/$p ]] && programs+=("$p")
done
for p in "$dir"/tests/test_*; do
  name=${p##*/}
  [[ -f $p && -x $p && $name != *.cmake && " ${programs[*]} " != *" $name "* ]] && programs+=("$name")
done
((${#programs[@]})) || { echo "run-test-programs: no test programs in $dir/tests" >&2; exit 1; }
logs=$(mktemp -d "${TMPDIR:-/tmp}/vornik_programs.XXXXXX")
trap 'rm -rf -- "$logs"' EXIT
jobs=()
for p in "${programs[@]}"; do
  for ((s = 0; s < cpus; ++s)); do jobs+=("$p $s"); done
done
printf '%s\n' "${jobs[@]}" | xargs -P "$cpus" -L 1 bash -c '
  dir=$0 shards=$1 logs=$2 program=$3 shard=$4
  log="$logs/$program.$shard.log"
  if ! (cd "$dir/tests" && GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$shard" "./$program" --gtest_brief=1 >"$log" 2>&1); then
    echo "FAILED: $dir/tests/$program, shard $shard of $shards (GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard)"
    tail -60 "$log"
    exit 1
  fi' "$dir" "$cpus" "$logs"
