// The text of "kelvo_list_todos": a count line, then one block per project,
// the projects due soonest first, each todo with its short id, title and due label.
#ifndef KELVO_TOOLS_TODO_LIST_H
#define KELVO_TOOLS_TODO_LIST_H

#include "json/value.h"
#include "tools/due_date.h"
#include "tools/listing_answer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

/// Renders a non-empty list of todos, read into rows (listing::scanAnswer,
/// rowsOf), against today's key, with every day key taken in `zone`:
///
///   미완료 5개
///
///   📁 Work · 2개
///     • [d9a3e6f0] Renew passport · 05-27 ⏰
///     • [c41f07ab] Write report · ~06-02
///
///   📁 기타 · 1개
///     • Call bank
///
/// Todos are grouped by "project" (canonically equivalent names are one group,
/// shown as its first todo spells it; no project means "기타"), each group
/// ordered stably by day key, the groups by their earliest day key and then
/// by name. With `escaped`, the text is written as the inside of a JSON
/// string literal that holds it. Its memory, the text and the response line
/// that holds it included, is taken from `allowance`: absent when it would
/// need more.
std::optional<std::string> renderTodoList(const std::vector<listing::Todo>& todos, std::string_view today,
                                          const TimeZone& zone, bool escaped, listing::Allowance& allowance);

/// The rows of todo objects, views into them: a member that is missing or not a string is "".
std::vector<listing::Todo> rowsOf(const json::Array& todos);

}  // namespace kelvo

#endif
