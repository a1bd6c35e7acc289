// The benchmark's table: one row per figure, one column per server, and the
// targets that bench/README.md states, read from there.
#ifndef KELVO_BENCH_TABLE_H
#define KELVO_BENCH_TABLE_H

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string what;
  std::vector<std::string> cells;  // by column
  std::string target;
  std::string verdict;  // "met", "MISSED", "n/a" or a note
};

struct Table {
  std::vector<std::string> columns;
  std::deque<Row> rows;  // stable references while rows are added
  std::vector<std::string> notes;

  Row& add(std::string what, std::string target = "", std::string verdict = "");
  /// The cell of `columnName` in `row`; nothing when the table has no such column.
  void set(Row& row, const std::string& columnName, std::string text) const;
  /// The table, then the notes, on stdout.
  void print() const;
};

/// One target of the table in bench/README.md: its text as the table shows
/// it, and the numbers in that text, in order, as the limits.
struct Target {
  std::string text;
  std::vector<double> limits;
  double limit(std::size_t i = 0) const { return i < limits.size() ? limits[i] : 0; }
};

/// The targets by key, from the table under "## Targets" in `readmePath`
/// (its rows "| `key` | target | meaning |"); empty when there is none.
std::map<std::string, Target> readTargets(const std::string& readmePath);

std::string format(const char* pattern, double value);
/// The value with `pattern`, or "n/a".
std::string show(const char* pattern, const std::optional<double>& value);
/// "met" when the value is at most `limit`, else "MISSED"; "n/a" where it could not be measured.
std::string verdict(const std::optional<double>& value, double limit);
/// "met (1.25x)" or "MISSED (1.25x)".
std::string verdictWithRatio(bool met, double ratio);

}  // namespace bench

#endif
