#!/usr/bin/env bash
# What the engine alone charges for a change of the last message: the program's chat page against a
# minimal page and copies of the chat page's DOM, with and without kinds of its CSS, in a bare window.
# Needs the built program and its bare-window baseline (scripts/build.sh); starts its own X server
# when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../x-display.sh"
BARE_WINDOW="$here/../../build/native/src/shell/calvora_bare_window" node "$here/text-change-probe.mjs"
