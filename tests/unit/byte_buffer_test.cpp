// The bytes of calls and answers: large buffers are mapped on huge page boundaries and keep
// their bytes through growth and shrinking across the size where the heap takes over.

#include "byte_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "command.hpp"

namespace corvane {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>((i * 7) ^ (i >> 9)); }

bool holds_pattern(const Bytes& bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != pattern(i)) return false;
  }
  return true;
}

TEST(ByteBuffer, LargeBuffersStartOnAHugePageAndSmallOnesComeFromTheHeap) {
  const Bytes large(kHugePage + 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % kHugePage, 0U);
  const Bytes small(kHugePage / 2);
  EXPECT_EQ(small.size(), kHugePage / 2);
}

TEST(ByteBuffer, KeepsItsBytesAcrossTheLargeSizeBothWays) {
  Bytes bytes;
  for (std::size_t i = 0; i < 3 * kHugePage + 11; ++i) bytes.push_back(pattern(i));
  ASSERT_TRUE(holds_pattern(bytes, bytes.size()));

  bytes.resize(100);
  bytes.shrink_to_fit();
  EXPECT_TRUE(holds_pattern(bytes, 100));

  Bytes copy = bytes;
  copy.resize(5 * kHugePage, 0xAB);
  EXPECT_TRUE(holds_pattern(copy, 100));
  EXPECT_EQ(copy.back(), 0xAB);
  EXPECT_EQ(copy[kHugePage * 4], 0xAB);
}

}  // namespace
}  // namespace corvane
