# asio 1.22 decides between aligned_alloc/free and operator new/delete by whether glibc's macros are
# already defined when its config header is read, so two translation units can disagree and free
# with the wrong function (ASan: alloc-dealloc-mismatch). One choice for everything that links us.
target_compile_definitions(kavrin_core PUBLIC ASIO_DISABLE_STD_ALIGNED_ALLOC)

# g++ 12 reports asio's awaitable frame allocator (its own operator new/delete pair) as mismatched
# once a coroutine gets inlined; the warning is false and would fail every -Werror build of
# coroutine code, in the library and in whatever links it.
target_compile_options(kavrin_core PUBLIC $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
