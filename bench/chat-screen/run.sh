#!/usr/bin/env bash
# Opens a chat of 2,000 messages in the real program and streams a reply into it, printing how long
# the opening takes and how much main-thread time one stream part costs the page.
# Needs the built program (scripts/build.sh); starts its own X server when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [[ -z "${DISPLAY:-}" ]]; then
  display=":$((90 + RANDOM % 9))"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null' EXIT
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
node "$here/chat-screen-bench.mjs"
