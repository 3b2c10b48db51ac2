// Memory about to be freed, handed back to the system first. glibc keeps the
// pages of a block freed in the middle of its heap resident, so work that
// frees as much as it fills (a document's arrays moving into assets) would
// otherwise peak at the sum of both.
#pragma once

#include <cstddef>

namespace velto {

// Gives the system the whole pages inside [data, data + bytes), a block the
// caller owns and is about to free; its contents are lost. The bytes at
// either end that the allocator writes on free keep their pages. One system
// call; returns the bytes given back (0 where the system offers no such
// call, or the block holds no whole page).
size_t ReturnPages(void* data, size_t bytes);

// Gives the allocator's free pages back to the system, where the allocator
// offers that (glibc), for what ReturnPages cannot reach: blocks under a
// page, and the ends of the others. It walks the allocator's free lists, so
// it is for after megabytes, not for every free.
void ReturnFreeMemory();

}  // namespace velto
