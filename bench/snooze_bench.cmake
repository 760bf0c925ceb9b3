# The scheduler lives in the application library; the recording shell and memory secrets in its
# test support.
target_link_libraries(${name} PRIVATE pelora_lib)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src/tests)
