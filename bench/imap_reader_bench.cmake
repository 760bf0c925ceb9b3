# The libetpan IMAP parser is the baseline of this benchmark only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ETPAN REQUIRED IMPORTED_TARGET libetpan)
target_link_libraries(imap_reader_bench PRIVATE PkgConfig::ETPAN)
