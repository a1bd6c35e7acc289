// The todo write tools through the real kelvo-mcp against the real stand-in
// app. Their argument checks, the exact requests they send and their texts for
// every answer are transcripts in tests/transcripts/.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {
namespace {

// The marks are spelled as code points so that a variation selector slipped
// into the source cannot go unnoticed.
const std::string kAdded = "\u2713 할 일 추가: ";
const std::string kUpdated = "\u2713 수정: ";
const std::string kCompleted = "\u2713 완료: ";
const std::string kDeleted = "\U0001F5D1 삭제: ";
const std::string kRefused = "\u274C ";

using TodoWriteWithStandin = WithStandin;

// The stand-in looks up open todos by a part of their title; one that is done
// or gone is refused in its own words.
TEST_F(TodoWriteWithStandin, CreateUpdateCompleteDelete) {
  expectTexts(server,
              {
                  {"kelvo_create_todo", R"({"title":"우유 사기","priority":"high"})", kAdded + "\"우유 사기\""},
                  {"kelvo_update_todo", R"({"title":"우유","newTitle":"두유 사기"})", kUpdated + "\"두유 사기\""},
                  {"kelvo_complete_todo", R"({"title":"두유"})", kCompleted + "\"두유 사기\""},
                  {"kelvo_complete_todo", R"({"title":"두유"})", kRefused, true},
                  {"kelvo_create_todo", R"({"title":"빵 사기"})", kAdded + "\"빵 사기\""},
                  {"kelvo_delete_todo", R"({"title":"빵"})", kDeleted + "\"빵 사기\""},
                  {"kelvo_delete_todo", R"({"title":"빵"})", kRefused, true},
              });
}

}  // namespace
}  // namespace kelvo::test
