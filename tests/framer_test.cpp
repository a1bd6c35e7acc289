// Line framing over arbitrary chunkings.
#include "server/framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

std::vector<std::string> feed(const std::vector<std::string>& chunks) {
  LineFramer framer;
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) {
    framer.append(chunk);
    while (auto line = framer.nextLine()) {
      lines.emplace_back(*line);
      framer.releaseConsumed();  // as the read loop does after decoding each line
    }
  }
  return lines;
}

TEST(Framer, CutsAtEachLineFeedWhateverTheChunks) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(feed({"a\nb\n"}), (Lines{"a", "b"}));
  EXPECT_EQ(feed({"a", "b", "\nc"}), (Lines{"ab"}));  // unterminated c stays pending
  EXPECT_EQ(feed({"\n\n", "x\r\n"}), (Lines{"", "", "x\r"}));  // CR stays part of the line
  EXPECT_EQ(feed({"", "a\n", ""}), (Lines{"a"}));
}

TEST(Framer, EverySplitPointGivesTheSameLines) {
  const std::string stream = std::string(5000, 'x') + "\n" + "short\n\n" + std::string(4096, 'y') + "\nrest";
  const std::vector<std::string> want{std::string(5000, 'x'), "short", "", std::string(4096, 'y')};
  for (std::size_t cut = 0; cut <= stream.size(); cut += 97) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(feed({stream.substr(0, cut), stream.substr(cut)}), want);
  }
}

TEST(Framer, GivingBackAHugeLinesBufferKeepsWhatFollows) {
  const std::string huge(3 << 20, 'h');
  using Lines = std::vector<std::string>;
  EXPECT_EQ(feed({huge + "\nab", "c\nd", "\n"}), (Lines{huge, "abc", "d"}));
  EXPECT_EQ(feed({huge, "\n1\n2\n3", "\n" + huge + "\n"}), (Lines{huge, "1", "2", "3", huge}));
}

TEST(Framer, ManyLinesInOneChunkAndTheUnterminatedTailKept) {
  std::string chunk;
  for (int i = 0; i < 100000; ++i) chunk += std::to_string(i) + "\n";
  LineFramer framer;
  framer.append(chunk + "tail");
  int n = 0;
  while (auto line = framer.nextLine()) EXPECT_EQ(*line, std::to_string(n++));
  EXPECT_EQ(n, 100000);
  framer.append("\n");
  EXPECT_EQ(framer.nextLine(), "tail");
  EXPECT_EQ(framer.nextLine(), std::nullopt);
}

}  // namespace
}  // namespace kelvo
