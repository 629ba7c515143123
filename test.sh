#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and UBSan,
# checks that every source also compiles with clang 14, and runs the tests
# headless under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
build=${VELKOR_TEST_BUILD:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELKOR_SANITIZE=ON -DVELKOR_TESTS=ON -DVELKOR_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
scripts/check-clang.py "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" ctest --output-on-failure -j"$(nproc)" "$@"
