// The C allocator's calls made by this process so far. A program that links
// counting_malloc.cpp puts counting forms of malloc, calloc, realloc and the
// aligned allocations in front of glibc's own, so that a library's
// allocations are counted whatever it calls (operator new reaches them too).
// Where a sanitizer brings its own allocator, nothing is put in front of it
// and MallocCalls() is -1.
#pragma once

namespace velto_test {

long MallocCalls();

}  // namespace velto_test
