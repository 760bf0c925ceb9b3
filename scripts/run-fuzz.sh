#!/usr/bin/env bash
# Builds every libFuzzer target with clang and ASan (clang 14's UBSan cannot compile our coroutines) and runs each briefly on its seed corpus.
# Writes one JUnit test case per target into RESULTS_DIR/fuzz.xml. BUILD_ONLY=1 only builds.
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}; results=${2:-build/test-results}; seconds=${FUZZ_SECONDS:-20}
mkdir -p "$results"
shopt -s nullglob
sources=(kavrin-core/fuzz/*_fuzz.cpp)
[ ${#sources[@]} -gt 0 ] || exit 0
command -v clang++ >/dev/null || { echo "run-fuzz: clang++ missing"; exit 1; }
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1" \
    -DVELOMIR_FUZZ=ON -DVELOMIR_TESTS=OFF -DVELOMIR_UNITY_LIBS=ON -DVELOMIR_LINKER=mold \
    -DCMAKE_CXX_FLAGS="-fsanitize=address" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" >/dev/null || exit 1
fi
targets=()
for s in "${sources[@]}"; do targets+=("$(basename "$s" .cpp)"); done
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target "${targets[@]}" || exit 1
echo "[time] fuzz build: $SECONDS s"
[ "${BUILD_ONLY:-}" = 1 ] && exit 0
xml="$results/fuzz.xml"
# Each target runs alone on a core for its whole time, TEST_JOBS at once: a fuzzer is one thread.
runs=$(mktemp -d)
fuzz_one() {  # fuzz_one TARGET: its test case into $runs/TARGET.xml, its report into $runs/TARGET.err
  local t=$1 corpus="kavrin-core/fuzz/corpus/${1%_fuzz}" work
  work=$(mktemp -d)
  local args=("-max_total_time=$seconds" "-rss_limit_mb=2048" "-timeout=10" "-print_final_stats=0" "-artifact_prefix=$work/")
  mkdir -p "$work/corpus"
  local seeds=(); [ -d "$corpus" ] && seeds=("$corpus")
  if "$dir/kavrin-core/fuzz/$t" "${args[@]}" "$work/corpus" ${seeds[@]+"${seeds[@]}"} >"$work/log" 2>&1; then
    echo "  <testcase classname=\"fuzz\" name=\"$t\"/>" > "$runs/$t.xml"
  else
    echo "  <testcase classname=\"fuzz\" name=\"$t\"><failure message=\"fuzzer found a crash\"/></testcase>" > "$runs/$t.xml"
    { echo "fuzz: $t failed; last lines:"; tail -30 "$work/log"; ls "$work"; } > "$runs/$t.err"
  fi
  rm -rf "$work"
}
parallel=${TEST_JOBS:-2}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  fuzz_one "$t" &
done
wait
failed=0
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo "<testsuite name=\"fuzz\" tests=\"${#targets[@]}\">"
  for t in "${targets[@]}"; do
    if [ -f "$runs/$t.xml" ]; then
      cat "$runs/$t.xml"
    else
      echo "  <testcase classname=\"fuzz\" name=\"$t\"><failure message=\"the fuzzer left no result\"/></testcase>"
    fi
    if [ -f "$runs/$t.err" ] || [ ! -f "$runs/$t.xml" ]; then failed=1; cat "$runs/$t.err" >&2 2>/dev/null; fi
  done
  echo '</testsuite>'
} > "$xml"
rm -rf "$runs"
exit $failed
