#!/usr/bin/env bash
# In the real program: scrolls one 100 KB message into view whose text makes formatting and layout
# slow, and a plain one of the same size, in alternating rounds; then opens a chat of many long
# messages of such shapes and pages, wheels and finds through it beside a chat of prose of the same
# sizes (chat-hold-bench.mjs). Prints the longest main-thread holds. Needs the built program
# (scripts/build.sh); starts its own X server, 2000 pixels tall, when DISPLAY is unset. The chat bench
# sizes the window 2000 pixels tall, so a display of your own must be that tall too.
# Set MESSAGE_BYTES to change the single message's size. Usage: bench/markdown/hold.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
X_SCREEN=1280x2000 source "$here/../x-display.sh"
ROUNDS="${1:-3}" node "$here/main-thread-hold-bench.mjs"
ROUNDS="${1:-5}" node "$here/chat-hold-bench.mjs"
