# Reads libvelto's program headers and fails unless every loadable segment is
# aligned to PAGE_SIZE, in memory and in the file alike, as a loader on a
# system with pages of that size needs.
# Run as: cmake -DREADELF=... -DLIBRARY=... -DPAGE_SIZE=... -P this file
execute_process(COMMAND ${READELF} -lW ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -lW ${LIBRARY} failed (${rc}): ${err}")
endif()
string(REGEX MATCHALL "\n *LOAD [^\n]*" loads "${out}")
list(LENGTH loads n)
if(n EQUAL 0)
  message(FATAL_ERROR "no loadable segment in ${LIBRARY}:\n${out}")
endif()
foreach(load IN LISTS loads)
  # LOAD Offset VirtAddr PhysAddr FileSiz MemSiz Flags Align (Flags may hold a space).
  if(NOT load MATCHES "LOAD +(0x[0-9a-f]+) +(0x[0-9a-f]+) .* (0x[0-9a-f]+)$")
    message(FATAL_ERROR "cannot read the segment: ${load}")
  endif()
  math(EXPR offset "${CMAKE_MATCH_1}")
  math(EXPR vaddr "${CMAKE_MATCH_2}")
  math(EXPR align "${CMAKE_MATCH_3}")
  string(STRIP "${load}" load)
  if(NOT align EQUAL PAGE_SIZE)
    message(FATAL_ERROR "a segment of ${LIBRARY} is aligned to ${align} bytes, not ${PAGE_SIZE}: ${load}")
  endif()
  math(EXPR skew "(${vaddr} - ${offset}) % ${PAGE_SIZE}")
  if(NOT skew EQUAL 0)
    message(FATAL_ERROR "a segment of ${LIBRARY} has its file offset and address ${skew} bytes apart modulo ${PAGE_SIZE}: ${load}")
  endif()
endforeach()
message(STATUS "${n} loadable segments of ${LIBRARY}, each aligned to ${PAGE_SIZE} bytes")
