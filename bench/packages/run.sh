#!/usr/bin/env bash
# Builds and reads a package of 100 characters with 1 MB avatars; prints time and peak memory.
# Each step runs in a process of its own, so that its peak is not hidden by an earlier one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../../web"
export PACKAGE_BENCH_FILE="$(mktemp -d)/bench.rpkg"
trap 'rm -rf "$(dirname "$PACKAGE_BENCH_FILE")"' EXIT
for step in baseline build parse; do
  PACKAGE_BENCH_STEP=$step npx vitest run --config "$here/vitest.config.ts" --reporter=dot --silent=false 2>&1 | sed 's/\x1b\[[0-9;]*m//g' | grep -E '^(step|package) '
done
