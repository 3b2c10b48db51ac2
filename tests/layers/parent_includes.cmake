# An include that climbs out of its folder ("../") would reach another layer
# past the include roots; none is allowed under SOURCE_DIR's src/ and apps/.
cmake_policy(VERSION 3.25)
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp
  ${SOURCE_DIR}/apps/*.h ${SOURCE_DIR}/apps/*.cpp)
set(found)
foreach(f IN LISTS files)
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${f}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes that climb out of their folder:${found}")
endif()
