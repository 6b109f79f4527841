#!/usr/bin/env bash
# Exports, resets and imports a library of 1,000 chats of 200 messages (about 100 MB) in the real
# program, printing each operation's time beside the host's plain whole-file write and read of the
# same text, and the page process's memory peak during the import beside the file's size.
# Needs the built program (scripts/build.sh); starts its own X server when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../x-display.sh"
node "$here/exchange-bench.mjs"
