#!/usr/bin/env bash
# Scrolls a 2,000-message chat from end to start in the real program and the same messages as a
# static page in a bare WebKitGTK window with the program's view settings, by turns, and measures the
# processor time of the three processes and the web process's memory around it.
# Needs the built program and its bare-window baseline (scripts/build.sh); starts its own X server
# when DISPLAY is unset.
# Usage: bench/chat-scroll/run.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../x-display.sh"
BARE_WINDOW="$here/../../build/native/src/shell/calvora_bare_window" ROUNDS="${1:-5}" node "$here/chat-scroll-bench.mjs"
