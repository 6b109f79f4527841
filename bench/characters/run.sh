#!/usr/bin/env bash
# Opens the character list of 1,000 characters in the real webview, without and with 1 MB avatars.
# Needs a display (DISPLAY) and the built program.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec node "$here/list-bench.mjs"
