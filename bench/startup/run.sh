#!/usr/bin/env bash
# Measures the program's start (process start to the settled screen) and its idle memory (UI, web and
# network processes) against a bare WebKitGTK window with the program's view settings showing a small
# page, started by turns. Needs the built program, its bare-window baseline and the frame watcher
# (scripts/build.sh); starts its own X server when DISPLAY is unset.
# Usage: bench/startup/run.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../x-display.sh"
BARE_WINDOW="$here/../../build/native/src/shell/calvora_bare_window" ROUNDS="${1:-5}" node "$here/startup-bench.mjs"
