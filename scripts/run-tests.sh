#!/usr/bin/env bash
# Builds and runs every test runner, then prints one closing line "N passed, N failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
# Each step prints its wall time, so that a slow CI run shows where the time went.
took() { echo "[time] $1: $(( SECONDS - $2 )) s"; }
t=$SECONDS
bash scripts/build.sh "$dir" || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }
results="$dir/test-results"
# Every runner that must leave a report in $results: CTest names its own in its JUnit report, the
# others go into $runners with their exit status. The closing line counts a runner that ends without
# its report (a crash, a time-out) as failed.
runners="$dir/test-runners.txt"
ctest_report="$(realpath "$dir")/ctest-runners.xml"
rm -rf "$results" "$runners" "$ctest_report"; mkdir -p "$results"; : > "$runners"
took build $t
# The fuzz and ThreadSanitizer trees build in the background on idle processor time only (SCHED_IDLE and the
# idle I/O class): the runners, Vitest and the end-to-end suite wait on servers, workers and windows much of
# the time, and whichever of their tasks wakes takes its core back at once. The fuzz and ThreadSanitizer steps
# then find their trees built. A failed pre-build is not counted here: the step builds again and reports it.
idle_only() {
  if chrt --idle 0 true 2>/dev/null && ionice -c 3 true 2>/dev/null; then
    chrt --idle 0 ionice -c 3 nice -n 19 "$@"
  else
    nice -n 19 "$@"
  fi
}
prebuild_log="$dir/prebuild.log"
(
  export BUILD_ONLY=1
  idle_only bash scripts/run-fuzz.sh "${dir}-fuzz" "$dir/prebuild" || echo "fuzz pre-build failed"
  idle_only bash scripts/run-tsan.sh "${dir}-tsan" "$dir/prebuild" /dev/null || echo "ThreadSanitizer pre-build failed"
) > "$prebuild_log" 2>&1 &
prebuild=$!
prebuilt() {  # waits for the background builds, once
  [ -n "$prebuild" ] || return 0
  t=$SECONDS
  wait "$prebuild"; prebuild=
  took "waiting for the fuzz and ThreadSanitizer builds" $t
  grep -E "^\[time\]|pre-build failed" "$prebuild_log"
}
status=0
ran() {  # ran NAME STATUS
  echo "$1 $2" >> "$runners"
  [ "$2" -eq 0 ] || status=1
}
# The C++ runners (unit, integration, gui) through CTest; each writes a JUnit report.
t=$SECONDS
(cd "$dir" && ctest --output-on-failure --timeout 1500 -j "${TEST_JOBS:-2}" --output-junit "$ctest_report") || status=1
took "C++ runners" $t
# The front end's tests, when the front end exists.
if [ -f frontend/package.json ] && [ -d frontend/node_modules ]; then
  t=$SECONDS
  # Vitest's own default leaves a core free, which on two cores is half of them; the background builds
  # take what it leaves idle
  workers=$(nproc); [ "$workers" -le 2 ] || workers=$((workers - 1))
  (cd frontend && npx vitest run --maxWorkers="$workers" --reporter=default --reporter=junit --outputFile.junit="../$results/frontend.xml")
  ran frontend $?
  took "front end" $t; t=$SECONDS
  # the pure tables again in Debian's chromium, whose ICU and decoders differ from Node's
  (cd frontend && npx vitest run -c vitest.chromium.config.ts --reporter=dot --reporter=junit \
    --outputFile.junit="../$results/frontend-chromium.xml")
  ran frontend-chromium $?
  took "front end in chromium" $t
fi
if [ -d tests/e2e ] && [ -x scripts/run-e2e.sh ]; then
  t=$SECONDS
  bash scripts/run-e2e.sh "$dir" "$results"
  ran e2e $?
  took "end to end" $t
fi
# Each fuzz target briefly, when there are any.
prebuilt
if compgen -G "kavrin-core/fuzz/*_fuzz.cpp" >/dev/null; then
  t=$SECONDS
  bash scripts/run-fuzz.sh "${dir}-fuzz" "$results"
  ran fuzz $?
  took "fuzz build and run" $t
fi
# The tests of the multi-threaded run time again, under ThreadSanitizer (their own build folder).
t=$SECONDS
bash scripts/run-tsan.sh "${dir}-tsan" "$results" "$runners" || status=1
took "ThreadSanitizer build and run" $t
python3 scripts/test-summary.py "$results" --ctest "$ctest_report" --runners "$runners" || status=1
exit $status
