// Heap allocations made by this process so far. A program that links
// counting_allocator.cpp replaces the global operator new (every form) with a
// counting one, so a test or benchmark can check that steady work allocates
// nothing. Such a program keeps whole the sanitizers' checks of new against
// delete, since every form is replaced alike.
#pragma once

namespace velto_test {

long Allocations();

}  // namespace velto_test
