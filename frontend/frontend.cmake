# The web front end embedded in the executable: `npm run build` into frontend/dist/, then every file of
# dist/ compiled into a GResource under the prefix of config/app.json (build.frontendResourcePrefix).
# Target velomir_frontend_resources (STATIC): header "velomir_frontend_resources.h";
# call velomir_frontend_register_resource() once before serving pages.
# Also brings in the configuration header target velomir_app_config.
include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/../config/app_config.cmake)

set(VELOMIR_FRONTEND_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(VELOMIR_NPM npm REQUIRED)
find_program(VELOMIR_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELOMIR_FRONTEND_GIO REQUIRED IMPORTED_TARGET gio-2.0)
if(NOT EXISTS ${VELOMIR_FRONTEND_DIR}/node_modules)
  message(WARNING "frontend/node_modules is missing: run scripts/install-deps.sh (npm ci) before building")
endif()

file(READ ${VELOMIR_CONFIG_DIR}/app.json _velomir_app_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELOMIR_CONFIG_DIR}/app.json)
string(JSON VELOMIR_FRONTEND_RESOURCE_PREFIX GET ${_velomir_app_json} build frontendResourcePrefix)

file(GLOB_RECURSE VELOMIR_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${VELOMIR_FRONTEND_DIR}/src/* ${VELOMIR_FRONTEND_DIR}/public/*)
list(APPEND VELOMIR_FRONTEND_SOURCES
  ${VELOMIR_FRONTEND_DIR}/index.html ${VELOMIR_FRONTEND_DIR}/package.json ${VELOMIR_FRONTEND_DIR}/package-lock.json
  ${VELOMIR_FRONTEND_DIR}/vite.config.ts ${VELOMIR_FRONTEND_DIR}/tsconfig.json)

set(_velomir_fe_out ${CMAKE_BINARY_DIR}/generated/velomir_frontend)
set(_velomir_fe_xml ${_velomir_fe_out}/velomir_frontend.gresource.xml)
set(_velomir_fe_c ${_velomir_fe_out}/velomir_frontend_resources.c)
set(_velomir_gcr ${VELOMIR_GLIB_COMPILE_RESOURCES} --sourcedir=${VELOMIR_FRONTEND_DIR}/dist
  --c-name=velomir_frontend --manual-register)

add_custom_command(
  OUTPUT ${_velomir_fe_c}
  BYPRODUCTS ${_velomir_fe_xml}
  COMMAND ${VELOMIR_NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -DDIST=${VELOMIR_FRONTEND_DIR}/dist -DPREFIX=${VELOMIR_FRONTEND_RESOURCE_PREFIX}
          -DOUTPUT=${_velomir_fe_xml} -P ${VELOMIR_FRONTEND_DIR}/cmake/gresource_xml.cmake
  COMMAND ${_velomir_gcr} --generate-source --target=${_velomir_fe_c} ${_velomir_fe_xml}
  DEPENDS ${VELOMIR_FRONTEND_SOURCES} ${VELOMIR_FRONTEND_DIR}/cmake/gresource_xml.cmake
  WORKING_DIRECTORY ${VELOMIR_FRONTEND_DIR}
  COMMENT "Building the web front end and embedding frontend/dist/"
  VERBATIM)

add_library(velomir_frontend_resources STATIC ${_velomir_fe_c} ${VELOMIR_FRONTEND_DIR}/cmake/velomir_frontend_resources.h)
target_include_directories(velomir_frontend_resources PUBLIC ${VELOMIR_FRONTEND_DIR}/cmake)
target_link_libraries(velomir_frontend_resources PUBLIC PkgConfig::VELOMIR_FRONTEND_GIO)
target_compile_definitions(velomir_frontend_resources
  PUBLIC VELOMIR_FRONTEND_RESOURCE_PREFIX="${VELOMIR_FRONTEND_RESOURCE_PREFIX}")
