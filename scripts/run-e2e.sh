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
files=()
for f in "${@:-tests/e2e/}"; do
  if [ -d "$f" ]; then files+=("${f%/}"/*.test.mjs); else files+=("$f"); fi
done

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
# The engine paints its tiles on the processor: on Mesa's software GL its painting threads' contexts add
# to the compositor's, where the crashes below came from.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
command -v openbox >/dev/null || fail_report "openbox is not installed"
parts="$results/e2e-parts"
rm -rf "$parts"; mkdir -p "$parts"
export E2E_PARTS="$parts" E2E_FILES="${files[*]}"

# One file at a time, each with its own report. Under Xvfb the engine's compositor runs on Mesa's
# software GL, which now and then crashes the web process (a segfault in swrast_dri.so) and takes
# every window of the session with it; a file whose run failed so, as the program's log says, runs
# once more, and the log keeps the word of it. Any other failure stands.
run_files() {
  local status=0 f name s try
  for f in $E2E_FILES; do
    name=$(basename "$f" .test.mjs)
    for try in 1 2; do
      node --test --test-concurrency=1 \
        --test-reporter=junit --test-reporter-destination="$E2E_PARTS/$name.xml" \
        --test-reporter=spec --test-reporter-destination=stdout \
        "$f" 2>&1 | tee "$E2E_PARTS/$name.log"
      s=${PIPESTATUS[0]}
      if [ "$s" -ne 0 ] && [ $try -eq 1 ] && grep -q "ended: it crashed" "$E2E_PARTS/$name.log"; then
        echo "e2e: $f: the engine's web process crashed during the run; running the file once more"
        continue
      fi
      break
    done
    [ "$s" -eq 0 ] || status=1
  done
  return $status
}

# One window manager for the whole run, inside the display: minimising, focus and placement need one.
# tall enough for a compose window at its last step, (400, 360), to stay whole on the screen
# (xvfb-run is a POSIX shell script, which passes on no exported function: the function goes in the text)
xvfb-run -a -s "-screen 0 1920x1200x24" bash -c "$(declare -f run_files)"'
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  run_files
  status=$?
  kill $wm 2>/dev/null
  wait $wm 2>/dev/null
  exit $status'
status=$?

# the files' reports as one, e2e.xml; a file that left no readable report counts as one failure
python3 - "$parts" "$report" $E2E_FILES <<'EOF' || status=1
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

parts, report, files = Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
out = ET.Element("testsuites")
for f in files:
    name = Path(f).name.removesuffix(".test.mjs")
    try:
        out.extend(list(ET.parse(parts / f"{name}.xml").getroot()))
    except (OSError, ET.ParseError):
        suite = ET.SubElement(out, "testsuite", name=name, tests="1", failures="1")
        case = ET.SubElement(suite, "testcase", name=f"{f} (no report)")
        ET.SubElement(case, "failure", message=f"{f} ended without a readable report")
ET.ElementTree(out).write(report, encoding="utf-8", xml_declaration=True)
EOF
exit $status
