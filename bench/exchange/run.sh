#!/usr/bin/env bash
# Exports, resets and imports a library of 1,000 chats of 200 messages (about 100 MB) in the real
# program, printing each operation's time beside the host's plain whole-file write and read of the
# same text, and the page process's memory peak during the import beside the file's size.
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
node "$here/exchange-bench.mjs"
