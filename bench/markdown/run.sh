#!/usr/bin/env bash
# Formats a corpus of pathological messages and a plain message of the same size the way the page does
# (worker parse within its budget, sanitised on the page); prints the worst times beside the plain one.
# Set MESSAGE_BYTES to change the size (default 16,000), ROUNDS the formattings per text (default 3).
# Then formats a growing reply at every part, whole each time beside reusing its settled blocks.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../../web"
exec npx vitest run --config "$here/vitest.config.ts" --reporter=dot --silent=false
