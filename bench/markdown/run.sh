#!/usr/bin/env bash
# Formats a corpus of pathological messages and a plain message of the same size; prints the worst
# time beside the plain one (MESSAGE_BYTES sets the size, 16,000 by default); then formats a
# growing reply at every part, whole each time beside reusing its settled blocks.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../../web"
exec npx vitest run --config "$here/vitest.config.ts" --reporter=dot --silent=false
