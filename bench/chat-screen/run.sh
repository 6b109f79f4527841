#!/usr/bin/env bash
# Opens a chat of 2,000 messages in the real program and streams a reply into it, printing how long
# the opening takes and how much main-thread time one stream part costs the page.
# Needs the built program (scripts/build.sh); starts its own X server when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../x-display.sh"
node "$here/chat-screen-bench.mjs"
