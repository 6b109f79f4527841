#!/usr/bin/env bash
# Builds and reads a package of 100 characters with 1 MB avatars; prints time and peak memory. Then imports
# a package of one character with a 36 MB picture into the real program; prints how far its processes grow.
# Each step runs in a process of its own, so that its peak is not hidden by an earlier one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../../web"
export PACKAGE_BENCH_FILE="$(mktemp -d)/bench.rpkg"
trap 'rm -rf "$(dirname "$PACKAGE_BENCH_FILE")"' EXIT
for step in baseline build parse; do
  PACKAGE_BENCH_STEP=$step npx vitest run --config "$here/vitest.config.ts" --reporter=dot --silent=false 2>&1 | sed 's/\x1b\[[0-9;]*m//g' | grep -E '^(step|package) '
done
# The real program: one character whose avatar is a 36 MB PNG (needs scripts/build.sh; starts its own X
# server when DISPLAY is unset).
source "$here/../x-display.sh"
node "$here/one-picture-bench.mjs"
