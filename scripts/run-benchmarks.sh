#!/usr/bin/env bash
# Runs every benchmark program of a build folder (default build/).
#
#   scripts/run-benchmarks.sh [build]           full measurements
#   scripts/run-benchmarks.sh --brief [build]   each benchmark once, only to keep them from rotting
set -euo pipefail
cd "$(dirname "$0")/.."

brief=0
if [ "${1:-}" = "--brief" ]; then
  brief=1
  shift
fi
build_dir="${1:-build}"

shopt -s nullglob
programs=("$build_dir"/bench/bench_*)
if [ ${#programs[@]} -eq 0 ]; then
  echo "run-benchmarks: no benchmark programs in $build_dir/bench" >&2
  exit 1
fi
for program in "${programs[@]}"; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  if [ $brief -eq 1 ]; then
    # As few iterations as each benchmark allows (those with a fixed
    # iteration count keep it).
    "$program" --benchmark_min_time=0
  else
    "$program"
  fi
done
