#!/usr/bin/env bash
# Streams replies into a long and a short chat in the real program and prints the main-thread CPU
# time one stream part costs the web process and the host, the short chat being the baseline.
# Needs the built program (scripts/build.sh); starts its own X server when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../x-display.sh"
node "$here/chat-stream-bench.mjs"
