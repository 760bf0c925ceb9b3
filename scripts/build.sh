#!/usr/bin/env bash
# Configures (once) and builds everything. CI builds with warnings as errors and the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
flags=(-G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo})
# CI: warnings as errors and the sanitizers, optimised lightly, the libraries and the test runners
# compiled in batches and linked with mold (the compiler's own linker where it is missing), so that a
# 2-core machine builds in time.
if [ "${CI:-}" = "true" ]; then
  flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
    -DVELOMIR_WERROR=ON -DVELOMIR_SANITIZE=ON -DVELOMIR_UNITY_TESTS=ON -DVELOMIR_UNITY_LIBS=ON
    -DVELOMIR_LINKER=mold)
fi
if [ ! -f "$dir/build.ninja" ]; then cmake -S . -B "$dir" "${flags[@]}" "$@" >/dev/null; fi
# Coroutine-heavy units take about 0.5 GB each to compile: keep the parallelism within memory.
jobs=${JOBS:-$(nproc)}
cmake --build "$dir" -j "$jobs"
