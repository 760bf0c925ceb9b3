# The TLS trust anchors are the Mozilla roots of Debian's ca-certificates, compiled in, so that
# the system store and SSL_CERT_FILE/SSL_CERT_DIR never decide what the program trusts.
set(VELOMIR_CA_CERT_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH "Folder of the Mozilla root certificates (*.crt)")
file(GLOB KC_TRUST_ROOT_FILES CONFIGURE_DEPENDS "${VELOMIR_CA_CERT_DIR}/*.crt")
if(NOT KC_TRUST_ROOT_FILES)
  message(FATAL_ERROR "no root certificates in ${VELOMIR_CA_CERT_DIR} (install ca-certificates)")
endif()
set(KC_TRUST_ROOTS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/trust_roots_data.cpp)
add_custom_command(
  OUTPUT ${KC_TRUST_ROOTS_CPP}
  COMMAND ${CMAKE_COMMAND} -DCERT_DIR=${VELOMIR_CA_CERT_DIR} -DOUTPUT=${KC_TRUST_ROOTS_CPP}
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/gen_trust_roots.cmake
  DEPENDS ${KC_TRUST_ROOT_FILES} ${CMAKE_CURRENT_LIST_DIR}/scripts/gen_trust_roots.cmake
  COMMENT "Compiling in the Mozilla root certificates"
  VERBATIM)
target_sources(kavrin_core PRIVATE ${KC_TRUST_ROOTS_CPP})
