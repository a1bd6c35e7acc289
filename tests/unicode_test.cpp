// User-perceived characters, NFC and the text order.
#include "text/unicode.h"

#include "support/harness.h"

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

using test::repeat;
using testing::compareText;

TEST(Characters, CutsAtGraphemeClusters) {
  const std::string family = "👨‍👩‍👧‍👦";     // one ZWJ sequence
  const std::string thumb = "👍🏽";           // emoji with a skin-tone modifier
  const std::string flag = "🇰🇷";            // a regional-indicator pair
  const std::string jamo = "\u1112\u1161\u11AB";  // 한 as conjoining jamo
  const std::string eAcute = "e\u0301";
  struct Case {
    std::string text;
    std::size_t count;
    std::string first3, last2;
  };
  const Case cases[] = {
      {"abcdef", 6, "abc", "ef"},
      {"ab", 2, "ab", "ab"},
      {"", 0, "", ""},
      {"한국어문장", 5, "한국어", "문장"},
      {family + thumb + flag + "x", 4, family + thumb + flag, flag + "x"},
      {jamo + jamo + "a", 3, jamo + jamo + "a", jamo + "a"},
      {eAcute + eAcute + eAcute + eAcute, 4, eAcute + eAcute + eAcute, eAcute + eAcute},
      {"a\r\nb", 3, "a\r\nb", "\r\nb"},
      {"abc\u0301d", 4, "abc\u0301", "c\u0301d"},  // a mark right after the cut joins the last character
      {"ab\r\nc", 4, "ab\r\n", "\r\nc"},
      // Hangul syllables are characters of their own, but for a jamo or a mark after one.
      {"다음 주 12", 7, "다음 ", "12"},
      {"한\u11AB국어", 3, "한\u11AB국어", "국어"},  // a final consonant joins the syllable before it
      {"가\u0301나다", 3, "가\u0301나다", "나다"},
      {"가나\r\n다", 4, "가나\r\n", "\r\n다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(characterCount(c.text), c.count);
    EXPECT_EQ(firstCharacters(c.text, 3), c.first3);
    EXPECT_EQ(lastCharacters(c.text, 2), c.last2);
  }
}

TEST(TextOrder, CanonicalEquivalenceThenCodePoints) {
  EXPECT_EQ(compareText("\u1112\u1161\u11AB", "한"), 0);
  EXPECT_EQ(compareText("e\u0301", "\u00e9"), 0);
  EXPECT_LT(compareText("2026-05-27", "2026-05-29"), 0);
  EXPECT_LT(compareText("2026-05-29", "9999-99-99"), 0);
  EXPECT_LT(compareText("9999-99-99", "abc"), 0);
  EXPECT_LT(compareText("ab", "abc"), 0);  // a proper prefix first
  EXPECT_LT(compareText("Z", "a"), 0);
  EXPECT_LT(compareText("z", "기타"), 0);
  EXPECT_GT(compareText("\U0001F600", "\uFFFF"), 0);  // code points, not UTF-16 units
  EXPECT_EQ(nfc("e\u0301"), "\u00e9");
}

TEST(TextOrder, HangulSyllablesNextToJamoAndMarksStillCompose) {
  // Syllables and ASCII are already composed; whatever follows them may not be.
  struct Case {
    std::string in, composed;
  };
  const Case cases[] = {
      {"한국어 memo", "한국어 memo"},
      {"가\u11A8", "각"},                    // an LV syllable and a trailing consonant
      {"\u1100\u1161", "가"},                // leading consonant and vowel
      {"각\u11A8", "각\u11A8"},              // an LVT syllable takes no further consonant
      {"한\u0301", "한\u0301"},              // a mark after a syllable stays
      {"\uAC00\uD7A3\uD7A4", "\uAC00\uD7A3\uD7A4"},  // the last syllable, then a non-syllable
      {"\u212B", "\u00C5"},                  // a singleton outside both: the angstrom sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(nfc(c.in), c.composed);
    EXPECT_EQ(compareText(c.in, c.composed), 0);
  }
  EXPECT_LT(compareText("가", "가\u11A8"), 0);
}

TEST(Nfc, RunsOfMoreThanThirtyMarksAreBrokenByAGraphemeJoiner) {
  const std::string cgj = "\u034F", acute = "\u0301", below = "\u0316";  // classes 230 and 220
  struct Case {
    std::string in, composed;
  };
  const Case cases[] = {
      {"a" + repeat(below, 30), "a" + repeat(below, 30)},
      {"a" + repeat(below, 31), "a" + repeat(below, 30) + cgj + below},
      {"a" + repeat(below, 61), "a" + repeat(below, 30) + cgj + repeat(below, 30) + cgj + below},
      // The first mark still composes; marks are ordered within each part only.
      {"e" + repeat(acute, 31), "\u00e9" + repeat(acute, 29) + cgj + acute},
      {"P" + repeat(acute, 40) + repeat(below, 40),
       "\u1E54" + repeat(acute, 29) + cgj + repeat(below, 20) + repeat(acute, 10) + cgj + repeat(below, 20)},
      {"\uD55C" + repeat(acute, 31), "\uD55C" + repeat(acute, 30) + cgj + acute},  // after a Hangul syllable
      // A starter, ASCII or not, ends a run.
      {"a" + repeat(acute, 20) + "b" + repeat(acute, 20), "\u00e1" + repeat(acute, 19) + "b" + repeat(acute, 20)},
      {"a" + repeat(acute, 20) + "\u4E00" + repeat(acute, 20),
       "\u00e1" + repeat(acute, 19) + "\u4E00" + repeat(acute, 20)},
      // Marks inside a character's decomposition count: U+0344 is two, U+01D8 ends in two.
      {"a" + repeat("\u0344", 16), "\u00e4" + acute + repeat("\u0308\u0301", 14) + cgj + "\u0308\u0301"},
      {"\u01D8" + repeat(acute, 29), "\u01D8" + repeat(acute, 28) + cgj + acute},
      // Canonical order within a run of 30 is unchanged.
      {"a" + repeat(acute, 15) + repeat(below, 15), "\u00e1" + repeat(below, 15) + repeat(acute, 14)},
      // Not UTF-8: left as it is.
      {"a" + repeat(acute, 40) + "\xff", "a" + repeat(acute, 40) + "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(nfc(c.in), c.composed);
    EXPECT_EQ(nfc(c.composed), c.composed);
    EXPECT_EQ(compareText(c.in, c.composed), 0);
  }
  // Equivalent orderings of one run of up to 30 marks are still one text.
  EXPECT_EQ(compareText("a" + repeat(acute + below, 15), "a" + repeat(below, 15) + repeat(acute, 15)), 0);
  EXPECT_EQ(compareText("a" + repeat(below, 29) + acute, "\u00e1" + repeat(below, 29)), 0);
}

TEST(Trim, WhiteSpaceAndLineEndsOfEveryKind) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"tok\n", "tok"},
      {" \t\r\n\v\ftok en \n", "tok en"},
      {"\u00a0\u3000\u2028\u2029\u0085\u2003tok\u202f\u205f\u1680", "tok"},
      {"\u200btok", "\u200btok"},  // a zero-width space is not white space
      {"\n \n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimWhitespaceAndNewlines(c.in), c.out);
  }
}

TEST(Utf8, StrictValidation) {
  EXPECT_TRUE(isValidUtf8("plain 한글 🔴"));
  EXPECT_FALSE(isValidUtf8("\xff"));
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(isValidUtf8("\xe2\x82"));          // truncated
}

}  // namespace
}  // namespace kelvo::text
