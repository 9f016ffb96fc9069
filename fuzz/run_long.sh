#!/usr/bin/env bash
# The long fuzz runs: every target for at least RUNS executions (10 million
# unless told), spread over parallel libFuzzer workers, then the corpus
# minimised back into fuzz/corpus/<target>.
#
#   fuzz/run_long.sh [target...]        all targets when none is named
#
# RUNS=<n>           executions per target (default 10000000)
# WORKERS=<n>        parallel workers per target (default: cores / targets)
# LIVESCAN_BUILD_ROOT=<dir>  build in <dir>/fuzz instead of build/fuzz
#
# Findings land in <build>/fuzz-runs/<target>/findings/, logs next to them;
# the script exits non-zero when any target produced one.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
build="${LIVESCAN_BUILD_ROOT:+$LIVESCAN_BUILD_ROOT/fuzz}"
build="${build:-$repo/build/fuzz}"
runs="${RUNS:-10000000}"
all_targets=(storage_answers proxy_replies hid_reports device_params serial_desc proxy_service hid_descriptor
             wsq_decoder iso_record nist_transaction quality)
targets=("$@")
((${#targets[@]} > 0)) || targets=("${all_targets[@]}")
cores="$(nproc 2>/dev/null || echo 2)"
workers="${WORKERS:-$(( cores / ${#targets[@]} > 0 ? cores / ${#targets[@]} : 1 ))}"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build"

# Smaller quarantine and allocation traces: the harness allocates a frame
# per call, and the default settings spend more time in the allocator than
# in the library.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32:malloc_context_size=8}"

started=$SECONDS
pids=()
for target in "${targets[@]}"; do
    out="$build/fuzz-runs/$target"
    rm -rf "$out"
    mkdir -p "$out/corpus" "$out/findings"
    mkdir -p "$repo/fuzz/corpus/$target"
    cp "$repo/fuzz/corpus/$target"/* "$out/corpus/" 2>/dev/null || true
    per_worker=$(( (runs + workers - 1) / workers ))
    (
        cd "$out"
        "$build/fuzz/${target}_fuzzer" -jobs="$workers" -workers="$workers" -runs="$per_worker" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$out/findings/" corpus >"$out/run.log" 2>&1 || true
    ) &
    pids+=($!)
    echo "== $target: $workers workers x $per_worker runs, in $out"
done
for pid in "${pids[@]}"; do wait "$pid"; done
elapsed=$((SECONDS - started))

status=0
echo
echo "== results (${elapsed} s)"
for target in "${targets[@]}"; do
    out="$build/fuzz-runs/$target"
    executed=0
    for log in "$out"/fuzz-*.log; do
        n="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' | tail -n 1)"
        executed=$((executed + ${n:-0}))
    done
    findings="$(find "$out/findings" -type f | wc -l)"
    printf '%-16s %12d executions  %d findings\n' "$target" "$executed" "$findings"
    ((findings == 0)) || status=1
    # Minimise what the run found into the committed corpus.
    mkdir -p "$out/merged"
    "$build/fuzz/${target}_fuzzer" -merge=1 "$out/merged" "$repo/fuzz/corpus/$target" "$out/corpus" \
        >"$out/merge.log" 2>&1
    rm -rf "${repo:?}/fuzz/corpus/$target"
    mv "$out/merged" "$repo/fuzz/corpus/$target"
done
exit "$status"
