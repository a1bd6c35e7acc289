// The inline copies, comparisons and searches against a byte loop, for every
// length up to past their largest inline case and every start within a block.
#include "text/bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kelvo::text {
namespace {

constexpr std::size_t kLongest = 140;  // beyond copyBytes' 64 and a few blocks of 16
constexpr std::size_t kStarts = 17;

std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

TEST(Bytes, CopyBytesCopiesEveryLengthFromEveryStart) {
  const std::string source = patterned(kLongest + kStarts);
  for (std::size_t from = 0; from < kStarts; ++from) {
    for (std::size_t to = 0; to < kStarts; to += 5) {
      for (std::size_t n = 0; n <= kLongest; ++n) {
        std::string target(kLongest + 2 * kStarts, '#');
        copyBytes(target.data() + to, source.data() + from, n);
        std::string want(kLongest + 2 * kStarts, '#');
        for (std::size_t i = 0; i < n; ++i) want[to + i] = source[from + i];
        ASSERT_EQ(target, want) << "from " << from << " to " << to << ", " << n << " bytes";
      }
    }
  }
}

TEST(Bytes, SameBytesTellsEveryDifferenceAtEveryPlace) {
  const std::string a = patterned(kLongest + kStarts);
  for (std::size_t start = 0; start < kStarts; ++start) {
    for (std::size_t n = 0; n <= kLongest; ++n) {
      std::string b = a;
      ASSERT_TRUE(sameBytes(a.data() + start, b.data() + start, n)) << n;
      for (std::size_t i = 0; i < n; ++i) {
        b[start + i] ^= 0x40;
        ASSERT_FALSE(sameBytes(a.data() + start, b.data() + start, n)) << n << " bytes, differing at " << i;
        b[start + i] ^= 0x40;
      }
      // Bytes just outside the range do not count.
      if (start > 0) b[start - 1] ^= 0x40;
      b[start + n] ^= 0x40;
      EXPECT_TRUE(sameBytes(a.data() + start, b.data() + start, n)) << n;
    }
  }
}

TEST(Bytes, SearchesFindTheFirstMatchOrTheEndAndReadOnlyTheRange) {
  for (std::size_t n = 0; n <= kLongest; ++n) {
    for (std::size_t start = 0; start < kStarts; ++start) {
      // The range on the heap of its exact size, so that a read past it is an error under ASan.
      std::vector<char> bytes(start + n);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x20 + i % 90);
      const char* begin = bytes.data() + start;
      const char* end = bytes.data() + bytes.size();
      ASSERT_EQ(findByte(begin, end, '\n'), end) << n;
      for (std::size_t at = 0; at < n; ++at) {
        for (char c : {'\n', '"', '\x01', '\x1f'}) {
          bytes[start + at] = c;
          if (c == '\n') {
            ASSERT_EQ(findByte(begin, end, '\n') - begin, static_cast<std::ptrdiff_t>(at)) << n;
          }
          const char* control = findFirst(begin, end, [](const Block& b) { return b.control(); }, ' ');
          ASSERT_EQ(control - begin, c == '"' ? static_cast<std::ptrdiff_t>(n) : static_cast<std::ptrdiff_t>(at))
              << n << " bytes, " << int(c) << " at " << at;
          bytes[start + at] = static_cast<char>(0x20 + (start + at) % 90);
        }
        // Bytes of 0x80 and above are no control characters.
        bytes[start + at] = static_cast<char>(0xC3);
        ASSERT_EQ(findFirst(begin, end, [](const Block& b) { return b.control(); }, ' '), end);
        bytes[start + at] = static_cast<char>(0x20 + (start + at) % 90);
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::text
