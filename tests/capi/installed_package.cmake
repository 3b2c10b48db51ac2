# Installs velto into a fresh prefix and builds the C example against it,
# once with find_package(velto) and once with pkg-config, running both.
# Run as: cmake -DBUILD_DIR=... -DEXAMPLES_DIR=... -DWORK_DIR=... -P this file
# A cross build passes its TOOLCHAIN_FILE and the RUNNER (the emulator) that
# starts the programs built.

separate_arguments(runner UNIX_COMMAND "${RUNNER}")
set(toolchain)
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/velto/velto.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()

# find_package(velto) -> velto::velto
run(${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} ${toolchain}
  "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${runner} ${WORK_DIR}/build/embed)
if(NOT last_output MATCHES "event: module loaded")
  message(FATAL_ERROR "the example built with find_package printed:\n${last_output}")
endif()

# pkg-config
file(GLOB_RECURSE pc_files ${prefix}/*/velto.pc)
list(LENGTH pc_files n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one velto.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs velto)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
run(${PKG_CONFIG} --variable=libdir velto)
string(STRIP "${last_output}" libdir)
run(${C_COMPILER} ${c_flags} ${EXAMPLES_DIR}/embed.c ${flags} -Wl,-rpath,${libdir}
  -o ${WORK_DIR}/embed_pkgconfig)
run(${runner} ${WORK_DIR}/embed_pkgconfig)
if(NOT last_output MATCHES "event: module loaded")
  message(FATAL_ERROR "the example built with pkg-config printed:\n${last_output}")
endif()
message(STATUS "installed package usable through find_package and pkg-config")
