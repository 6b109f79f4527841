#!/usr/bin/env bash
# Builds the page, then the host with the page embedded.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd web && npx vite build --logLevel warn)
cmake -S native -B build/native -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build/native -j"$(nproc)"
