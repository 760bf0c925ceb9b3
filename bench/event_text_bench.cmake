# The event and answer writers live in the application library.
target_link_libraries(${name} PRIVATE pelora_lib)
