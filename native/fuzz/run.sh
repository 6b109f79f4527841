#!/usr/bin/env bash
# Runs each libFuzzer target for a while on its corpus (kept in build/fuzz/corpus/<target> between runs,
# started from the seeds), and reports each target as passed or failed. A crash leaves its input in
# build/fuzz/findings/<target>.
# Usage: native/fuzz/run.sh [seconds per target, default 600] [target...]
# FUZZ_SEED fixes libFuzzer's seed, so that a short run (the test suite's) takes the same steps each time.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../../build/fuzz"
seconds="${1:-600}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(process_image bridge_request)

mkdir -p "$out"
bash "$here/build.sh" "$out" >"$out/build.log" 2>&1 || { cat "$out/build.log"; echo "fuzz build failed"; exit 1; }

failed=0
for target in "${targets[@]}"; do
    corpus="$out/corpus/$target"
    findings="$out/findings/$target"
    mkdir -p "$corpus" "$findings"
    if "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 ${FUZZ_SEED:+-seed="$FUZZ_SEED"} \
        -artifact_prefix="$findings/" "$corpus" "$out/seeds/$target" >"$out/$target.log" 2>&1; then
        runs=$(grep -oP 'stat::number_of_executed_units:\s*\K[0-9]+' "$out/$target.log" || echo "?")
        echo "fuzz $target: passed ($runs runs in ${seconds}s)"
    else
        tail -40 "$out/$target.log"
        echo "fuzz $target: FAILED (inputs in $findings)"
        failed=$((failed + 1))
    fi
done
exit "$failed"
