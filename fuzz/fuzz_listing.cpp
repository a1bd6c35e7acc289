// The todo listing of an app's answer both ways: read straight into rows, and
// decoded as a tree whose todos are then read. Where the rows carry the
// answer, the tree must carry it too and the listing must be the same bytes;
// and the listing written escaped for the response line must be the plain
// listing escaped.
//
// Input: the app's answer line.
#include "json/json.h"
#include "tools/answer.h"
#include "tools/due_date.h"
#include "tools/todo_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kToday = "2026-05-29";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const kelvo::TimeZone zone = kelvo::fixedOffsetZone(9 * 3600);

  std::optional<std::string> fromRows;
  const bool carried = kelvo::json::decodeTodoRows(answer, 0, [&](const std::vector<kelvo::json::TodoRow>& rows) {
    std::string plain = kelvo::renderTodoList(rows, kToday, zone);
    std::string escaped = kelvo::renderTodoList(rows, kToday, zone, true);
    std::string expected;
    kelvo::json::appendStringContent(expected, plain);
    check(escaped == expected);
    fromRows = std::move(plain);
  });
  check(carried == fromRows.has_value());

  kelvo::json::Document tree = kelvo::json::decodeObject(answer);
  const kelvo::json::Array* todos = tree ? kelvo::answer::dataObjects(*tree, "todos") : nullptr;
  if (carried) {
    check(todos != nullptr);
    check(kelvo::renderTodoList(kelvo::rowsOf(*todos), kToday, zone) == *fromRows);
  }
  return 0;
}
