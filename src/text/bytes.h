// Copies, comparisons and searches of bytes that stay inline. The hot paths
// (the answer's receive, the listing) handle many strings of a few dozen
// bytes, for which a call of the C library's memcpy, memcmp or memchr costs
// more than the work itself, and some C libraries do those byte by byte or
// with a slow start for short strings. Searches look at 16 bytes at a time
// (SSE2 on x86-64, NEON on ARM, a plain loop elsewhere) and never read
// outside the range they are given.
#ifndef KELVO_TEXT_BYTES_H
#define KELVO_TEXT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace kelvo::text {

/// Copies `n` bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two words
/// that may overlap.
template <typename Word>
[[gnu::always_inline]] inline void copyTwoWords(char* to, const char* from, std::size_t n) {
  Word head, tail;
  __builtin_memcpy(&head, from, sizeof head);
  __builtin_memcpy(&tail, from + n - sizeof tail, sizeof tail);
  __builtin_memcpy(to, &head, sizeof head);
  __builtin_memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

/// Copies `n` < 16 bytes; the ranges do not overlap.
[[gnu::always_inline]] inline void copyShort(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    copyTwoWords<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copyTwoWords<std::uint32_t>(to, from, n);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

/// Copies `n` bytes; the ranges do not overlap. Up to 64 bytes in blocks of
/// 16 at fixed places, some of which may overlap, and no loop (a compiler
/// turns a copying loop back into a call of memcpy).
[[gnu::always_inline]] inline void copyBytes(char* to, const char* from, std::size_t n) {
  if (n < 16) {
    copyShort(to, from, n);
  } else if (n <= 32) {
    __builtin_memcpy(to, from, 16);
    __builtin_memcpy(to + n - 16, from + n - 16, 16);
  } else if (n <= 64) {
    __builtin_memcpy(to, from, 32);
    __builtin_memcpy(to + n - 32, from + n - 32, 32);
  } else {
    std::memcpy(to, from, n);
  }
}

/// Sixteen bytes at a time: a mask of those bytes that match, and the first
/// of them.
struct Block {
#if defined(__SSE2__)
  using Mask = unsigned;
  static constexpr unsigned kBitsPerByte = 1;
  __m128i bytes;
  explicit Block(const char* at) : bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))) {}
  Mask equal(char c) const { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))); }
  /// The bytes below 0x20, the control characters.
  Mask control() const {
    const __m128i limit = _mm_set1_epi8(0x1f);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, limit), limit)));
  }
  bool differs(const Block& other) const { return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, other.bytes)) != 0xFFFF; }
#elif defined(__ARM_NEON)
  using Mask = std::uint64_t;  // four bits a byte
  static constexpr unsigned kBitsPerByte = 4;
  uint8x16_t bytes;
  explicit Block(const char* at) : bytes(vld1q_u8(reinterpret_cast<const std::uint8_t*>(at))) {}
  static Mask maskOf(uint8x16_t matches) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(matches), 4)), 0);
  }
  Mask equal(char c) const { return maskOf(vceqq_u8(bytes, vdupq_n_u8(static_cast<std::uint8_t>(c)))); }
  Mask control() const { return maskOf(vcleq_u8(bytes, vdupq_n_u8(0x1f))); }
  bool differs(const Block& other) const { return vmaxvq_u8(veorq_u8(bytes, other.bytes)) != 0; }
#else
  using Mask = std::uint32_t;
  static constexpr unsigned kBitsPerByte = 1;
  unsigned char bytes[16];
  explicit Block(const char* at) { std::memcpy(bytes, at, 16); }
  template <typename Test>
  Mask where(Test test) const {
    Mask mask = 0;
    for (unsigned i = 0; i < 16; ++i) mask |= Mask(test(bytes[i])) << i;
    return mask;
  }
  Mask equal(char c) const {
    return where([c](unsigned char b) { return b == static_cast<unsigned char>(c); });
  }
  Mask control() const {
    return where([](unsigned char b) { return b < 0x20; });
  }
  bool differs(const Block& other) const { return std::memcmp(bytes, other.bytes, 16) != 0; }
#endif
  /// The offset of the first byte a nonzero mask marks.
  static std::size_t first(Mask mask) { return static_cast<std::size_t>(__builtin_ctzll(mask)) / kBitsPerByte; }
};

/// Whether the `n` bytes at `a` and at `b` are the same, sizeof(Word) <= n <=
/// 2 * sizeof(Word), compared as two words that may overlap.
template <typename Word>
[[gnu::always_inline]] inline bool sameTwoWords(const char* a, const char* b, std::size_t n) {
  Word headA, headB, tailA, tailB;
  __builtin_memcpy(&headA, a, sizeof headA);
  __builtin_memcpy(&headB, b, sizeof headB);
  __builtin_memcpy(&tailA, a + n - sizeof tailA, sizeof tailA);
  __builtin_memcpy(&tailB, b + n - sizeof tailB, sizeof tailB);
  return headA == headB && tailA == tailB;
}

/// Whether the `n` bytes at `a` and at `b` are the same. Up to 16 bytes as
/// words that may overlap, longer ones as blocks of 16 (a compiler turns a
/// comparing loop of bytes or words into a call of memcmp).
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) {
    for (; n > 16; a += 16, b += 16, n -= 16)
      if (Block(a).differs(Block(b))) return false;
    return !Block(a + n - 16).differs(Block(b + n - 16));
  }
  if (n >= 8) return sameTwoWords<std::uint64_t>(a, b, n);
  if (n >= 4) return sameTwoWords<std::uint32_t>(a, b, n);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

/// The first byte in [from, end) for which `matches(Block)` marks a match,
/// or `end`; `filler` is a byte that never matches. The bytes after the last
/// whole block are looked at in one block more: the last 16 bytes of the
/// range, or a copy of a shorter range filled up with `filler`.
template <typename Matches>
[[gnu::always_inline]] inline const char* findFirst(const char* from, const char* end, Matches matches, char filler) {
  const char* p = from;
  for (; end - p >= 16; p += 16)
    if (Block::Mask mask = matches(Block(p))) return p + Block::first(mask);
  if (p == end) return end;
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (end - from >= 16) {
    // The block that ends at the end, less the bytes already looked at.
    const Block::Mask mask = matches(Block(end - 16)) >> ((16 - left) * Block::kBitsPerByte);
    return mask ? p + Block::first(mask) : end;
  }
  char bytes[16];
  std::memset(bytes, filler, sizeof bytes);
  copyShort(bytes, p, left);
  const Block::Mask mask = matches(Block(bytes));
  return mask ? p + Block::first(mask) : end;
}

/// The first `c` in [from, end), or `end`.
inline const char* findByte(const char* from, const char* end, char c) {
  return findFirst(from, end, [c](const Block& block) { return block.equal(c); }, static_cast<char>(c ^ 1));
}

}  // namespace kelvo::text

#endif
