#!/usr/bin/env bash
# Opens the chat list over 1,000 chats of 200 messages each and types into the find bar of a
# 2,000-message chat, in the real program, printing each figure beside a baseline of the same run.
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
node "$here/chat-tools-bench.mjs"
