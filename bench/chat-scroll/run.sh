#!/usr/bin/env bash
# Scrolls a 2,000-message chat from end to start in the real program and the same messages as a
# static page in a bare WebKitGTK window, and measures the web process's memory around it.
# Needs the built program (scripts/build.sh); starts its own X server when DISPLAY is unset.
# Usage: bench/chat-scroll/run.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/build/bench-chat-scroll"
mkdir -p "$out"
cc -O2 -Wall -Wextra -o "$out/bare-window" "$root/bench/startup/bare-window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
source "$here/../x-display.sh"
BARE_WINDOW="$out/bare-window" ROUNDS="${1:-3}" node "$here/chat-scroll-bench.mjs"
