# The commands live in the application library; the recording shell and memory secrets in its test support.
# mbsync, the export's baseline, comes unpacked in the benchmarks' private prefix (scripts/bench-deps.sh).
target_link_libraries(${name} PRIVATE pelora_lib)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src/tests)
set(VELOMIR_BENCH_PREFIX ${CMAKE_BINARY_DIR}/prefix CACHE PATH "Private prefix of the benchmarks' baselines")
if(NOT EXISTS ${VELOMIR_BENCH_PREFIX}/root/usr/bin/mbsync)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/bench-deps.sh ${VELOMIR_BENCH_PREFIX}
    RESULT_VARIABLE bench_deps_status)
  if(NOT bench_deps_status EQUAL 0)
    message(FATAL_ERROR "scripts/bench-deps.sh could not prepare ${VELOMIR_BENCH_PREFIX}")
  endif()
endif()
target_compile_definitions(${name} PRIVATE VELOMIR_BENCH_MBSYNC="${VELOMIR_BENCH_PREFIX}/root/usr/bin/mbsync")
