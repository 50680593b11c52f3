#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests.
#
#   scripts/run-tests.sh                            plain Release build in build/
#   KESTOR_SANITIZER=address scripts/run-tests.sh   ASan+UBSan build in build-address/
#   KESTOR_SANITIZER=thread  scripts/run-tests.sh   TSan build in build-thread/
#   KESTOR_SANITIZER=all     scripts/run-tests.sh   all three, one after the other,
#                                                   then every benchmark once, briefly
#
# With CI=true (as in continuous integration) compiler warnings are errors.
# With KESTOR_STRESS=N, N busy processes run beside the tests (scripts/with-stress.sh),
# which must then pass as on a quiet machine; e.g. KESTOR_STRESS=15 scripts/run-tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs="$(nproc)"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# build_and_test <sanitizer or empty>: configures with the matching preset of
# CMakePresets.json (release in build/, asan in build-address/, tsan in
# build-thread/), builds and runs the tests.
build_and_test() {
  local sanitizer="$1"
  local build_dir="build${sanitizer:+-$sanitizer}"
  local preset
  case "$sanitizer" in
    "") preset=release ;;
    address) preset=asan ;;
    thread) preset=tsan ;;
    *) echo "run-tests: unknown sanitizer '$sanitizer' (address, thread or all)" >&2; exit 2 ;;
  esac
  local start=$SECONDS
  cmake --preset "$preset" -DKESTOR_BUILD_TESTS=ON -DKESTOR_BUILD_BENCH=ON -DKESTOR_WERROR="$werror"
  cmake --build --preset "$preset" -j "$jobs"
  local stress=()
  [ -n "${KESTOR_STRESS:-}" ] && stress=(scripts/with-stress.sh "$KESTOR_STRESS")
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp}" \
    "${stress[@]}" ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 3600
  echo "run-tests: ${sanitizer:-release} build and tests took $((SECONDS - start)) s"
}

case "${KESTOR_SANITIZER:-}" in
  all)
    build_and_test ""
    build_and_test address
    build_and_test thread
    scripts/run-benchmarks.sh --brief build
    ;;
  *)
    build_and_test "${KESTOR_SANITIZER:-}"
    ;;
esac
