#!/usr/bin/env bash
# Runs a fuzzing campaign over the readers of outside input (see fuzz/fuzz.hpp).
#   scripts/fuzz.sh [-t seconds] [-j parallel] [target ...]
# Builds every target with clang-14, libFuzzer, AddressSanitizer and UBSan in
# build-fuzz, then runs each target for the given time (600 s by default),
# `parallel` at once (2 by default), starting from fuzz/corpus/<target>.  What
# a run learns stays in build-fuzz/corpus/<target>; a finding is written to
# build-fuzz/findings/<target>/.  Keep a finding, once fixed, by copying it
# into fuzz/reproducers/<target>/: the tests replay it from then on.
# Extra libFuzzer flags can be given in FUZZ_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
parallel=2
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [-j parallel] [target ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then targets=(xlsx_reader roster_file roster_text score_paste number); fi

scripts/install-deps.sh --dev
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKOR_FUZZ=ON -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

dict_of() {
  case $1 in
    roster_file | roster_text) echo fuzz/roster.dict ;;
    *) echo "fuzz/$1.dict" ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
running=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  dict=$(dict_of "$t")
  # libFuzzer adds what it learns to the first folder; the seeds stay as they are.
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" ${dict:+-dict=$dict} ${FUZZ_ARGS:-} \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/$t.log" 2>&1 &
  running=$((running + 1))
  if [[ $running -ge $parallel ]]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$build/$t.log" | tail -1 || true)
  findings=$(find "$build/findings/$t" -type f | wc -l)
  echo "$t: $runs runs, $cov, $findings findings (log: $build/$t.log)"
  [[ $findings -eq 0 ]] || status=1
done
exit $status
