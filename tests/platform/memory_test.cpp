// Pages handed back before a block is freed: they leave the process's
// resident memory, and the block's ends, which the allocator writes on free,
// keep what they held.
#include "platform/base/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace velto {
namespace {

long ResidentBytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(ReturnPages, AFilledBlockLeavesResidentMemoryAndKeepsItsEnds) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t kBytes = size_t{8} << 20;
  std::vector<unsigned char> block(kBytes, 0xab);
  const long before = ResidentBytes();
  const size_t returned = ReturnPages(block.data(), block.size());
  EXPECT_GE(returned, kBytes - 3 * page);
  EXPECT_EQ(returned % page, 0u);
  EXPECT_LE(ResidentBytes(), before - static_cast<long>(returned) + static_cast<long>(page) * 64)
      << "the pages stayed resident";
  for (size_t i = 0; i < 64; ++i) {
    ASSERT_EQ(block[i], 0xab) << "byte " << i;
    ASSERT_EQ(block[kBytes - 1 - i], 0xab) << "byte " << kBytes - 1 - i;
  }
}

TEST(ReturnPages, BlocksWithoutAWholePageInsideAreLeftAlone) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(ReturnPages(nullptr, 4 * page), 0u);
  for (const size_t bytes : {size_t{0}, size_t{100}, page, page + 64}) {
    std::vector<unsigned char> block(bytes + 1, 0x5c);
    EXPECT_EQ(ReturnPages(block.data(), bytes), 0u) << bytes;
    EXPECT_EQ(std::memchr(block.data(), 0, block.size()), nullptr) << bytes;
  }
}

}  // namespace
}  // namespace velto
