#!/usr/bin/env bash
# Formats a corpus of pathological messages and a plain message of the same size; prints the worst
# time beside the plain one. Set MESSAGE_BYTES to change the size (default 16,000).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../../web"
exec npx vitest run --config "$here/vitest.config.ts" --reporter=dot --silent=false
