#include "table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

Row& Table::add(std::string what, std::string target, std::string verdict) {
  rows.push_back({std::move(what), std::vector<std::string>(columns.size()), std::move(target), std::move(verdict)});
  return rows.back();
}

void Table::set(Row& row, const std::string& columnName, std::string text) const {
  auto i = static_cast<std::size_t>(std::find(columns.begin(), columns.end(), columnName) - columns.begin());
  if (i < row.cells.size()) row.cells[i] = std::move(text);
}

void Table::print() const {
  auto width = [](const std::string& s) {  // columns by code points, for the arrows and micro signs
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  Row header{"measurement", columns, "target", "verdict"};
  std::vector<std::size_t> w(columns.size() + 3, 0);
  auto widen = [&](const Row& r) {
    w[0] = std::max(w[0], width(r.what));
    for (std::size_t i = 0; i < r.cells.size(); ++i) w[i + 1] = std::max(w[i + 1], width(r.cells[i]));
    w[r.cells.size() + 1] = std::max(w[r.cells.size() + 1], width(r.target));
    w[r.cells.size() + 2] = std::max(w[r.cells.size() + 2], width(r.verdict));
  };
  widen(header);
  for (const Row& r : rows) widen(r);
  auto cell = [&](const std::string& s, std::size_t i) { return " " + s + std::string(w[i] - width(s), ' ') + " |"; };
  auto print = [&](const Row& r) {
    std::string line = "|";
    line += cell(r.what, 0);
    for (std::size_t i = 0; i < r.cells.size(); ++i) line += cell(r.cells[i], i + 1);
    line += cell(r.target, r.cells.size() + 1) + cell(r.verdict, r.cells.size() + 2);
    std::printf("%s\n", line.c_str());
  };
  print(header);
  std::string rule = "|";
  for (std::size_t n : w) rule += std::string(n + 2, '-') + "|";
  std::printf("%s\n", rule.c_str());
  for (const Row& r : rows) print(r);
  for (const std::string& note : notes) std::printf("\nnote: %s\n", note.c_str());
}

namespace {

std::string trimmed(const std::string& s) {
  auto first = s.find_first_not_of(' '), last = s.find_last_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

/// The numbers written in `text`, in order: 1.3 in "1.3x", 64 in "64 MiB".
std::vector<double> numbersIn(const std::string& text) {
  std::vector<double> numbers;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    char* end = nullptr;
    numbers.push_back(std::strtod(text.c_str() + i, &end));
    i = static_cast<std::size_t>(end - text.c_str());
  }
  return numbers;
}

}  // namespace

std::map<std::string, Target> readTargets(const std::string& readmePath) {
  std::map<std::string, Target> targets;
  std::ifstream in(readmePath);
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Targets";
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    // | `key` | target | meaning |
    auto keyEnd = line.find("` |", 3);
    auto textEnd = keyEnd == std::string::npos ? keyEnd : line.find(" |", keyEnd + 3);
    if (textEnd == std::string::npos) continue;
    std::string text = trimmed(line.substr(keyEnd + 3, textEnd - keyEnd - 3));
    targets[line.substr(3, keyEnd - 3)] = Target{text, numbersIn(text)};
  }
  return targets;
}

std::string format(const char* pattern, double value) {
  char out[256];
  std::snprintf(out, sizeof out, pattern, value);
  return out;
}

std::string show(const char* pattern, const std::optional<double>& value) {
  return value ? format(pattern, *value) : "n/a";
}

std::string verdict(const std::optional<double>& value, double limit) {
  if (!value) return "n/a";
  return *value <= limit ? "met" : "MISSED";
}

std::string verdictWithRatio(bool met, double ratio) { return format(met ? "met (%.2fx)" : "MISSED (%.2fx)", ratio); }

}  // namespace bench
