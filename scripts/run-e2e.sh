#!/usr/bin/env bash
# End-to-end tests of the real executable under Xvfb through WebKitWebDriver; writes RESULTS_DIR/e2e.xml.
#   scripts/run-e2e.sh [BUILD_DIR [RESULTS_DIR [TEST_FILE ...]]]   (all of tests/e2e/ without files)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
results=${2:-$build/test-results}
mkdir -p "$results"
results=$(realpath "$results")
report="$results/e2e.xml"
shift 2 2>/dev/null || shift $#
files=("$@"); [ ${#files[@]} -gt 0 ] || files=(tests/e2e/)

fail_report() {
  printf '<?xml version="1.0" encoding="utf-8"?>\n<testsuites><testsuite name="e2e" tests="1" failures="1">'\
'<testcase name="e2e set-up"><failure message="%s"/></testcase></testsuite></testsuites>\n' "$1" > "$report"
  echo "e2e: $1" >&2
  exit 1
}

bin="$build/src/velomir"
[ -x "$bin" ] || fail_report "the executable $bin is not built"
command -v WebKitWebDriver >/dev/null || fail_report "WebKitWebDriver is not installed"
command -v xvfb-run >/dev/null || fail_report "xvfb-run is not installed"
if [ ! -d tests/e2e/node_modules ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || fail_report "npm ci failed in tests/e2e"
fi

export VELOMIR_BIN=$(realpath "$bin")
export E2E_RESULTS="$results"
# GTK and WebKit keep caches until exit; the program ends with _exit, but a sanitizer build may still report.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export NO_COLOR=1
command -v openbox >/dev/null || fail_report "openbox is not installed"
# One window manager for the whole run, inside the display: minimising, focus and placement need one.
export E2E_REPORT="$report" E2E_FILES="${files[*]}"
# tall enough for a compose window at its last step, (400, 360), to stay whole on the screen
xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  node --test --test-concurrency=1 \
    --test-reporter=junit --test-reporter-destination="$E2E_REPORT" \
    --test-reporter=spec --test-reporter-destination=stdout \
    $E2E_FILES
  status=$?
  kill $wm 2>/dev/null
  wait $wm 2>/dev/null
  exit $status'
