#!/usr/bin/env bash
# The tests that drive the multi-threaded run time, built with ThreadSanitizer in a build folder of
# their own. Each runner writes RESULTS_DIR/tsan-<runner>.xml and a line "tsan-<runner> <exit status>"
# into RUNNERS_FILE, so that the closing line counts a runner that ends without its report.
#   scripts/run-tsan.sh BUILD_DIR RESULTS_DIR RUNNERS_FILE      (BUILD_ONLY=1: only build)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${1:-build-tsan}; results=${2:-build/test-results}; runners=${3:-/dev/null}
mkdir -p "$results"
results=$(realpath "$results")

# The tests that run on more than one thread, in runners of their own (only with VELOMIR_TSAN): the
# strand and primitive tests of the library, and the commands through the dispatcher on the
# program's run time.
declare -A paths=(
  [kavrin_core_thread_tests]=kavrin-core/tests/kavrin_core_thread_tests
  [pelora_run_time_tests]=src/pelora_run_time_tests
)

fail_report() {
  printf '<?xml version="1.0" encoding="utf-8"?>\n<testsuites><testsuite name="tsan" tests="1" failures="1">'\
'<testcase name="tsan build"><failure message="%s"/></testcase></testsuite></testsuites>\n' "$1" > "$results/tsan.xml"
  echo "tsan: $1" >&2
  echo "tsan 1" >> "$runners"
  exit 1
}

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
    -DVELOMIR_WERROR=ON -DVELOMIR_TSAN=ON -DVELOMIR_UNITY_LIBS=ON -DVELOMIR_UNITY_TESTS=ON \
    -DVELOMIR_LINKER=mold >/dev/null || fail_report "configuring $dir failed"
fi
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target "${!paths[@]}" || fail_report "building $dir failed"
echo "[time] ThreadSanitizer build: $SECONDS s"
[ "${BUILD_ONLY:-}" = 1 ] && exit 0

# Every report is printed and the run goes on; a runner with any report exits 66, which the closing
# line counts as a failure of that runner. Suppressions (uninstrumented system libraries only) are
# in the file beside this script.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4 suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
status=0
for runner in "${!paths[@]}"; do
  name="tsan-$runner"
  rm -f "$results/$name.xml"
  # from the build folder, as the compiler saw the sources
  (cd "$dir" && GTEST_OUTPUT="xml:$results/$name.xml" VELOMIR_SOURCE_DIR="$root" \
    timeout -k 10 "${TSAN_TIMEOUT:-1800}" "./${paths[$runner]}")
  rc=$?
  echo "$name $rc" >> "$runners"
  if [ $rc -ne 0 ]; then
    status=1
    [ $rc -eq 66 ] && echo "tsan: $runner: ThreadSanitizer reported a race (see above)" >&2
  fi
done
exit $status
