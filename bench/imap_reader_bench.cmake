# The libetpan IMAP parser is the baseline of this benchmark only. It comes unpacked in a private prefix
# (scripts/bench-deps.sh), never from the system: its Debian package would swap libcurl's TLS flavour.
set(VELOMIR_BENCH_PREFIX ${CMAKE_BINARY_DIR}/prefix CACHE PATH "Private prefix of the benchmarks' baselines")
if(NOT EXISTS ${VELOMIR_BENCH_PREFIX}/lib/pkgconfig/libetpan.pc)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/bench-deps.sh ${VELOMIR_BENCH_PREFIX}
    RESULT_VARIABLE bench_deps_status)
  if(NOT bench_deps_status EQUAL 0)
    message(FATAL_ERROR "scripts/bench-deps.sh could not prepare ${VELOMIR_BENCH_PREFIX}")
  endif()
endif()
find_package(PkgConfig REQUIRED)
# Only the private prefix is searched, so a libetpan of the system is never picked up instead.
set(bench_saved_pc_path "$ENV{PKG_CONFIG_PATH}")
set(bench_saved_pc_libdir "$ENV{PKG_CONFIG_LIBDIR}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} ${VELOMIR_BENCH_PREFIX}/lib/pkgconfig)
# Read the .pc again at every configure (a remade prefix may have changed it), and configure again when it changes.
unset(__pkg_config_checked_ETPAN CACHE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELOMIR_BENCH_PREFIX}/lib/pkgconfig/libetpan.pc)
pkg_check_modules(ETPAN REQUIRED IMPORTED_TARGET libetpan)
set(ENV{PKG_CONFIG_PATH} "${bench_saved_pc_path}")
set(ENV{PKG_CONFIG_LIBDIR} "${bench_saved_pc_libdir}")
target_link_libraries(imap_reader_bench PRIVATE PkgConfig::ETPAN)
