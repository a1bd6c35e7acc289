// The one file that calls Boost.JSON's parser, serializer and raw type tests.
#include "json/json.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <exception>
#include <vector>

namespace kelvo::json {

namespace {

// Boost.JSON reads a number beyond the double range as infinity and would write
// it back as the non-JSON word Infinity; such a text counts as not decodable.
bool allNumbersFinite(const Value& root) {
  std::vector<const Value*> pending{&root};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (const auto* d = v->if_double()) {
      if (!std::isfinite(*d)) return false;
    } else if (const auto* a = v->if_array()) {
      for (const Value& element : *a) pending.push_back(&element);
    } else if (const auto* o = v->if_object()) {
      for (const auto& member : *o) pending.push_back(&member.value());
    }
  }
  return true;
}

std::optional<Value> parseStrict(std::string_view text) {
  try {
    boost::json::parse_options options;
    options.max_depth = kMaxDepth;
    boost::json::error_code ec;
    // A decoded value is read, never edited, and dropped as a whole: its parts
    // come from one growing arena rather than one allocation each.
    Value value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec,
                                     boost::json::make_shared_resource<boost::json::monotonic_resource>(), options);
    if (ec || !allNumbersFinite(value)) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;  // out of memory while building the value
  }
}

bool allOf(const Array& array, bool (Value::*test)() const noexcept) {
  for (const Value& element : array)
    if (!(element.*test)()) return false;
  return true;
}

}  // namespace

std::optional<Object> decodeObject(std::string_view text) {
  auto value = parseStrict(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

std::optional<Value> decodeContainer(std::string_view text) {
  auto value = parseStrict(text);
  if (!value || !(value->is_object() || value->is_array())) return std::nullopt;
  return value;
}

std::string encode(const Value& value) { return boost::json::serialize(value); }
std::string encode(const Object& object) { return boost::json::serialize(object); }
std::string encode(const Array& array) { return boost::json::serialize(array); }

std::optional<std::int64_t> asInteger(const Value& value) {
  if (const auto* i = value.if_int64()) return *i;
  if (const auto* u = value.if_uint64()) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (const auto* d = value.if_double()) {
    // [-2^63, 2^63) is exactly the range of doubles that convert without overflow.
    if (std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<bool> asBool(const Value& value) {
  if (const auto* b = value.if_bool()) return *b;
  if (value.is_number()) {
    auto n = asInteger(value);
    if (n == 1) return true;
    if (n == 0) return false;
  }
  return std::nullopt;
}

std::optional<std::string_view> asString(const Value& value) {
  if (const auto* s = value.if_string()) return std::string_view(s->data(), s->size());
  return std::nullopt;
}

namespace {
const Value* member(const Object& object, std::string_view key) {
  return object.if_contains(boost::json::string_view(key.data(), key.size()));
}
}  // namespace

std::optional<std::string_view> getString(const Object& object, std::string_view key) {
  const Value* v = member(object, key);
  return v ? asString(*v) : std::nullopt;
}

const Object* getObject(const Object& object, std::string_view key) {
  const Value* v = member(object, key);
  return v ? v->if_object() : nullptr;
}

const Array* getArray(const Object& object, std::string_view key) {
  const Value* v = member(object, key);
  return v ? v->if_array() : nullptr;
}

const Array* getObjectArray(const Object& object, std::string_view key) {
  const Array* array = getArray(object, key);
  return array && allOf(*array, &Value::is_object) ? array : nullptr;
}

const Array* getStringArray(const Object& object, std::string_view key) {
  const Array* array = getArray(object, key);
  return array && allOf(*array, &Value::is_string) ? array : nullptr;
}

std::optional<std::int64_t> getInteger(const Object& object, std::string_view key) {
  const Value* v = member(object, key);
  return v ? asInteger(*v) : std::nullopt;
}

std::optional<bool> getBool(const Object& object, std::string_view key) {
  const Value* v = member(object, key);
  return v ? asBool(*v) : std::nullopt;
}

void copyString(const Object& from, Object& to, std::string_view key) {
  if (auto s = getString(from, key)) to[key] = *s;
}

}  // namespace kelvo::json
