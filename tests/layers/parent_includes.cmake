# An include that climbs out of its folder ("../") would reach another layer
# past the include roots; none is allowed under SRC.
cmake_policy(VERSION 3.25)
file(GLOB_RECURSE files ${SRC}/*.h ${SRC}/*.cpp)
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
