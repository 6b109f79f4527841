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
source "$here/../x-display.sh"
BARE_WINDOW="$out/bare-window" ROUNDS="${1:-5}" node "$here/startup-bench.mjs"
