// The listing's answer both ways: read in one pass by the listing's scanner,
// and decoded as a tree whose todos are then read. When the scanner takes an
// answer, the decoder must take it too, within the bound the scanner reckoned
// for it, and give the same four members of every todo, so that the listing
// is the same bytes; the listing written escaped for the response line must
// be the plain listing escaped. When the scanner hands an answer over, the
// handler's text must be the one of the tree.
//
// Input: the app's answer line.
#include "bridge/client.h"
#include "bridge/failure.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/read.h"
#include "tools/answer.h"
#include "tools/due_date.h"
#include "tools/handlers.h"
#include "tools/listing_answer.h"
#include "tools/todo_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kelvo::listing::Allowance;
using kelvo::listing::Text;
using kelvo::listing::Todo;

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const Text& a, const Text& b) { return a.view() == b.view() && a.plain == b.plain; }

/// The listing of `todos`, plain or escaped, with no bound on its memory.
std::string render(const std::vector<Todo>& todos, std::string_view today, const kelvo::TimeZone& zone, bool escaped) {
  Allowance unbounded(std::numeric_limits<std::size_t>::max());
  std::optional<std::string> text = kelvo::renderTodoList(todos, today, zone, escaped, unbounded);
  check(text.has_value());
  return *text;
}

/// The text of a handler's outcome as the response line carries it.
std::string textOf(const kelvo::Outcome& outcome) {
  if (const auto* text = std::get_if<kelvo::TextResult>(&outcome)) {
    if (text->escaped()) return text->text();
    std::string escaped;
    kelvo::json::appendStringContent(escaped, text->text());
    return escaped;
  }
  const auto& failure = std::get<kelvo::ConnectionFailure>(outcome);
  return std::string(
      kelvo::json::getString(kelvo::connectionFailure(failure.reach)[0].as_object(), "text").value_or(""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const kelvo::TimeZone zone = kelvo::currentTimeZone();
  const std::string today = kelvo::todayKey(zone);

  Allowance allowance(kelvo::json::decodeAllowance(size) - size);
  std::optional<kelvo::listing::ScannedTodos> scanned = kelvo::listing::scanAnswer(answer, 0, allowance);
  kelvo::json::Document tree = kelvo::json::decodeObject(answer);
  const kelvo::json::Array* todos = tree ? kelvo::answer::dataObjects(*tree, "todos") : nullptr;
  std::optional<std::string> fromTree;
  if (todos && !todos->empty()) fromTree = render(kelvo::rowsOf(*todos), today, zone, true);

  if (scanned) {
    check(todos != nullptr);
    check(tree.peak() <= scanned->decodeBound());
    const std::vector<Todo> rows = kelvo::rowsOf(*todos);
    check(rows.size() == scanned->todos().size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Todo& a = rows[i];
      const Todo& b = scanned->todos()[i];
      check(same(a.id, b.id) && same(a.title, b.title) && same(a.dueDate, b.dueDate) && same(a.project, b.project));
    }
    if (!rows.empty()) {
      const std::string plain = render(scanned->todos(), today, zone, false);
      std::string expected;
      kelvo::json::appendStringContent(expected, plain);
      check(render(scanned->todos(), today, zone, true) == expected);
      check(*fromTree == expected);
    }
  }

  // The handler, scanner or not, ends as the tree says.
  const kelvo::Bridge bridge(kelvo::appPathsFor("/nonexistent/kelvo-fuzz.sock"),
                             [&](const kelvo::RequestLine&) { return kelvo::ExchangeResult{answer, 0, {}}; });
  const std::string handled = textOf(kelvo::handlers::listTodos({}, bridge));
  if (!todos)
    check(handled == textOf(kelvo::ConnectionFailure{}));
  else if (todos->empty())
    check(handled == "미완료 할 일 없음");
  else
    check(handled == *fromTree);
  return 0;
}
