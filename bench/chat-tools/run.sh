#!/usr/bin/env bash
# Opens the chat list over 1,000 chats of 200 messages each and types into the find bar of a
# 2,000-message chat, in the real program, printing each figure beside a baseline of the same run.
# Needs the built program (scripts/build.sh); starts its own X server when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../x-display.sh"
node "$here/chat-tools-bench.mjs"
