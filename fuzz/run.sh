#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan in build/fuzz, then
# runs each from a generated seed corpus and the saved crash cases.
#
#   fuzz/run.sh                    bounded run: 3000 inputs per target (FUZZ_RUNS overrides)
#   fuzz/run.sh --long [seconds]   the longer hunt: each target for an hour (or the seconds given),
#                                  one after the other, keeping the grown corpus in build/fuzz/corpus
#
# FUZZ_BUILD_DIR names a build folder configured with TAMBRELIX_FUZZ to use instead of build/fuzz:
# CI's sanitized suite (scripts/test --sanitize) holds the targets in its own build.
#
# A crash stops the run with its input in build/fuzz/findings/<target>/. Mend the fault, then
# save that input in fuzz/regressions/<target>/, where every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=bounded
seconds=3600
if [ "${1:-}" = "--long" ]; then
  mode=long
  seconds=${2:-3600}
fi
runs=${FUZZ_RUNS:-3000}
targets=(audio_file riff_description search_texts state_readers bext_chunk commons_answer shell_inputs arriving_file desktop_inputs page_calls)

dir=${FUZZ_BUILD_DIR:-build/fuzz}
if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DTAMBRELIX_FUZZ=ON -DTAMBRELIX_BUILD_TESTS=OFF -DTAMBRELIX_WERROR=ON >/dev/null
fi
cmake --build "$dir" --target "${targets[@]/#/fuzz_}"

seeds="$dir/seeds"
rm -rf "$seeds"
fuzz/make-seeds.sh "$seeds"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
limit=(-runs="$runs")
[ "$mode" = long ] && limit=(-max_total_time="$seconds")
# fuzz_one <target>: one target's run, its report in $dir/<target>.log and its exit status in
# $dir/<target>.status.
fuzz_one() {
  local target=$1 corpus="$dir/corpus/$1" findings="$dir/findings/$1" status=0
  mkdir -p "$corpus" "$findings"
  # The first folder is the writable corpus; the seeds and the saved crash cases are read too.
  tests/support/isolated.sh "$dir/fuzz/fuzz_$target" "${limit[@]}" -max_len=1048576 -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$(pwd)/$findings/" \
    "$corpus" "$seeds/$target" "fuzz/regressions/$target" 2>"$dir/$target.log" || status=1
  echo "$status" >"$dir/$target.status"
}

# The bounded run keeps every core busy with a target of its own; the long hunt goes one target
# after the other.
parallel=$(nproc)
[ "$mode" = long ] && parallel=1
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzz: $target (${limit[*]})"
  fuzz_one "$target" &
done
wait
status=0
for target in "${targets[@]}"; do
  if [ "$(cat "$dir/$target.status")" != 0 ]; then
    status=1
    echo "fuzz: $target failed:"
    tail -n 60 "$dir/$target.log"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$dir/$target.log" | sed "s/^/$target /" || true
done
exit $status
