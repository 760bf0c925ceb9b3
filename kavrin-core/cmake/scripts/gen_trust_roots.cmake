# cmake -DCERT_DIR=... -DOUTPUT=... -P gen_trust_roots.cmake
# Writes one raw string literal per certificate, in a stable (sorted) order.
file(GLOB certs "${CERT_DIR}/*.crt")
list(SORT certs)
list(LENGTH certs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${CERT_DIR}")
endif()
set(body "")
foreach(cert IN LISTS certs)
  file(READ "${cert}" pem)
  string(FIND "${pem}" ")PEM\"" bad)
  if(NOT bad EQUAL -1)
    message(FATAL_ERROR "unexpected text in ${cert}")
  endif()
  get_filename_component(name "${cert}" NAME)
  string(APPEND body "    // ${name}\n    R\"PEM(${pem})PEM\",\n")
endforeach()
set(tmp "${OUTPUT}.tmp")
file(WRITE "${tmp}" "// Generated at build time from ${CERT_DIR}; do not edit.\n"
  "#include \"net/trust_roots.hpp\"\n\n"
  "namespace kavrin_core::net {\nnamespace {\nconstexpr std::string_view kRoots[] = {\n${body}};\n}  // namespace\n\n"
  "std::span<const std::string_view> mozilla_trust_roots() noexcept { return kRoots; }\n\n"
  "}  // namespace kavrin_core::net\n")
file(RENAME "${tmp}" "${OUTPUT}")
