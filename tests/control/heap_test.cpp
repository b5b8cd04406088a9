#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform.hpp"

namespace {

// The flags of the mapping holding `address`, and its end, from /proc/self/smaps.
struct Mapping {
  std::uintptr_t end = 0;
  std::string flags;
};
Mapping mapping_of(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  Mapping m;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = address >= lo && address < hi;
      if (inside) m.end = hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      m.flags = line.substr(8) + " ";
      break;
    }
  }
  return m;
}

// The start-up policy marks whole 2 MiB ranges of the heap for huge pages before
// anything is written there, and the heap stays an ordinary heap: blocks taken from it
// keep what is written into them, whatever the thread count later.
TEST(Heap, TheReservedRangesAreMarkedForHugePagesBeforeUse) {
  const shared::HugePageRegion r = shared::prepare_heap(std::size_t{8} << 20);
  if (r.begin == 0) GTEST_SKIP() << "no heap region placed here (another allocator, or no brk heap)";
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  EXPECT_EQ(r.begin % kHuge, 0u);
  EXPECT_EQ(r.end % kHuge, 0u);
  EXPECT_GT(r.end, r.begin);
  EXPECT_LE(r.end - r.begin, std::uintptr_t{8} << 20);

  const Mapping m = mapping_of(r.begin);
  EXPECT_NE(m.flags.find(" hg "), std::string::npos) << m.flags;
  EXPECT_GE(m.end, r.end);

  // A large block (from the new part of the heap, unless an earlier test left a free
  // one as large) holds its values.
  std::vector<double> block(std::size_t{3} << 17);  // 3 MiB
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<double>(i) * 0.5;
  double sum = 0.0;
  for (std::size_t i = 0; i < block.size(); ++i) sum += block[i] - static_cast<double>(i) * 0.5;
  EXPECT_EQ(sum, 0.0);

  // Ordinary use afterwards: many sizes, freed in another order.
  std::vector<void*> held;
  for (std::size_t n = 16; n < (std::size_t{1} << 24); n = n * 3 + 5) held.push_back(std::malloc(n));
  for (void* p : held) EXPECT_NE(p, nullptr);
  for (auto it = held.rbegin(); it != held.rend(); ++it) std::free(*it);
}

}  // namespace
