#!/usr/bin/env bash
# Streams replies into a long and a short chat in the real program, taking turns, and prints the CPU
# time one stream part costs every thread of its three processes, the short chat being the baseline.
# Needs the built program (scripts/build.sh); starts its own X server when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../x-display.sh"
node "$here/chat-stream-bench.mjs"
