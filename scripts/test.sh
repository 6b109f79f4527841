#!/usr/bin/env bash
# Installs what is missing, builds, and runs every suite: host unit tests (under ASan and UBSan), a short
# run of each native fuzz target, page unit tests and the end-to-end tests of the real program under Xvfb.
# Ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
logs="$root/build/test-logs"

bash scripts/install-deps.sh --tests || exit 1
bash scripts/build.sh || exit 1
mkdir -p "$logs"

passed=0
failed=0
add_counts() { passed=$((passed + $1)); failed=$((failed + $2)); }

echo "== host unit tests (ASan + UBSan)"
cmake -S native -B build/sanitize -DCALVORA_SANITIZE=ON -DCALVORA_BUILD_SHELL=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
  cmake --build build/sanitize -j"$(nproc)" >"$logs/sanitize-build.log" 2>&1 || { tail -40 "$logs/sanitize-build.log"; add_counts 0 1; }
if [[ -x build/sanitize/calvora_core_tests ]]; then
  (cd build/sanitize && ctest -j"$(nproc)" --output-on-failure) | tee "$logs/ctest.log"
  total=$(grep -oP 'tests failed out of \K[0-9]+' "$logs/ctest.log" || echo 0)
  bad=$(grep -oP '[0-9]+(?= tests failed out of)' "$logs/ctest.log" || echo 1)
  add_counts $((total - bad)) "$bad"
fi

echo "== host shell tests"
(cd build/native && ctest -L shell --output-on-failure) | tee "$logs/ctest-shell.log"
total=$(grep -oP 'tests failed out of \K[0-9]+' "$logs/ctest-shell.log" || echo 0)
bad=$(grep -oP '[0-9]+(?= tests failed out of)' "$logs/ctest-shell.log" || echo 1)
add_counts $((total - bad)) "$bad"

echo "== native fuzzing (a short run of each target on its corpus; longer: native/fuzz/run.sh <seconds>)"
FUZZ_SEED=1 bash native/fuzz/run.sh 30 | tee "$logs/fuzz.log"
ok=$(grep -c '^fuzz .*: passed' "$logs/fuzz.log")
bad=$(grep -c '^fuzz .*: FAILED\|^fuzz build failed' "$logs/fuzz.log")
add_counts "$ok" "$bad"

echo "== page unit tests"
(cd web && npx vitest run --reporter=default --reporter=json --outputFile="$logs/vitest.json") 2>&1 | tee "$logs/vitest.log"
if [[ -f "$logs/vitest.json" ]]; then
  read -r ok bad < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites||0))' "$logs/vitest.json")
  add_counts "$ok" "$bad"
else
  add_counts 0 1
fi

echo "== test server checks"
node --test --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$logs/servers.tap" tests/servers/ 2>&1 | tee "$logs/servers.log"
ok=$(grep -oP '^# pass \K[0-9]+' "$logs/servers.tap" || echo 0)
bad=$(grep -oP '^# fail \K[0-9]+' "$logs/servers.tap" || echo 1)
add_counts "$ok" "$bad"

echo "== end-to-end tests"
display_number=97
Xvfb ":$display_number" -screen 0 1600x1200x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$logs/openbox.log" 2>&1 &
wm_pid=$!
node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$logs/e2e.tap" tests/e2e/ 2>&1 | tee "$logs/e2e.log"
kill "$wm_pid" "$xvfb_pid" 2>/dev/null
ok=$(grep -oP '^# pass \K[0-9]+' "$logs/e2e.tap" || echo 0)
bad=$(grep -oP '^# fail \K[0-9]+' "$logs/e2e.tap" || echo 1)
add_counts "$ok" "$bad"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
