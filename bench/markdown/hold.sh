#!/usr/bin/env bash
# In the real program, scrolls one 100 KB message into view whose text makes formatting and layout
# slow, and a plain one of the same size, in alternating rounds; prints the longest main-thread hold.
# Needs the built program (scripts/build.sh); starts its own X server when DISPLAY is unset.
# Set MESSAGE_BYTES to change the size. Usage: bench/markdown/hold.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../x-display.sh"
ROUNDS="${1:-3}" node "$here/main-thread-hold-bench.mjs"
