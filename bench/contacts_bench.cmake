# remember_contacts lives in the application library.
target_link_libraries(${name} PRIVATE pelora_lib)
