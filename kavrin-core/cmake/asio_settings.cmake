# g++ 12 reports asio's awaitable frame allocator (its own operator new/delete pair) as mismatched
# once a coroutine gets inlined; the warning is false and would fail every -Werror build of
# coroutine code, in the library and in whatever links it.
target_compile_options(kavrin_core PUBLIC $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
