#!/usr/bin/env bash
# Installs, from Debian's packages, what a step needs and is missing. Safe to rerun.
# Usage: tools/setup.sh [build|test|checks|fuzz ...]   (default: build)
#   build   the compiler and build tools: enough to build the programs
#   test    GoogleTest and Google Benchmark: the test programs and the timings
#   checks  Python with the reference packages the project's checks compare against
#   fuzz    Clang with its sanitizer runtimes: the fuzz targets and the sanitizer build
# The package tool's own output goes to a log (VORNIK_SETUP_LOG, by default
# /tmp/vornik_setup.log); only a failure is reported on standard error, with its end.
set -euo pipefail
groups=("$@")
((${#groups[@]})) || groups=(build)
packages=()
for g in "${groups[@]}"; do
  case $g in
    build) packages+=(g++ cmake ninja-build) ;;
    test) packages+=(libgtest-dev libgmock-dev libbenchmark-dev python3) ;;
    checks) packages+=(python3 python3-numpy python3-cctbx python3-xraylib python3-periodictable) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    *) echo "setup: unknown group '$g' (build, test, checks, fuzz)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
((${#missing[@]})) || exit 0
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
log=${VORNIK_SETUP_LOG:-/tmp/vornik_setup.log}
echo "setup: installing ${missing[*]} (log in $log)"
if ! { "${sudo_cmd[@]}" apt-get update -q &&
       "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; } >>"$log" 2>&1; then
  echo "setup: installing ${missing[*]} failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
