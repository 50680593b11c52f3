#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests.
#
#   scripts/run-tests.sh                  plain Release build in build/
#   KESTOR_SANITIZER=address scripts/run-tests.sh   ASan+UBSan build in build-address/
#   KESTOR_SANITIZER=thread  scripts/run-tests.sh   TSan build in build-thread/
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

sanitizer="${KESTOR_SANITIZER:-}"
build_dir="build${sanitizer:+-$sanitizer}"
build_type=Release
[ -n "$sanitizer" ] && build_type=RelWithDebInfo
jobs="$(nproc)"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DKESTOR_SANITIZER="$sanitizer" \
  -DKESTOR_BUILD_TESTS=ON -DKESTOR_BUILD_BENCH=ON
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp}"
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 900
