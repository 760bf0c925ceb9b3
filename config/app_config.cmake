# The application configuration as a generated C++ header: target velomir_app_config (INTERFACE),
# header "velomir_app_config.hpp". The generator checks the data, so a broken table fails the build.
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VELOMIR_CONFIG_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB VELOMIR_CONFIG_FILES CONFIGURE_DEPENDS
  ${VELOMIR_CONFIG_DIR}/*.json ${VELOMIR_CONFIG_DIR}/capabilities/*.json)
set(VELOMIR_APP_CONFIG_OUT ${CMAKE_BINARY_DIR}/generated/velomir_app_config)

# The stamp is the output so that an unchanged header keeps its time and nothing that includes it rebuilds.
add_custom_command(
  OUTPUT ${VELOMIR_APP_CONFIG_OUT}/velomir_app_config.stamp
  BYPRODUCTS ${VELOMIR_APP_CONFIG_OUT}/velomir_app_config.hpp
  COMMAND Python3::Interpreter ${VELOMIR_CONFIG_DIR}/gen_app_config.py
          --config ${VELOMIR_CONFIG_DIR} --output ${VELOMIR_APP_CONFIG_OUT}/velomir_app_config.hpp
  COMMAND ${CMAKE_COMMAND} -E touch ${VELOMIR_APP_CONFIG_OUT}/velomir_app_config.stamp
  DEPENDS ${VELOMIR_CONFIG_FILES} ${VELOMIR_CONFIG_DIR}/gen_app_config.py
  COMMENT "Generating velomir_app_config.hpp from config/"
  VERBATIM)
add_custom_target(velomir_app_config_header DEPENDS ${VELOMIR_APP_CONFIG_OUT}/velomir_app_config.stamp)

add_library(velomir_app_config INTERFACE)
target_include_directories(velomir_app_config INTERFACE ${VELOMIR_APP_CONFIG_OUT})
target_compile_features(velomir_app_config INTERFACE cxx_std_20)
add_dependencies(velomir_app_config velomir_app_config_header)
