#!/usr/bin/env bash
# Builds and runs every test runner, then prints one closing line "N passed, N failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
bash scripts/build.sh "$dir" || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }
results="$dir/test-results"
rm -rf "$results"; mkdir -p "$results"
status=0
# The C++ runners (unit, integration, gui) through CTest; each writes a JUnit report.
(cd "$dir" && ctest --output-on-failure --timeout 1500 -j "${TEST_JOBS:-2}") || status=1
# The front end's tests, when the front end exists.
if [ -f frontend/package.json ] && [ -d frontend/node_modules ]; then
  (cd frontend && npx vitest run --reporter=default --reporter=junit --outputFile.junit="../$results/frontend.xml") || status=1
  # the pure tables again in Debian's chromium, whose ICU and decoders differ from Node's
  (cd frontend && npx vitest run -c vitest.chromium.config.ts --reporter=dot --reporter=junit \
    --outputFile.junit="../$results/frontend-chromium.xml") || status=1
fi
if [ -d tests/e2e ] && [ -x scripts/run-e2e.sh ]; then
  bash scripts/run-e2e.sh "$dir" "$results" || status=1
fi
# Each fuzz target briefly, when there are any.
bash scripts/run-fuzz.sh "${dir}-fuzz" "$results" || status=1
python3 scripts/test-summary.py "$results" || status=1
exit $status
