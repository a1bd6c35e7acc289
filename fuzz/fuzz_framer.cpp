// The line framer against a plain reference: whatever the chunking, the lines
// that come out are exactly the stream cut at each line feed, in order, and
// the unterminated tail is kept: a last line feed brings it out whole.
//
// Input: one byte that seeds the chunk lengths, then the stream.
#include "server/framer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t state = data[0] * 2654435761u + 1;  // chunk lengths from a small generator
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string_view> expected;
  std::size_t begin = 0;
  for (std::size_t lf; (lf = stream.find('\n', begin)) != std::string_view::npos; begin = lf + 1)
    expected.push_back(stream.substr(begin, lf - begin));
  const std::string_view tail = stream.substr(begin);

  kelvo::LineFramer framer;
  std::size_t got = 0, offset = 0;
  while (offset < stream.size()) {
    state = state * 1103515245u + 12345u;
    // Mostly short pieces, sometimes empty ones, sometimes up to 8 KiB.
    std::size_t length = (state >> 16) % 4 == 0 ? (state >> 8) % 8193 : (state >> 8) % 17;
    if (length > stream.size() - offset) length = stream.size() - offset;
    framer.append(stream.substr(offset, length));
    offset += length;
    while (auto line = framer.nextLine()) {
      if (got >= expected.size() || *line != expected[got]) std::abort();
      ++got;
      framer.releaseConsumed();
    }
  }
  if (got != expected.size() || framer.nextLine()) std::abort();
  framer.append("\n");
  auto last = framer.nextLine();
  if (!last || *last != tail || framer.nextLine()) std::abort();
  return 0;
}
