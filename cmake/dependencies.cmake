# Every dependency is looked for here, at configure time, so that a missing one
# is named before anything compiles. A required one stops the configure with
# the Debian package that provides it; an optional one says once what is left
# out without it and which package brings it. scripts/install-deps.sh installs
# all of them (scripts/packages.txt).

function(velto_require_found found what package)
  if(NOT ${found})
    message(FATAL_ERROR
      "velto: ${what} not found: install the Debian package ${package} "
      "(scripts/install-deps.sh installs everything velto needs)")
  endif()
endfunction()

function(velto_report_missing what skipped package)
  message(STATUS "velto: ${what} not found, so ${skipped}; the Debian package ${package} enables it")
endfunction()

find_package(Threads REQUIRED)
find_package(PkgConfig QUIET)
velto_require_found(PKG_CONFIG_FOUND "pkg-config" pkg-config)

find_package(simdjson QUIET)
if(NOT simdjson_FOUND AND CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  # Debian's libsimdjson-dev installs for one architecture at a time, so a
  # cross build takes the native package's header, the same for every
  # architecture, and the target's runtime library (libsimdjson14:<arch>,
  # whose version always equals the native one's).
  find_path(VELTO_SIMDJSON_INCLUDE_DIR simdjson.h)
  find_library(VELTO_SIMDJSON_LIBRARY NAMES libsimdjson.so.14)
  if(VELTO_SIMDJSON_INCLUDE_DIR AND VELTO_SIMDJSON_LIBRARY)
    add_library(simdjson::simdjson SHARED IMPORTED)
    set_target_properties(simdjson::simdjson PROPERTIES
      IMPORTED_LOCATION ${VELTO_SIMDJSON_LIBRARY}
      IMPORTED_SONAME libsimdjson.so.14
      INTERFACE_INCLUDE_DIRECTORIES ${VELTO_SIMDJSON_INCLUDE_DIR}
      INTERFACE_COMPILE_DEFINITIONS SIMDJSON_THREADS_ENABLED=1
      INTERFACE_LINK_LIBRARIES Threads::Threads)
    set(simdjson_FOUND TRUE)
  endif()
  velto_require_found(simdjson_FOUND "simdjson for ${CMAKE_LIBRARY_ARCHITECTURE}"
    "libsimdjson-dev (native) with libsimdjson14 for the target")
endif()
velto_require_found(simdjson_FOUND "simdjson" libsimdjson-dev)
find_package(SQLite3 QUIET)
velto_require_found(SQLite3_FOUND "SQLite" libsqlite3-dev)
find_package(TinyGLTF QUIET)
velto_require_found(TinyGLTF_FOUND "tinygltf" libtinygltf-dev)
pkg_check_modules(SPNG QUIET IMPORTED_TARGET spng)
velto_require_found(SPNG_FOUND "libspng" libspng-dev)
pkg_check_modules(TURBOJPEG QUIET IMPORTED_TARGET libturbojpeg)
velto_require_found(TURBOJPEG_FOUND "libjpeg-turbo" libturbojpeg0-dev)
find_package(CLI11 QUIET)
velto_require_found(CLI11_FOUND "CLI11" libcli11-dev)
# The program's motion out to other avatar apps (--vmc), never the library:
# liblo-dev installs for one architecture at a time, so a cross build whose
# target lacks it leaves the output out.
pkg_check_modules(LIBLO QUIET IMPORTED_TARGET liblo)
if(NOT LIBLO_FOUND AND CMAKE_CROSSCOMPILING)
  velto_report_missing("liblo for ${CMAKE_SYSTEM_PROCESSOR}"
    "the velto program is built without --vmc (motion out to other avatar apps)"
    "liblo-dev of that architecture (which replaces the native one)")
else()
  velto_require_found(LIBLO_FOUND "liblo (OSC, for velto's --vmc)" liblo-dev)
endif()
# The camera page's server (velto --camera): Boost.Beast, header-only. A
# cross build whose target lacks it leaves --camera out.
find_package(Boost 1.74 QUIET)
if(NOT Boost_FOUND AND CMAKE_CROSSCOMPILING)
  velto_report_missing("Boost for ${CMAKE_SYSTEM_PROCESSOR}"
    "the velto program is built without --camera (the camera page)" "libboost-dev of that architecture")
else()
  velto_require_found(Boost_FOUND "Boost (Beast, for velto's --camera)" libboost-dev)
endif()

if(VELTO_BUILD_TESTS)
  find_package(GTest QUIET)
  velto_require_found(GTest_FOUND "GoogleTest" libgtest-dev)
  if(NOT TARGET GTest::gmock)
    velto_require_found(FALSE "GoogleMock" libgmock-dev)
  endif()
endif()

if(VELTO_BUILD_BENCH)
  find_package(benchmark QUIET)
  velto_require_found(benchmark_FOUND "Google Benchmark" libbenchmark-dev)
  # The intake benchmark's peer parser.
  find_package(nlohmann_json 3 QUIET)
  velto_require_found(nlohmann_json_FOUND "nlohmann-json" nlohmann-json3-dev)
endif()

if(VELTO_BUILD_RENDER)
  pkg_check_modules(EGL QUIET IMPORTED_TARGET egl)
  velto_require_found(EGL_FOUND "EGL" libegl-dev)
  pkg_check_modules(GLES QUIET IMPORTED_TARGET glesv2)
  velto_require_found(GLES_FOUND "OpenGL ES" libgles-dev)
  # The labels of velto inspect --picture: FreeType and a font file, which the
  # program finds at run time (VELTO_FONT, or DejaVu Sans where Debian puts it).
  find_package(Freetype QUIET)
  velto_require_found(FREETYPE_FOUND "FreeType" libfreetype-dev)
  # ... and the installed fonts for the characters that font lacks.
  find_package(Fontconfig QUIET)
  velto_require_found(Fontconfig_FOUND "fontconfig" libfontconfig-dev)
  if(NOT EXISTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
    velto_report_missing("the DejaVu Sans font"
      "velto inspect --picture needs a font named by --font or VELTO_FONT" fonts-dejavu-core)
  endif()
  find_package(glfw3 QUIET)
  if(NOT glfw3_FOUND)
    velto_report_missing("GLFW" "velto view (the window) is not built" libglfw3-dev)
  endif()
endif()

if(VELTO_BUILD_JNI)
  if(NOT DEFINED ENV{JAVA_HOME} AND EXISTS /usr/lib/jvm/java-17-openjdk-amd64)
    set(ENV{JAVA_HOME} /usr/lib/jvm/java-17-openjdk-amd64)
  endif()
  find_package(JNI QUIET COMPONENTS JVM)
  find_package(Java QUIET COMPONENTS Development)
  if(JNI_FOUND AND Java_FOUND)
    set(VELTO_HAVE_JDK ON)
  elseif(DEFINED ENV{CI})
    # CI must run the JVM tests; skipping them there would hide a broken setup.
    velto_require_found(FALSE "a JDK (JAVA_HOME '$ENV{JAVA_HOME}')" openjdk-17-jdk-headless)
  else()
    velto_report_missing("a JDK" "the JNI bridge, the Java class and their JVM tests are skipped"
      openjdk-17-jdk-headless)
  endif()
endif()

# Programs the build does not need but the demo and some tests do.
find_program(VELTO_FFMPEG ffmpeg)
if(NOT VELTO_FFMPEG)
  velto_report_missing("ffmpeg" "velto play writes PNG frames but no MP4" ffmpeg)
endif()
if(VELTO_BUILD_TESTS)
  find_program(VELTO_XVFB_RUN xvfb-run)
  if(NOT VELTO_XVFB_RUN)
    velto_report_missing("xvfb-run" "the window tests of velto view skip" xvfb)
  endif()
  find_program(VELTO_NODE node)
  if(NOT VELTO_NODE)
    velto_report_missing("node" "the glTF validator tests skip" "nodejs (with npm)")
  endif()
endif()
