#!/usr/bin/env bash
# Measures the program's start (process start to the first page's content) and its idle memory (UI,
# web and network processes) against a bare WebKitGTK window showing a small page, in the same run.
# Needs the built program (scripts/build.sh); starts its own X server when DISPLAY is unset.
# Usage: bench/startup/run.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/build/bench-startup"
mkdir -p "$out"
cc -O2 -Wall -Wextra -o "$out/bare-window" "$here/bare-window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
if [[ -z "${DISPLAY:-}" ]]; then
  display=":$((90 + RANDOM % 9))"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null' EXIT
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
BARE_WINDOW="$out/bare-window" ROUNDS="${1:-5}" node "$here/startup-bench.mjs"
