# The attachment dialog's extension-to-type table, generated from Debian's media-types list.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VELOMIR_MEDIA_TYPES_FILE "/etc/mime.types" CACHE FILEPATH "The media-types list (Debian package media-types)")
if(NOT EXISTS ${VELOMIR_MEDIA_TYPES_FILE})
  message(FATAL_ERROR "${VELOMIR_MEDIA_TYPES_FILE} is missing (install media-types)")
endif()
set(VELOMIR_MEDIA_TYPES_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/media_types_data.cpp)
add_custom_command(
  OUTPUT ${VELOMIR_MEDIA_TYPES_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gen_media_types.py
          --input ${VELOMIR_MEDIA_TYPES_FILE} --output ${VELOMIR_MEDIA_TYPES_CPP}
  DEPENDS ${VELOMIR_MEDIA_TYPES_FILE} ${CMAKE_CURRENT_LIST_DIR}/gen_media_types.py
  COMMENT "Generating the extension-to-type table from ${VELOMIR_MEDIA_TYPES_FILE}"
  VERBATIM)
target_sources(pelora_lib PRIVATE ${VELOMIR_MEDIA_TYPES_CPP})
