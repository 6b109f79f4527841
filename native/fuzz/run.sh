#!/usr/bin/env bash
# Runs each libFuzzer target for a while on its corpus (kept in build/fuzz/corpus/<target> between runs,
# started from the seeds), and reports each target as passed or failed. A crash leaves its input in
# build/fuzz/findings/<target>.
# Usage: native/fuzz/run.sh [seconds per target, default 600] [target...]
#        native/fuzz/run.sh --runs <inputs per target> [target...]   (a long run: each target until it has
#        tried that many inputs, however long it takes, all targets at once; e.g. --runs 10000000, best
#        under nice -n 19)
# FUZZ_SEED fixes libFuzzer's seed, so that a short run (the test suite's) takes the same steps each time.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../../build/fuzz"
if [[ "${1:-}" == "--runs" ]]; then
    [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "usage: $0 --runs <inputs per target> [target...]"; exit 2; }
    limit=(-runs="$2")
    parallel=1
    shift 2
else
    limit=(-max_total_time="${1:-600}")
    parallel=0
    shift || true
fi
targets=("$@")
((${#targets[@]})) || targets=(process_image bridge_request)

mkdir -p "$out"
bash "$here/build.sh" "$out" >"$out/build.log" 2>&1 || { cat "$out/build.log"; echo "fuzz build failed"; exit 1; }

# Runs one target; prints its outcome and answers whether it passed.
run_target() {
    local target=$1 corpus="$out/corpus/$1" findings="$out/findings/$1" started=$SECONDS runs
    mkdir -p "$corpus" "$findings"
    if "$out/${target}_fuzz" "${limit[@]}" -timeout=10 -print_final_stats=1 ${FUZZ_SEED:+-seed="$FUZZ_SEED"} \
        -artifact_prefix="$findings/" "$corpus" "$out/seeds/$target" >"$out/$target.log" 2>&1; then
        runs=$(grep -oP 'stat::number_of_executed_units:\s*\K[0-9]+' "$out/$target.log" || echo "?")
        echo "fuzz $target: passed ($runs runs in $((SECONDS - started))s)"
    else
        tail -40 "$out/$target.log"
        echo "fuzz $target: FAILED (inputs in $findings)"
        return 1
    fi
}

failed=0
if ((parallel)); then
    # A long run gives each target a core of its own.
    pids=()
    for target in "${targets[@]}"; do
        run_target "$target" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=$((failed + 1))
    done
else
    for target in "${targets[@]}"; do
        run_target "$target" || failed=$((failed + 1))
    done
fi
exit "$failed"
