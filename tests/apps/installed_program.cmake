# Installs the velto program alone into a fresh prefix and runs it from there.
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... [-DRUNNER=...] -P this file

separate_arguments(runner UNIX_COMMAND "${RUNNER}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component program
  --prefix ${prefix} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()
if(NOT EXISTS ${prefix}/bin/velto)
  file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
  message(FATAL_ERROR "no bin/velto under the prefix, which holds: ${installed}")
endif()
# From another folder than the build's, which it must not need.
execute_process(COMMAND ${runner} ${prefix}/bin/velto --version WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^velto ${VERSION}\n")
  message(FATAL_ERROR "the installed velto --version gave ${rc}:\n${out}\n${err}")
endif()
message(STATUS "installed: ${out}")
