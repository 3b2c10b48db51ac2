# A Java host on the installed JDK: velto's own jar and JNI library, the
# test-only host class (shared with tests/bridge), and a session made by the
# velto program.
find_package(Java COMPONENTS Development REQUIRED)
include(UseJava)

set(CMAKE_JAVA_COMPILE_FLAGS -Xlint:all)
if(VELTO_WERROR)
  list(APPEND CMAKE_JAVA_COMPILE_FLAGS -Werror)
endif()

set(host_session ${CMAKE_CURRENT_BINARY_DIR}/host_session.jsonl)
set(host_avatar ${CMAKE_CURRENT_BINARY_DIR}/host_avatar.vrm)
set(avatar_kind no-avatar)
set(avatar_commands)
if(EXISTS ${PROJECT_SOURCE_DIR}/apps/velto/cli/cmd_make_avatar.cpp)
  set(avatar_kind real-avatar)
  set(avatar_commands COMMAND velto make-avatar ${host_avatar})
endif()
# The avatar must move: the body and face passes are built.
set(expect_motion expect-motion)
add_custom_command(OUTPUT ${host_session}
  ${avatar_commands}
  COMMAND velto make-session ${host_session} --seconds 2 --avatar ${host_avatar}
  DEPENDS velto VERBATIM)
add_custom_target(velto_host_session ALL DEPENDS ${host_session})

add_jar(velto_host_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/java/velto/hosttest/HostTest.java
    ${PROJECT_SOURCE_DIR}/tests/bridge/java/com/quenrik/mobile/sdk/studio/virtual/VirtualHelper.java
  INCLUDE_JARS velto_java)
get_target_property(host_test_jar velto_host_test JAR_FILE)
get_target_property(velto_jar velto_java JAR_FILE)
add_dependencies(velto_host_test velto_capi)

add_test(NAME capi_java_host
  COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Xmx64m -XX:+UseSerialGC -XX:-UsePerfData
    -Djava.library.path=$<TARGET_FILE_DIR:velto_capi>
    -cp ${host_test_jar}:${velto_jar} velto.hosttest.HostTest ${host_session} ${avatar_kind} ${expect_motion})
set(java_env)
if(CMAKE_CXX_FLAGS MATCHES "sanitize=address")
  # The java launcher is not instrumented: the ASan runtime must be preloaded
  # to come first, and libstdc++ with it, so that ASan finds the real
  # __cxa_throw to intercept (the launcher itself links no C++ library). The VM raises SIGSEGV on purpose and handles it itself, and
  # it never frees its memory at exit, so leak checking is off for this test
  # only (the C API's own tests keep it on).
  # GCC's runtime, or clang's shared one (its programs link a static copy).
  set(asan_name libasan.so)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(asan_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${asan_name}
    OUTPUT_VARIABLE asan_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${asan_lib}" OR NOT EXISTS "${asan_lib}")
    message(FATAL_ERROR "the AddressSanitizer runtime ${asan_name} of ${CMAKE_CXX_COMPILER} was not found")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
    OUTPUT_VARIABLE cxx_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(java_env
    "LD_PRELOAD=${asan_lib}:${cxx_lib}"
    "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1")
endif()
set_tests_properties(capi_java_host PROPERTIES LABELS "capi;java" TIMEOUT 120
  ENVIRONMENT "${java_env}"
  FAIL_REGULAR_EXPRESSION "FAIL:|WARNING in native method|WARNING: JNI")
