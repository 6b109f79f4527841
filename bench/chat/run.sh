#!/usr/bin/env bash
# Streams a 1,000-part reply into a chat of 2,000 messages and prints the cost per stream part.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../../web"
exec npx vitest run --config "$here/vitest.config.ts" --reporter=dot --silent=false
